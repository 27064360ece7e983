#pragma once
// `lumafon-server admin --db FILE|--store LOCATION <command> ...`: account and organisation
// management on the store, usable while servers run on it; and the copy of a SQLite store into
// PostgreSQL.

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace lumafon::server {

// Adds the admin subcommand to the program's command line; the returned function runs the chosen
// admin command and gives the exit status.
std::function<int()> AddAdminCommands(CLI::App& app);

}  // namespace lumafon::server
