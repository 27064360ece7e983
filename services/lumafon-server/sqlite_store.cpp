/*
 * Implements the account store over one SQLite connection. Each query method prepares a Statement
 * with bound parameters, steps it, maps columns into the store's structs, and lets it finalize
 * when it leaves scope; kAccountColumns and readAccount keep the eight account columns in one
 * shared order. The constructor opens the file, turns on foreign keys and WAL (except for
 * ":memory:"), then calls migrate, which applies every kMigrations entry above the stored
 * user_version inside one immediate transaction. Multi-step writes use savepoints, and snapshot
 * reads every table inside one transaction. Failures surface as StoreError, with constraint
 * violations prefixed "constraint:".
 */
#include "services/lumafon-server/sqlite_store.h"

#include <sqlite3.h>

#include <ctime>
#include <utility>

namespace lumafon::server {

// A prepared statement; parameters bound by position from 1, results read by column from 0.
class SqliteStore::Statement {
public:
    // A length of -1 makes SQLite read the SQL up to its terminating NUL; on failure the
    // constructor throws, so no half-built Statement is ever finalized by the destructor.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("store: ") + sqlite3_errmsg(db));
    }
    // Copying is deleted so each prepared statement is finalized exactly once.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Every bind pre-increments index_, so the first call fills parameter 1 and calls must follow
    // the order of the ? marks in the SQL; there is no reset, so a Statement is bound and stepped
    // once.
    Statement& bind(std::int64_t v) {
        sqlite3_bind_int64(stmt_, ++index_, v);
        return *this;
    }
    Statement& bind(const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes now, which lets callers pass temporaries
        // such as vault_.seal(...) or containsPattern(...) results that die before step runs.
        sqlite3_bind_text(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(const std::vector<std::uint8_t>& v) {
        sqlite3_bind_blob(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // An empty optional binds SQL NULL, so an account without a department stores department_id
    // NULL, which members() filters out.
    Statement& bind(const std::optional<std::int32_t>& v) {
        if (v) sqlite3_bind_int64(stmt_, ++index_, *v);
        else sqlite3_bind_null(stmt_, ++index_);
        return *this;
    }

    // True while a row is available.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // Constraint failures (UNIQUE, PRIMARY KEY, foreign key, NOT NULL) get their own message
        // prefix so callers can tell them from other store errors.
        if (rc == SQLITE_CONSTRAINT) throw StoreError(std::string("constraint: ") + sqlite3_errmsg(db_));
        throw StoreError(std::string("store: ") + sqlite3_errmsg(db_));
    }
    // Steps to completion and discards any rows; used for INSERT, UPDATE and DELETE.
    void run() {
        while (step()) {
        }
    }

    // Column readers are valid only after step() returned true and count columns from 0.
    std::int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
    bool isNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::string text(int col) {
        // A NULL column yields a null pointer and so an empty string; the length is read after the
        // text so embedded NUL bytes are kept.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    std::vector<std::uint8_t> blob(int col) {
        auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        // A NULL or zero-length blob gives an empty vector.
        return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, col)) : std::vector<std::uint8_t>();
    }

private:
    // Kept only to fetch error messages for failing steps.
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    // Index of the last bound parameter; 0 until the first bind.
    int index_ = 0;
};

namespace {

// Schema versions in order; each entry moves the schema from version i to i + 1.
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE departments(
        id INTEGER PRIMARY KEY,
        name TEXT NOT NULL,
        parent_id INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE users(
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        number TEXT NOT NULL UNIQUE,
        password BLOB NOT NULL,
        nickname TEXT NOT NULL,
        sex TEXT NOT NULL DEFAULT 'M',
        birth_date INTEGER NOT NULL DEFAULT 0,
        short_number INTEGER NOT NULL DEFAULT 0,
        balance INTEGER NOT NULL DEFAULT 0,
        department_id INTEGER REFERENCES departments(id),
        signature TEXT NOT NULL DEFAULT '',
        telephone TEXT NOT NULL DEFAULT '',
        introduction TEXT NOT NULL DEFAULT '',
        id_card TEXT NOT NULL DEFAULT '',
        email TEXT NOT NULL DEFAULT '',
        city TEXT NOT NULL DEFAULT '',
        address TEXT NOT NULL DEFAULT '',
        company TEXT NOT NULL DEFAULT '',
        position TEXT NOT NULL DEFAULT '',
        hobby TEXT NOT NULL DEFAULT '',
        home_page TEXT NOT NULL DEFAULT '',
        details_raw BLOB,
        photo BLOB);
    CREATE TABLE friend_groups(
        user_id INTEGER NOT NULL REFERENCES users(id),
        name TEXT NOT NULL,
        PRIMARY KEY(user_id, name));
    CREATE TABLE friendships(
        user_id INTEGER NOT NULL REFERENCES users(id),
        friend_id INTEGER NOT NULL REFERENCES users(id),
        group_name TEXT NOT NULL,
        remark TEXT NOT NULL DEFAULT '',
        PRIMARY KEY(user_id, friend_id));
    CREATE INDEX friendships_by_friend ON friendships(friend_id);
    CREATE TABLE friend_requests(
        from_id INTEGER NOT NULL REFERENCES users(id),
        to_id INTEGER NOT NULL REFERENCES users(id),
        group_name TEXT NOT NULL,
        note TEXT NOT NULL,
        created INTEGER NOT NULL,
        PRIMARY KEY(from_id, to_id));
    CREATE TABLE offline_messages(
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        receiver_id INTEGER NOT NULL REFERENCES users(id),
        payload BLOB NOT NULL,
        created INTEGER NOT NULL);
    CREATE INDEX offline_by_receiver ON offline_messages(receiver_id, id);
    CREATE TABLE server_notices(
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        kind TEXT NOT NULL,
        created INTEGER NOT NULL);
    )sql",
};
// Ties the migration list to the schema version, so migrate's kMigrations[v] stays in range; a new
// version needs exactly one appended entry.
static_assert(std::size(kMigrations) == AccountStore::kSchemaVersion);

// Column order here must match the indexes readAccount uses, 0 to 7; snapshot appends password as
// column 8.
constexpr const char* kAccountColumns =
    "id, number, nickname, sex, birth_date, short_number, balance, department_id";

// Reads a row selected with kAccountColumns; integers are narrowed to 32 bits, and a NULL
// department_id leaves departmentId untouched.
Account readAccount(auto& s) {
    Account a;
    a.id = static_cast<std::int32_t>(s.integer(0));
    a.number = s.text(1);
    a.nickname = s.text(2);
    a.sex = s.text(3);
    a.birthDate = static_cast<std::int32_t>(s.integer(4));
    a.shortNumber = static_cast<std::int32_t>(s.integer(5));
    a.balance = static_cast<std::int32_t>(s.integer(6));
    if (!s.isNull(7)) a.departmentId = static_cast<std::int32_t>(s.integer(7));
    return a;
}

// A LIKE pattern matching the text anywhere, with the pattern characters taken literally.
std::string containsPattern(const std::string& text) {
    // Prefixes %, _ and backslash with a backslash, matching ESCAPE '\' in search; for example
    // "50%_off" becomes "%50\%\_off%".
    std::string p = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') p.push_back('\\');
        p.push_back(c);
    }
    p.push_back('%');
    return p;
}

}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& file, PasswordVault vault) : vault_(vault) {
    // FULLMUTEX makes SQLite serialize calls on this one connection across threads.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open can still hand back a handle that must be closed; a null handle means
        // SQLite could not allocate one.
        std::string error = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open " + file.string() + ": " + error);
    }
    // Waits up to 5000 ms for locks held by other processes, such as the admin command, before a
    // step fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    try {
        // Foreign keys are enforced per connection and off by default, so the REFERENCES clauses
        // only hold once this runs.
        exec("PRAGMA foreign_keys = ON");
        // WAL lets readers work while another process writes; an in-memory database has no journal
        // file to switch.
        if (file != ":memory:") exec("PRAGMA journal_mode = WAL");
        migrate();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

