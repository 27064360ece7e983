/*
 * Stores terminals' call records and channel reports as rows of one SQLite table and writes them
 * back out as CSV. Both add methods check the exact payload size, decode big-endian numbers and
 * fixed-width texts at fixed offsets, and share one insert helper. Any SQLite error becomes
 * std::runtime_error through check().
 */
#include "call_records.h"

#include <cstring>
#include <stdexcept>

namespace quorlan {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Stops at the first zero byte or at `width`, whichever comes first.
std::string fixedText(const std::uint8_t* p, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(p), ::strnlen(reinterpret_cast<const char*>(p), width));
}

// Two lowercase digits per byte, so a 174-byte record becomes 348 characters.
std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string field(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    // Quotes inside are doubled: a"b becomes "a""b".
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void check(int rc, sqlite3* db) {
    // SQLITE_DONE and SQLITE_ROW are normal step results, so they count as success too.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(db));
}

}  // namespace

CallRecordStore::CallRecordStore(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // A null handle here means SQLite could not even allocate one.
        std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // sqlite3_open_v2 can return a handle even on failure, and it must be closed; closing null
        // does nothing.
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + file.string() + ": " + why);
    }
    // Waits up to 5 seconds for another connection's lock before failing as busy; main opens the
    // terminal store on the same file.
    sqlite3_busy_timeout(db_, 5000);
    // received defaults to UTC text from datetime('now'), which csv() compares with `since`.
    check(sqlite3_exec(db_,
                       "CREATE TABLE IF NOT EXISTS call_reports("
                       " id INTEGER PRIMARY KEY, received TEXT NOT NULL DEFAULT (datetime('now')),"
                       " terminal TEXT NOT NULL, kind TEXT NOT NULL, text1 TEXT, text2 TEXT,"
                       " n1 INTEGER, n2 INTEGER, n3 INTEGER, n4 INTEGER, n5 INTEGER, record TEXT)",
                       nullptr, nullptr, nullptr),
          db_);
}

CallRecordStore::~CallRecordStore() { sqlite3_close(db_); }

namespace {

void insert(sqlite3* db, const std::string& terminal, const char* kind, const std::string& text1, const std::string& text2,
            const std::int64_t (&n)[5], const std::string& record) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO call_reports(terminal, kind, text1, text2, n1, n2, n3, n4, n5, record)"
                             " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &s, nullptr),
          db);
    // SQLITE_TRANSIENT makes SQLite copy the strings. kind is always a string literal, so it is
    // bound static.
    sqlite3_bind_text(s, 1, terminal.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, kind, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, text1.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, text2.c_str(), -1, SQLITE_TRANSIENT);
    for (int i = 0; i < 5; ++i) sqlite3_bind_int64(s, 5 + i, n[i]);
    sqlite3_bind_text(s, 10, record.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    // Finalized before check, so the statement is freed even when check throws.
    sqlite3_finalize(s);
    check(rc, db);
}

}  // namespace

bool CallRecordStore::addCallRecord(const std::string& terminal, const std::uint8_t* p, std::size_t size) {
    if (size != kCallRecordSize) return false;
    // Each number is read as signed 32 bits before widening, so 0xFFFFFFFF is stored as -1.
    const std::int64_t n[5] = {static_cast<std::int32_t>(be32(p + 64)), static_cast<std::int32_t>(be32(p + 68)),
                               static_cast<std::int32_t>(be32(p + 162)), static_cast<std::int32_t>(be32(p + 166)),
                               static_cast<std::int32_t>(be32(p + 170))};
    insert(db_, terminal, "cdr", fixedText(p, 32), fixedText(p + 32, 32), n, hex(p, size));
    return true;
}

bool CallRecordStore::addChannelStatus(const std::string& terminal, const std::uint8_t* p, std::size_t size) {
    if (size != kChannelStatusSize) return false;
    // Only two numbers; the other three columns hold 0, and text2 is empty.
    const std::int64_t n[5] = {static_cast<std::int32_t>(be32(p + 32)), static_cast<std::int32_t>(be32(p + 36)), 0, 0, 0};
    insert(db_, terminal, "channel", fixedText(p, 32), "", n, hex(p, size));
    return true;
}

std::string CallRecordStore::csv(const std::string& since) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_,
                             "SELECT received, terminal, kind, text1, text2, n1, n2, n3, n4, n5, record FROM call_reports"
                             " WHERE received >= ? ORDER BY id",
                             -1, &s, nullptr),
          db_);
    // Compared as text with "YYYY-MM-DD HH:MM:SS". A date alone is a prefix, so it sorts before
    // every time of that day, and an empty `since` selects every row.
    sqlite3_bind_text(s, 1, since.c_str(), -1, SQLITE_TRANSIENT);
    // Number headers name the record offsets they come from; channel rows keep their values from
    // 32 and 36 under n64 and n68.
    std::string out = "received,terminal,kind,text1,text2,n64,n68,n162,n166,n170,record\n";
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (int c = 0; c < 11; ++c) {
            const unsigned char* v = sqlite3_column_text(s, c);
            // NULL columns become empty fields.
            out += field(v ? reinterpret_cast<const char*>(v) : "");
            out += c == 10 ? "\n" : ",";
        }
    }
    sqlite3_finalize(s);
    // rc is SQLITE_DONE after the last row; any other code throws, after the statement was
    // finalized.
    check(rc, db_);
    return out;
}

}  // namespace quorlan
