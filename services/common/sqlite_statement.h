#pragma once
// SQLite for the servers' small stores: opening a file with the shared busy time-out, and a
// prepared statement whose values are always bound as parameters. Errors throw std::runtime_error.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumafon::services {

// Opens (with `flags` of sqlite3_open_v2) and waits up to 5 s on a busy database.
sqlite3* OpenDatabase(const std::filesystem::path& file, int flags);

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& text(const std::string& v);
    Statement& blob(const std::vector<std::uint8_t>& v);
    Statement& integer(std::int64_t v);
    // True while rows come; false when done.
    bool step();

    std::string columnText(int c);
    std::vector<std::uint8_t> columnBlob(int c);
    int columnInt(int c);
    std::int64_t columnInt64(int c);

private:
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
};

}  // namespace lumafon::services
