/*
 * Keeps the call log and address book in a SQLite file, opening a fresh connection for every
 * operation through run, which creates the folder and tables on demand, binds named text
 * parameters, steps the statement to its end and releases statement and connection through the
 * unique_ptr deleters. Call-log writes go through insertCall with one of the three kind texts;
 * reads hand each row to a callback that fills a vector. A failure returns SQLite's message in a
 * StoreResult or through the optional error pointer; no connection outlives a call.
 */
#include "call_log_store.h"

#include <sqlite3.h>

#include <ctime>
#include <functional>
#include <memory>

namespace netphone {
namespace {

// Both tables are created in one exec; IF NOT EXISTS makes this harmless on every open. The
// callnumber column order (id, number, date, kind) is what newestOfKind reads by position from
// SELECT *.
constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS callnumber ("
    " 编号 INTEGER PRIMARY KEY AUTOINCREMENT, 号码 TEXT, 日期 TEXT, 属性 TEXT);"
    "CREATE TABLE IF NOT EXISTS addresslist ("
    " 编号 INTEGER PRIMARY KEY AUTOINCREMENT, 姓名 TEXT, 称呼 TEXT, 公司名 TEXT, 联系电话 TEXT, 手机号码 TEXT);";

// These deleters release the connection and the statement on every return path of run.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinaliser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinaliser>;

// Opens the store, creating the folder, the file and the two tables when missing.
Db open(const std::filesystem::path& file, std::string& error) {
    std::error_code ec;
    // A failure here is ignored; the open below then reports the problem.
    std::filesystem::create_directories(file.parent_path(), ec);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned at once because sqlite3_open_v2 can hand back a connection even when it fails, and
    // that connection still has to be closed.
    Db db(raw);
    if (rc != SQLITE_OK) {
        // The connection's message is preferred; with no connection only the generic text for the
        // code is available.
        error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return nullptr;
    }
    // A locked file is retried for up to two seconds before a statement fails as busy.
    sqlite3_busy_timeout(raw, 2000);
    char* message = nullptr;
    if (sqlite3_exec(raw, kCreateTables, nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : sqlite3_errmsg(raw);
        // The exec message is allocated by SQLite and must be freed with sqlite3_free, which
        // accepts null.
        sqlite3_free(message);
        return nullptr;
    }
    return db;
}

// Runs one statement with named text parameters (":a", ":b" ...) and hands each result row over.
StoreResult run(const std::filesystem::path& file, const char* sql,
                const std::vector<std::pair<const char*, std::string>>& params,
                const std::function<void(sqlite3_stmt*)>& onRow = {}) {
    StoreResult result;
    // result starts ok and is returned unchanged when every step succeeds.
    Db db = open(file, result.error);
    if (!db) return {false, result.error};
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr) != SQLITE_OK)
        return {false, sqlite3_errmsg(db.get())};
    Statement statement(raw);
    for (const auto& [name, value] : params) {
        // A name that is not in the statement gives index 0, which binds nothing and leaves that
        // parameter NULL.
        const int index = sqlite3_bind_parameter_index(raw, name);
        // SQLITE_TRANSIENT makes SQLite copy the text, since value belongs to the caller's vector.
        // Every parameter, ids included, is bound as text.
        sqlite3_bind_text(raw, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    // Steps until DONE; each ROW goes to onRow when one is given, and any other code ends with the
    // connection's message.
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) return result;
        if (rc != SQLITE_ROW) return {false, sqlite3_errmsg(db.get())};
        if (onRow) onRow(raw);
    }
}

// A NULL column comes back as an empty string.
std::string column(sqlite3_stmt* s, int i) {
    const auto* text = sqlite3_column_text(s, i);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace

std::filesystem::path PhoneStorePath(const std::filesystem::path& dataFolder) {
    // A data folder /x gives /x/data/data.mdb.
    return dataFolder / "data" / "data.mdb";
}

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm instead of a shared one; the 32-byte buffer holds the
    // 19-character result.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

StoreResult CallLogStore::insertCall(const std::string& number, const std::string& when, const char* kind) {
    return run(file_, "INSERT INTO callnumber (号码, 日期, 属性) VALUES (:a, :b, :c)",
               {{":a", number}, {":b", when}, {":c", kind}});
}

StoreResult CallLogStore::addDialled(const std::string& number, const std::string& when) {
    return insertCall(number, when, kDialledKind);
}

StoreResult CallLogStore::addMissed(const std::string& number, const std::string& when) {
    return insertCall(number, when, kMissedKind);
}

StoreResult CallLogStore::markNewestAnswered() {
    // The subquery picks the greatest 编号, so with rows 1 to 5 only row 5 changes, whatever its
    // kind; on an empty table nothing changes and the result is still ok.
    return run(file_, "UPDATE callnumber SET 属性 = :a WHERE 编号 = (SELECT MAX(编号) FROM callnumber)",
               {{":a", kAnsweredKind}});
}

std::optional<std::vector<CallRow>> CallLogStore::newestOfKind(const std::string& kind, std::string* error) {
    std::vector<CallRow> rows;
    // The kind must match exactly; at most 10 rows, highest 编号 first, which is kNewestCallsShown.
    const StoreResult r = run(file_, "SELECT * FROM callnumber WHERE 属性 = :a ORDER BY 编号 DESC LIMIT 10",
                              {{":a", kind}}, [&](sqlite3_stmt* s) {
                                  // SELECT * is read by position: id, number, date, kind.
                                  rows.push_back({sqlite3_column_int64(s, 0), column(s, 1), column(s, 2), column(s, 3)});
                              });
    if (!r.ok) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return rows;
}

std::optional<std::vector<AddressRow>> CallLogStore::addresses(std::string* error) {
    std::vector<AddressRow> rows;
    const StoreResult r = run(file_, "SELECT 编号, 姓名, 称呼, 公司名, 联系电话, 手机号码 FROM addresslist ORDER BY 编号", {},
                              [&](sqlite3_stmt* s) {
                                  rows.push_back({sqlite3_column_int64(s, 0), column(s, 1), column(s, 2), column(s, 3),
                                                  column(s, 4), column(s, 5)});
                              });
    if (!r.ok) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return rows;
}

StoreResult CallLogStore::saveAddress(const AddressRow& row) {
    std::vector<std::pair<const char*, std::string>> params = {
        {":a", row.name}, {":b", row.title}, {":c", row.company}, {":d", row.phone}, {":e", row.mobile}};
    // Id 0 inserts and lets AUTOINCREMENT pick the id; any other id updates that row, and an id
    // with no row changes nothing yet still returns ok.
    if (row.id == 0)
        return run(file_, "INSERT INTO addresslist (姓名, 称呼, 公司名, 联系电话, 手机号码) VALUES (:a, :b, :c, :d, :e)",
                   params);
    // The id goes in as text; the comparison with the integer key 编号 converts it to a number, so
    // "5" matches row 5.
    params.emplace_back(":id", std::to_string(row.id));
    return run(file_,
               "UPDATE addresslist SET 姓名 = :a, 称呼 = :b, 公司名 = :c, 联系电话 = :d, 手机号码 = :e WHERE 编号 = :id",
               params);
}

StoreResult CallLogStore::deleteAddress(std::int64_t id) {
    return run(file_, "DELETE FROM addresslist WHERE 编号 = :id", {{":id", std::to_string(id)}});
}

}  // namespace netphone
