/*
 * Keeps the storage's SQLite file: a shares table keyed by (dir, grantee), whose owner is derived
 * from the directory path, and an offline table of files waiting for their recipients. The
 * constructor creates both tables and adds the received column to an offline table that lacks it.
 * Every other method runs one or a few statements through Statement. Offline rows move in a fixed
 * order: expectOffline writes a row with received = 0, offlineReceived sets it to 1, and
 * recoverOffline settles rows still at 0 at start. offlineFor returns received rows only.
 */
#include "storage_db.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "services/common/sqlite_statement.h"

namespace quorlan::storage {

namespace {

using lumafon::services::Statement;

// The directory ?1 and the paths below it, compared by prefix (LIKE would treat "_" and "%" in names
// as patterns).
constexpr const char* kBelow = "(dir = ?1 OR substr(dir, 1, length(?1) + 1) = ?1 || '\\')";

}  // namespace

StorageDb::StorageDb(const std::filesystem::path& file) {
    db_ = lumafon::services::OpenDatabase(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ::chmod(file.c_str(), 0600);
    // The primary key (dir, grantee) allows one row per directory and terminal, which share's
    // INSERT OR IGNORE and moveShares' OR REPLACE both rely on.
    exec("CREATE TABLE IF NOT EXISTS shares(dir TEXT NOT NULL, owner TEXT NOT NULL, grantee TEXT NOT NULL,"
         " PRIMARY KEY(dir, grantee))");
    exec("CREATE TABLE IF NOT EXISTS offline(id INTEGER PRIMARY KEY, sender TEXT NOT NULL, recipient TEXT NOT NULL,"
         " name TEXT NOT NULL, path TEXT NOT NULL)");
    // Files of older databases were all received when their rows were written.
    Statement column(db_, "SELECT COUNT(*) FROM pragma_table_info('offline') WHERE name = 'received'");
    // The column is added only when the count is zero; DEFAULT 1 gives every existing row received
    // = 1, so offlineFor keeps returning it.
    if (column.step() && column.columnInt64(0) == 0)
        exec("ALTER TABLE offline ADD COLUMN received INTEGER NOT NULL DEFAULT 1");
}

StorageDb::~StorageDb() { sqlite3_close(db_); }

void StorageDb::exec(const char* sql) {
    char* err = nullptr;
    // On failure SQLite hands back a message it allocated, which must be freed with sqlite3_free
    // before throwing; a null message becomes "unknown".
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : "unknown";
        sqlite3_free(err);
        throw std::runtime_error("database error: " + why);
    }
}

void StorageDb::share(const std::string& dir, const std::string& grantee) {
    // The owner is taken from the path itself, so pairs and sharedWith can select by owner without
    // parsing dir; sharing the same dir with the same grantee again changes nothing.
    const std::string owner = qlterminal::cabinet::OwnerOf(dir);
    Statement(db_, "INSERT OR IGNORE INTO shares(dir, owner, grantee) VALUES(?, ?, ?)").text(dir).text(owner).text(grantee).step();
}

void StorageDb::unshare(const std::string& dir, const std::string& grantee) {
    Statement(db_, "DELETE FROM shares WHERE dir = ? AND grantee = ?").text(dir).text(grantee).step();
}

std::vector<std::string> StorageDb::grantees(const std::string& dir) {
    Statement s(db_, "SELECT grantee FROM shares WHERE dir = ? ORDER BY grantee");
    s.text(dir);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.columnText(0));
    return out;
}

std::vector<std::string> StorageDb::sharedWith(const std::string& owner, const std::string& grantee) {
    Statement s(db_, "SELECT dir FROM shares WHERE owner = ? AND grantee = ? ORDER BY dir");
    s.text(owner).text(grantee);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.columnText(0));
    return out;
}

std::vector<qlterminal::cabinet::SharePair> StorageDb::pairs() {
    Statement s(db_, "SELECT DISTINCT owner, grantee FROM shares ORDER BY owner, grantee");
    std::vector<qlterminal::cabinet::SharePair> out;
    while (s.step()) out.push_back({s.columnText(0), s.columnText(1)});
    return out;
}

void StorageDb::moveShares(const std::string& from, const std::string& to) {
    const std::string sql = std::string("UPDATE OR REPLACE shares SET dir = ?2 || substr(dir, length(?1) + 1) WHERE ") + kBelow;
    Statement(db_, sql.c_str()).text(from).text(to).step();
}

void StorageDb::dropShares(const std::string& dir) {
    const std::string sql = std::string("DELETE FROM shares WHERE ") + kBelow;
    Statement(db_, sql.c_str()).text(dir).step();
}

std::int64_t StorageDb::expectOffline(const OfflineFile& f) {
    Statement(db_, "INSERT INTO offline(sender, recipient, name, path, received) VALUES(?, ?, ?, ?, 0)")
        .text(f.sender).text(f.recipient).text(f.name).text(f.path).step();
    // The id of the row just inserted on this connection is returned, so the caller can mark it
    // received or remove it later.
    return sqlite3_last_insert_rowid(db_);
}

void StorageDb::offlineReceived(std::int64_t id) {
    Statement(db_, "UPDATE offline SET received = 1 WHERE id = ?").integer(id).step();
}

int StorageDb::recoverOffline() {
    std::vector<std::pair<std::int64_t, std::string>> expected;
    {
        Statement s(db_, "SELECT id, path FROM offline WHERE received = 0");
        while (s.step()) expected.emplace_back(s.columnInt64(0), s.columnText(1));
    }
    int dropped = 0;
    for (const auto& [id, path] : expected) {
        std::error_code ec;
        // With an error_code nothing throws; a missing path, a directory or an error all count as
        // not in place, and the row is deleted.
        if (std::filesystem::is_regular_file(path, ec)) {
            offlineReceived(id);
        } else {
            Statement(db_, "DELETE FROM offline WHERE id = ?").integer(id).step();
            ++dropped;
        }
    }
    return dropped;
}

std::vector<OfflineFile> StorageDb::offlineFor(const std::string& recipient) {
    Statement s(db_,
                "SELECT id, sender, recipient, name, path FROM offline WHERE recipient = ? AND received = 1 ORDER BY id");
    s.text(recipient);
    std::vector<OfflineFile> out;
    while (s.step()) out.push_back({s.columnInt64(0), s.columnText(1), s.columnText(2), s.columnText(3), s.columnText(4)});
    return out;
}

// When no row has this id the path stays "", and the delete then matches nothing.
std::string StorageDb::removeOffline(std::int64_t id) {
    std::string path;
    {
        Statement s(db_, "SELECT path FROM offline WHERE id = ?");
        s.integer(id);
        if (s.step()) path = s.columnText(0);
    }
    Statement(db_, "DELETE FROM offline WHERE id = ?").integer(id).step();
    return path;
}

}  // namespace quorlan::storage