// sqlite3_close on a null handle, left by a failed constructor, does nothing.
SqliteStore::~SqliteStore() { sqlite3_close(db_); }

// sqlite3_exec runs every statement in the string, which the multi-statement migration script
// needs; the error text it allocates is freed before throwing.
void SqliteStore::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw StoreError("store: " + message);
    }
}

// A freshly created file reports user_version 0, so every migration runs.
int SqliteStore::schemaVersion() {
    Statement s(db_, "PRAGMA user_version");
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

// BEGIN IMMEDIATE takes the write lock before the version is read, so two processes opening one
// file at once cannot both apply a migration: the second waits under the busy time-out and then
// sees the new version. For example, at version 0 with kSchemaVersion 1, kMigrations[0] runs and
// user_version becomes 1.
void SqliteStore::migrate() {
    exec("BEGIN IMMEDIATE");
    try {
        int version = schemaVersion();
        // A file with a higher version than this code knows is refused rather than written with an
        // older layout.
        if (version > kSchemaVersion)
            throw StoreError("the database was made by a newer server (schema " + std::to_string(version) + ")");
        for (int v = version; v < kSchemaVersion; ++v) exec(kMigrations[v]);
        // PRAGMA takes no bound parameters; the value is our own constant.
        exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        exec("COMMIT");
    } catch (...) {
        // Errors from the rollback itself are ignored so the original exception is the one
        // rethrown.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool SqliteStore::hasUsers() {
    Statement s(db_, "SELECT EXISTS(SELECT 1 FROM users)");
    return s.step() && s.integer(0) != 0;
}

// The lookup gives a readable error for a taken number; the UNIQUE column still rejects a
// duplicate inserted by another process between the check and the insert.
std::int32_t SqliteStore::addUser(const NewAccount& a) {
    if (a.number.empty()) throw StoreError("a user needs a number");
    if (findByNumber(a.number)) throw StoreError("user " + a.number + " exists already");
    Statement s(db_,
                "INSERT INTO users(number, password, nickname, sex, birth_date, short_number, balance, department_id, "
                "signature) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The password is sealed by vault_ before storage, so the column never holds it as given.
    s.bind(a.number).bind(vault_.seal(a.password)).bind(a.nickname).bind(a.sex).bind(a.birthDate);
    // The nickname is bound a second time, as the initial signature.
    s.bind(a.shortNumber).bind(a.balance).bind(a.departmentId).bind(a.nickname);
    s.run();
    // The AUTOINCREMENT id just assigned on this connection.
    return static_cast<std::int32_t>(sqlite3_last_insert_rowid(db_));
}

// The id is chosen by the caller; reusing one fails with a constraint error.
void SqliteStore::addDepartment(std::int32_t id, const std::string& name, std::int32_t parentId) {
    Statement s(db_, "INSERT INTO departments(id, name, parent_id) VALUES(?, ?, ?)");
    s.bind(id).bind(name).bind(parentId).run();
}

std::vector<Department> SqliteStore::departments() {
    Statement s(db_, "SELECT id, name, parent_id FROM departments ORDER BY id");
    std::vector<Department> out;
    while (s.step())
        out.push_back({static_cast<std::int32_t>(s.integer(0)), s.text(1), static_cast<std::int32_t>(s.integer(2))});
    return out;
}

std::vector<Account> SqliteStore::users() {
    Statement s(db_, (std::string("SELECT ") + kAccountColumns + " FROM users ORDER BY id").c_str());
    std::vector<Account> out;
    while (s.step()) out.push_back(readAccount(s));
    return out;
}

std::vector<Account> SqliteStore::members() {
    Statement s(db_, (std::string("SELECT ") + kAccountColumns +
                      " FROM users WHERE department_id IS NOT NULL ORDER BY id").c_str());
    std::vector<Account> out;
    while (s.step()) out.push_back(readAccount(s));
    return out;
}

std::optional<Account> SqliteStore::findById(std::int32_t id) {
    Statement s(db_, (std::string("SELECT ") + kAccountColumns + " FROM users WHERE id = ?").c_str());
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return readAccount(s);
}

std::optional<Account> SqliteStore::findByNumber(const std::string& number) {
    Statement s(db_, (std::string("SELECT ") + kAccountColumns + " FROM users WHERE number = ?").c_str());
    s.bind(number);
    if (!s.step()) return std::nullopt;
    return readAccount(s);
}

std::optional<std::string> SqliteStore::password(std::int32_t id) {
    Statement s(db_, "SELECT password FROM users WHERE id = ?");
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return vault_.unseal(s.blob(0));
}

// An unknown id updates no row and raises no error, as with the other single-row updates below.
void SqliteStore::setSexAndBirthDate(std::int32_t id, const std::string& sex, std::int32_t birthDate) {
    Statement s(db_, "UPDATE users SET sex = ?, birth_date = ? WHERE id = ?");
    s.bind(sex).bind(birthDate).bind(id).run();
}

// rowid order returns groups in the order they were added; a rename keeps the row and so its
// place.
std::vector<std::string> SqliteStore::friendGroups(std::int32_t userId) {
    Statement s(db_, "SELECT name FROM friend_groups WHERE user_id = ? ORDER BY rowid");
    s.bind(userId);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
}

bool SqliteStore::hasFriendGroup(std::int32_t userId, const std::string& name) {
    Statement s(db_, "SELECT 1 FROM friend_groups WHERE user_id = ? AND name = ?");
    s.bind(userId).bind(name);
    return s.step();
}

// Adding a name the user already has is a no-op.
void SqliteStore::addFriendGroup(std::int32_t userId, const std::string& name) {
    Statement s(db_, "INSERT OR IGNORE INTO friend_groups(user_id, name) VALUES(?, ?)");
    s.bind(userId).bind(name).run();
}

// The savepoint makes both updates land together, and works whether or not a transaction is
// already open. Renaming onto an existing group name breaks the primary key, throws a constraint
// error and undoes both updates.
void SqliteStore::renameFriendGroup(std::int32_t userId, const std::string& from, const std::string& to) {
    exec("SAVEPOINT rename_group");
    try {
        Statement g(db_, "UPDATE friend_groups SET name = ? WHERE user_id = ? AND name = ?");
        g.bind(to).bind(userId).bind(from).run();
        Statement f(db_, "UPDATE friendships SET group_name = ? WHERE user_id = ? AND group_name = ?");
        f.bind(to).bind(userId).bind(from).run();
        exec("RELEASE rename_group");
    } catch (...) {
        // ROLLBACK TO undoes the work but keeps the savepoint open, so RELEASE is needed to remove
        // it.
        sqlite3_exec(db_, "ROLLBACK TO rename_group; RELEASE rename_group", nullptr, nullptr, nullptr);
        throw;
    }
}

// Friends in the deleted group move to kDefaultFriendGroup before the group row goes, both inside
// one savepoint.
void SqliteStore::deleteFriendGroup(std::int32_t userId, const std::string& name) {
    exec("SAVEPOINT delete_group");
    try {
        Statement f(db_, "UPDATE friendships SET group_name = ? WHERE user_id = ? AND group_name = ?");
        f.bind(std::string(kDefaultFriendGroup)).bind(userId).bind(name).run();
        Statement g(db_, "DELETE FROM friend_groups WHERE user_id = ? AND name = ?");
        g.bind(userId).bind(name).run();
        exec("RELEASE delete_group");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK TO delete_group; RELEASE delete_group", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<Friendship> SqliteStore::friendsOf(std::int32_t userId) {
    Statement s(db_, "SELECT friend_id, group_name, remark FROM friendships WHERE user_id = ? ORDER BY rowid");
    s.bind(userId);
    std::vector<Friendship> out;
    while (s.step()) out.push_back({static_cast<std::int32_t>(s.integer(0)), s.text(1), s.text(2)});
    return out;
}

// Looks up one direction only; the row for (friendId, userId) is separate.
std::optional<Friendship> SqliteStore::friendship(std::int32_t userId, std::int32_t friendId) {
    Statement s(db_, "SELECT friend_id, group_name, remark FROM friendships WHERE user_id = ? AND friend_id = ?");
    s.bind(userId).bind(friendId);
    if (!s.step()) return std::nullopt;
    return Friendship{static_cast<std::int32_t>(s.integer(0)), s.text(1), s.text(2)};
}

// An existing pair only changes group, keeping its remark.
void SqliteStore::putFriendship(std::int32_t userId, std::int32_t friendId, const std::string& groupName) {
    Statement s(db_,
                "INSERT INTO friendships(user_id, friend_id, group_name) VALUES(?, ?, ?) "
                "ON CONFLICT(user_id, friend_id) DO UPDATE SET group_name = excluded.group_name");
    s.bind(userId).bind(friendId).bind(groupName).run();
}

void SqliteStore::removeFriendship(std::int32_t userId, std::int32_t friendId) {
    Statement s(db_, "DELETE FROM friendships WHERE user_id = ? AND friend_id = ?");
    s.bind(userId).bind(friendId).run();
}

void SqliteStore::setFriendGroup(std::int32_t userId, std::int32_t friendId, const std::string& groupName) {
    Statement s(db_, "UPDATE friendships SET group_name = ? WHERE user_id = ? AND friend_id = ?");
    s.bind(groupName).bind(userId).bind(friendId).run();
}

void SqliteStore::setRemark(std::int32_t userId, std::int32_t friendId, const std::string& remark) {
    Statement s(db_, "UPDATE friendships SET remark = ? WHERE user_id = ? AND friend_id = ?");
    s.bind(remark).bind(userId).bind(friendId).run();
}

// Reverse lookup, served by the friendships_by_friend index: whose friend list contains friendId.
std::vector<std::int32_t> SqliteStore::usersWithFriend(std::int32_t friendId) {
    Statement s(db_, "SELECT user_id FROM friendships WHERE friend_id = ?");
    s.bind(friendId);
    std::vector<std::int32_t> out;
    while (s.step()) out.push_back(static_cast<std::int32_t>(s.integer(0)));
    return out;
}

// A repeated request for the same pair replaces the old one, with a new created time.
void SqliteStore::putRequest(const FriendRequest& r) {
    Statement s(db_,
                "INSERT OR REPLACE INTO friend_requests(from_id, to_id, group_name, note, created) "
                "VALUES(?, ?, ?, ?, ?)");
    s.bind(r.fromId).bind(r.toId).bind(r.groupName).bind(r.note).bind(static_cast<std::int64_t>(std::time(nullptr)));
    s.run();
}

// Returns the request and deletes it; the created time is not returned.
std::optional<FriendRequest> SqliteStore::takeRequest(std::int32_t fromId, std::int32_t toId) {
    Statement s(db_, "SELECT group_name, note FROM friend_requests WHERE from_id = ? AND to_id = ?");
    s.bind(fromId).bind(toId);
    if (!s.step()) return std::nullopt;
    FriendRequest r{fromId, toId, s.text(0), s.text(1)};
    Statement d(db_, "DELETE FROM friend_requests WHERE from_id = ? AND to_id = ?");
    d.bind(fromId).bind(toId).run();
    return r;
}

// Once a receiver has kMaxOfflinePerUser stored messages, further ones are refused and false is
// returned.
bool SqliteStore::storeOffline(std::int32_t receiverId, const std::vector<std::uint8_t>& payload) {
    Statement count(db_, "SELECT COUNT(*) FROM offline_messages WHERE receiver_id = ?");
    count.bind(receiverId);
    if (count.step() && static_cast<std::size_t>(count.integer(0)) >= kMaxOfflinePerUser) return false;
    Statement s(db_, "INSERT INTO offline_messages(receiver_id, payload, created) VALUES(?, ?, ?)");
    s.bind(receiverId).bind(payload).bind(static_cast<std::int64_t>(std::time(nullptr))).run();
    return true;
}

// Ordered by id, which is arrival order; the ids can be passed to removeOffline.
std::vector<AccountStore::OfflineMessage> SqliteStore::offlineFor(std::int32_t receiverId) {
    std::vector<OfflineMessage> out;
    Statement s(db_, "SELECT id, payload FROM offline_messages WHERE receiver_id = ? ORDER BY id");
    s.bind(receiverId);
    while (s.step()) out.push_back({s.integer(0), s.blob(1)});
    return out;
}

void SqliteStore::removeOffline(std::int64_t id) {
    Statement d(db_, "DELETE FROM offline_messages WHERE id = ?");
    d.bind(id).run();
}

// An unknown user yields a default StoredDetails; NULL blob columns come back empty.
StoredDetails SqliteStore::details(std::int32_t userId) {
    Statement s(db_,
                "SELECT signature, telephone, introduction, id_card, email, city, address, company, position, hobby, "
                "home_page, details_raw, photo FROM users WHERE id = ?");
    s.bind(userId);
    StoredDetails d;
    if (!s.step()) return d;
    d.signature = s.text(0);
    d.telephone = s.text(1);
    d.introduction = s.text(2);
    d.idCard = s.text(3);
    d.email = s.text(4);
    d.city = s.text(5);
    d.address = s.text(6);
    d.company = s.text(7);
    d.position = s.text(8);
    d.hobby = s.text(9);
    d.homePage = s.text(10);
    d.raw = s.blob(11);
    d.photo = s.blob(12);
    return d;
}

// Overwrites all thirteen detail columns at once, so fields the caller leaves empty are cleared.
void SqliteStore::setDetails(std::int32_t userId, const StoredDetails& d) {
    Statement s(db_,
                "UPDATE users SET signature = ?, telephone = ?, introduction = ?, id_card = ?, email = ?, city = ?, "
                "address = ?, company = ?, position = ?, hobby = ?, home_page = ?, details_raw = ?, photo = ? "
                "WHERE id = ?");
    s.bind(d.signature).bind(d.telephone).bind(d.introduction).bind(d.idCard).bind(d.email).bind(d.city);
    s.bind(d.address).bind(d.company).bind(d.position).bind(d.hobby).bind(d.homePage).bind(d.raw).bind(d.photo);
    s.bind(userId).run();
}

// The binds below must follow the order in which clauses were appended. The short number is
// compared as text, so "1234" matches short_number 1234. With only an email "a_b", the SQL ends
// "AND email LIKE ? ESCAPE '\' ORDER BY id LIMIT ?" bound to "%a\_b%" and kMaxSearchRows.
std::vector<Account> SqliteStore::search(const SearchCondition& c) {
    // Every condition that is given must hold; no condition lists every user.
    std::string sql = std::string("SELECT ") + kAccountColumns + " FROM users WHERE 1";
    if (!c.accountOrShortNumber.empty()) sql += " AND (number = ? OR CAST(short_number AS TEXT) = ?)";
    if (!c.signature.empty()) sql += " AND (signature LIKE ? ESCAPE '\\' OR nickname LIKE ? ESCAPE '\\')";
    if (!c.email.empty()) sql += " AND email LIKE ? ESCAPE '\\'";
    sql += " ORDER BY id LIMIT ?";
    Statement s(db_, sql.c_str());
    if (!c.accountOrShortNumber.empty()) s.bind(c.accountOrShortNumber).bind(c.accountOrShortNumber);
    if (!c.signature.empty()) s.bind(containsPattern(c.signature)).bind(containsPattern(c.signature));
    if (!c.email.empty()) s.bind(containsPattern(c.email));
    s.bind(static_cast<std::int64_t>(kMaxSearchRows));
    std::vector<Account> out;
    while (s.step()) out.push_back(readAccount(s));
    return out;
}

void SqliteStore::addNotice(const std::string& kind) {
    Statement s(db_, "INSERT INTO server_notices(kind, created) VALUES(?, ?)");
    s.bind(kind).bind(static_cast<std::int64_t>(std::time(nullptr))).run();
}

// COALESCE turns the NULL maximum of an empty table into 0.
std::int64_t SqliteStore::lastNoticeId() {
    Statement s(db_, "SELECT COALESCE(MAX(id), 0) FROM server_notices");
    return s.step() ? s.integer(0) : 0;
}

// Given a value from lastNoticeId, returns only notices added since.
std::vector<std::pair<std::int64_t, std::string>> SqliteStore::noticesAfter(std::int64_t id) {
    Statement s(db_, "SELECT id, kind FROM server_notices WHERE id > ? ORDER BY id");
    s.bind(id);
    std::vector<std::pair<std::int64_t, std::string>> out;
    while (s.step()) out.emplace_back(s.integer(0), s.text(1));
    return out;
}

// The transaction makes every SELECT below see one state of the file, even while other processes
// write.
StoreSnapshot SqliteStore::snapshot() {
    exec("BEGIN");
    try {
        StoreSnapshot out;
        out.departments = departments();
        {
            // Column 8 is the password blob, left sealed.
            Statement s(db_, (std::string("SELECT ") + kAccountColumns + ", password FROM users ORDER BY id").c_str());
            while (s.step()) out.users.push_back({readAccount(s), s.blob(8), {}});
        }
        // details() runs inside the same transaction, so it matches the users just read.
        for (auto& u : out.users) u.details = details(u.account.id);
        {
            // Each inner block finalizes its statement before the next is prepared.
            Statement s(db_, "SELECT user_id, name FROM friend_groups ORDER BY rowid");
            while (s.step()) out.friendGroups.push_back({static_cast<std::int32_t>(s.integer(0)), s.text(1)});
        }
        {
            Statement s(db_, "SELECT user_id, friend_id, group_name, remark FROM friendships ORDER BY rowid");
            while (s.step())
                out.friendships.push_back({static_cast<std::int32_t>(s.integer(0)),
                                           static_cast<std::int32_t>(s.integer(1)), s.text(2), s.text(3)});
        }
        {
            Statement s(db_, "SELECT from_id, to_id, group_name, note, created FROM friend_requests ORDER BY rowid");
            while (s.step())
                out.requests.push_back({{static_cast<std::int32_t>(s.integer(0)), static_cast<std::int32_t>(s.integer(1)),
                                         s.text(2), s.text(3)},
                                        s.integer(4)});
        }
        {
            Statement s(db_, "SELECT id, receiver_id, payload, created FROM offline_messages ORDER BY id");
            while (s.step())
                out.offline.push_back({s.integer(0), static_cast<std::int32_t>(s.integer(1)), s.blob(2), s.integer(3)});
        }
        {
            Statement s(db_, "SELECT id, kind, created FROM server_notices ORDER BY id");
            while (s.step()) out.notices.push_back({s.integer(0), s.text(1), s.integer(2)});
        }
        // Ends the read transaction; nothing was written.
        exec("COMMIT");
        return out;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace lumafon::server
