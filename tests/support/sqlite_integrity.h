#pragma once
// SQLite's own check of a database file, for the kill -9 tests of the servers' stores. The
// program using it links SQLite.

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace testsupport {

// "ok" for a sound database; otherwise SQLite's findings, or "cannot open". The file is opened
// read-write, as its server opens it, so that a write-ahead log left behind is recovered first.
inline std::string integrityOf(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* s = nullptr;
        result.clear();
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return result;
}

}  // namespace testsupport
