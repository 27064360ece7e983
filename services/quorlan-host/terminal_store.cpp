/*
 * Keeps terminal accounts in a SQLite table whose passwords are stored sealed by a PasswordVault
 * keyed from the database path, and can also look names up in a read-only lumafon-server users
 * table. The constructor opens the store and creates the table. put and find seal and unseal
 * through seal_, while list never reads passwords. find only consults the server database when the
 * terminal table has no row for the name, and only after attachAccounts has set accounts_.
 */
#include "terminal_store.h"

#include <sys/stat.h>

#include <stdexcept>

#include "services/common/sqlite_statement.h"

namespace quorlan {
namespace {

using lumafon::services::Statement;

}  // namespace

TerminalStore::TerminalStore(const std::filesystem::path& file)
    : seal_(lumafon::server::PasswordVault::open(lumafon::server::PasswordVault::keyFileFor(file), true)) {
    db_ = lumafon::services::OpenDatabase(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ::chmod(file.c_str(), 0600);
    char* err = nullptr;
    if (sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS terminals("
                     " name TEXT PRIMARY KEY, password BLOB NOT NULL,"
                     " role INTEGER NOT NULL DEFAULT 1, kind INTEGER NOT NULL DEFAULT 1)",
                     nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases it, and the handle is closed here
        // because a throwing constructor never reaches the destructor.
        std::string why = err ? err : "unknown";
        sqlite3_free(err);
        sqlite3_close(db_);
        throw std::runtime_error("cannot create the terminal table: " + why);
    }
}

TerminalStore::~TerminalStore() {
    sqlite3_close(db_);
    // accounts_ stays null unless attachAccounts ran, so it is closed only in that case.
    if (accounts_) sqlite3_close(accounts_);
}

void TerminalStore::put(const TerminalAccount& a) {
    // name is the primary key, so putting an existing name replaces its whole row, including role
    // and kind.
    Statement s(db_, "INSERT OR REPLACE INTO terminals(name, password, role, kind) VALUES(?, ?, ?, ?)");
    s.text(a.name).blob(seal_.seal(a.password)).integer(a.role).integer(a.kind);
    s.step();
}

std::optional<TerminalAccount> TerminalStore::find(const std::string& name) {
    Statement s(db_, "SELECT name, password, role, kind FROM terminals WHERE name = ?");
    s.text(name);
    if (s.step()) {
        auto password = seal_.unseal(s.columnBlob(1));
        // A row whose password cannot be unsealed yields nothing; it does not fall back to the
        // server accounts.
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
    accounts_ = lumafon::services::OpenDatabase(serverDatabase, SQLITE_OPEN_READONLY);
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
    // Server users always come back as role 1, kind 1, with the user number as the name.
    return TerminalAccount{s.columnText(0), *password, 1, 1};
}

}  // namespace quorlan
