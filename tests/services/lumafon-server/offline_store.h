#pragma once
// What a running lumafon-server keeps in its database, read beside it by the tests.

#include <sqlite3.h>

#include <cstdint>

#include "tests/support/server_process.h"

namespace lumafon::test {

// Offline messages kept for a user, read from the server's database beside it.
inline int storedFor(const ServerProcess& server, std::int32_t userId) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(server.db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM offline_messages WHERE receiver_id = ?", -1, &s, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int(s, 1, userId);
            if (sqlite3_step(s) == SQLITE_ROW) count = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return count;
}

}  // namespace lumafon::test
