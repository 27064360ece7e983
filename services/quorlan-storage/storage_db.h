#pragma once
// The storage terminal's SQLite file beside the served folder: which directories are shared with
// which terminals, and the offline files waiting for their recipients.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "terminal/cabinet/cabinet_blocks.h"

namespace quorlan::storage {

struct OfflineFile {
    std::int64_t id = 0;
    std::string sender, recipient, name, path;  // path: the stored copy
};

class StorageDb {
public:
    // Opens (and creates) the file; throws std::runtime_error with a readable message.
    explicit StorageDb(const std::filesystem::path& file);
    ~StorageDb();
    StorageDb(const StorageDb&) = delete;
    StorageDb& operator=(const StorageDb&) = delete;

    // Shares, by cabinet directory path.
    void share(const std::string& dir, const std::string& grantee);
    void unshare(const std::string& dir, const std::string& grantee);
    std::vector<std::string> grantees(const std::string& dir);
    // Directories of `owner` shared with `grantee`.
    std::vector<std::string> sharedWith(const std::string& owner, const std::string& grantee);
    std::vector<qlterminal::cabinet::SharePair> pairs();  // distinct (owner, grantee)
    // A directory was renamed or moved: its shares and those below it follow.
    void moveShares(const std::string& from, const std::string& to);
    void dropShares(const std::string& dir);  // the directory and everything below it

    // Offline files. A file's row is written when its transfer is accepted and marked received
    // when the transfer completed, so that a file whose sender saw it complete is never without
    // its row, whenever the storage stops.
    std::int64_t expectOffline(const OfflineFile& f);
    void offlineReceived(std::int64_t id);
    // At start: a row still expected keeps its file if the stored copy is in place (the transfer
    // completed and the copy was moved into place), and is dropped if not. The rows dropped.
    int recoverOffline();
    std::vector<OfflineFile> offlineFor(const std::string& recipient);  // received ones only
    std::string removeOffline(std::int64_t id);  // the stored copy's path ("" when unknown)

private:
    void exec(const char* sql);
    sqlite3* db_ = nullptr;
};

}  // namespace quorlan::storage
