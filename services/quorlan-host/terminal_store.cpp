#include "terminal_store.h"

#include <sys/stat.h>

#include <stdexcept>

namespace quorlan {
namespace {

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement& text(const std::string& v) {
        sqlite3_bind_text(stmt_, ++index_, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& blob(const std::vector<std::uint8_t>& v) {
        sqlite3_bind_blob(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int v) {
        sqlite3_bind_int(stmt_, ++index_, v);
        return *this;
    }
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    std::string columnText(int c) {
        const unsigned char* p = sqlite3_column_text(stmt_, c);
        return p ? reinterpret_cast<const char*>(p) : "";
    }
    std::vector<std::uint8_t> columnBlob(int c) {
        auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, c));
        return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, c)) : std::vector<std::uint8_t>();
    }
    int columnInt(int c) { return sqlite3_column_int(stmt_, c); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
};

sqlite3* openDatabase(const std::filesystem::path& file, int flags) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string() + ": " + why);
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

}  // namespace

TerminalStore::TerminalStore(const std::filesystem::path& file)
    : seal_(lumafon::server::PasswordVault::open(lumafon::server::PasswordVault::keyFileFor(file), true)) {
    db_ = openDatabase(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ::chmod(file.c_str(), 0600);
    char* err = nullptr;
    if (sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS terminals("
                     " name TEXT PRIMARY KEY, password BLOB NOT NULL,"
                     " role INTEGER NOT NULL DEFAULT 1, kind INTEGER NOT NULL DEFAULT 1)",
                     nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : "unknown";
        sqlite3_free(err);
        sqlite3_close(db_);
        throw std::runtime_error("cannot create the terminal table: " + why);
    }
}

TerminalStore::~TerminalStore() {
    sqlite3_close(db_);
    if (accounts_) sqlite3_close(accounts_);
}

void TerminalStore::put(const TerminalAccount& a) {
    Statement s(db_, "INSERT OR REPLACE INTO terminals(name, password, role, kind) VALUES(?, ?, ?, ?)");
    s.text(a.name).blob(seal_.seal(a.password)).integer(a.role).integer(a.kind);
    s.step();
}

std::optional<TerminalAccount> TerminalStore::find(const std::string& name) {
    Statement s(db_, "SELECT name, password, role, kind FROM terminals WHERE name = ?");
    s.text(name);
    if (s.step()) {
        auto password = seal_.unseal(s.columnBlob(1));
        if (!password) return std::nullopt;
        return TerminalAccount{s.columnText(0), *password, s.columnInt(2), s.columnInt(3)};
    }
    return findAccount(name);
}

std::vector<TerminalAccount> TerminalStore::list() {
    std::vector<TerminalAccount> out;
    Statement s(db_, "SELECT name, role, kind FROM terminals ORDER BY name");
    while (s.step()) out.push_back({s.columnText(0), {}, s.columnInt(1), s.columnInt(2)});
    return out;
}

void TerminalStore::attachAccounts(const std::filesystem::path& serverDatabase) {
    accountsSeal_ = lumafon::server::PasswordVault::open(lumafon::server::PasswordVault::keyFileFor(serverDatabase), false);
    accounts_ = openDatabase(serverDatabase, SQLITE_OPEN_READONLY);
    Statement probe(accounts_, "SELECT number, password FROM users LIMIT 1");
    probe.step();
}

std::optional<TerminalAccount> TerminalStore::findAccount(const std::string& name) {
    if (!accounts_) return std::nullopt;
    Statement s(accounts_, "SELECT number, password FROM users WHERE number = ?");
    s.text(name);
    if (!s.step()) return std::nullopt;
    auto password = accountsSeal_->unseal(s.columnBlob(1));
    if (!password) return std::nullopt;
    return TerminalAccount{s.columnText(0), *password, 1, 1};
}

}  // namespace quorlan
