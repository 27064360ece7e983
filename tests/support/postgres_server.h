#pragma once
// A PostgreSQL server of the test's own: initdb in a temporary folder, the server on a free port of
// 127.0.0.1 with its socket in that folder, stopped at the end. PostgreSQL refuses to run as root,
// so a root test runs it as the `postgres` user. Each test store is a fresh database in it.

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace testsupport {

class PostgresServer {
public:
    // Why a PostgreSQL server cannot be started here (no binaries, no `postgres` user for root),
    // or nothing when it can.
    static std::optional<std::string> unavailable();

    // Starts it; throws std::runtime_error when it does not come up.
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    int port() const { return port_; }
    // A connection URI to a database of this server.
    std::string uri(const std::string& database) const;
    // Creates a database with a fresh name and returns its URI.
    std::string createDatabase();

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

// One server for the whole test program, started at the first call.
PostgresServer& SharedPostgres();

}  // namespace testsupport
