/*
 * Thin wrappers over the SQLite C API. OpenDatabase returns a raw handle that the caller owns and
 * closes. Statement prepares one SQL text on that handle and binds values in placeholder order
 * through text, blob and integer. Then step is called until it returns false, and columns are read
 * while it returns true. The destructor finalizes the statement, so a Statement should be
 * destroyed before its handle is closed.
 */
#include "services/common/sqlite_statement.h"

#include <stdexcept>

namespace lumafon::services {

sqlite3* OpenDatabase(const std::filesystem::path& file, int flags) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // On failure SQLite may still return a handle that carries the message, and that handle is
        // closed too. A null handle means none could be allocated.
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string() + ": " + why);
    }
    // Waits up to 5000 ms on a locked database instead of failing with SQLITE_BUSY at once.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

Statement::Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(db));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::text(const std::string& v) {
    // index_ rises from 1 with each bind, so values must be bound in the order of the
    // placeholders. SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument may be destroyed
    // before step.
    sqlite3_bind_text(stmt_, ++index_, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::blob(const std::vector<std::uint8_t>& v) {
    sqlite3_bind_blob(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::integer(std::int64_t v) {
    sqlite3_bind_int64(stmt_, ++index_, v);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

std::string Statement::columnText(int c) {
    const unsigned char* p = sqlite3_column_text(stmt_, c);
    // A NULL column reads as an empty string.
    return p ? reinterpret_cast<const char*>(p) : "";
}

std::vector<std::uint8_t> Statement::columnBlob(int c) {
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, c));
    // A NULL or zero-length blob gives an empty vector.
    return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, c)) : std::vector<std::uint8_t>();
}

int Statement::columnInt(int c) { return sqlite3_column_int(stmt_, c); }

std::int64_t Statement::columnInt64(int c) { return sqlite3_column_int64(stmt_, c); }

}  // namespace lumafon::services
