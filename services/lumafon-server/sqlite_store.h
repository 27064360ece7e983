#pragma once
// The store in one SQLite file (the default): a team on one machine needs nothing else. Every
// statement is a prepared statement with bound parameters; other processes (the admin command)
// may write at the same time, SQLite's locking and a busy time-out take care of that.

#include <filesystem>

#include "services/lumafon-server/account_store.h"
#include "services/lumafon-server/store_snapshot.h"

struct sqlite3;

namespace lumafon::server {

class SqliteStore final : public AccountStore {
public:
    // Opens (creating and migrating) the database; ":memory:" gives a private in-memory store.
    SqliteStore(const std::filesystem::path& file, PasswordVault vault);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    int schemaVersion() override;
    bool hasUsers() override;
    std::int32_t addUser(const NewAccount& account) override;
    void addDepartment(std::int32_t id, const std::string& name, std::int32_t parentId) override;
    std::vector<Department> departments() override;
    std::vector<Account> users() override;
    std::vector<Account> members() override;
    std::optional<Account> findById(std::int32_t id) override;
    std::optional<Account> findByNumber(const std::string& number) override;
    std::optional<std::string> password(std::int32_t id) override;
    void setSexAndBirthDate(std::int32_t id, const std::string& sex, std::int32_t birthDate) override;
    std::vector<std::string> friendGroups(std::int32_t userId) override;
    bool hasFriendGroup(std::int32_t userId, const std::string& name) override;
    void addFriendGroup(std::int32_t userId, const std::string& name) override;
    void renameFriendGroup(std::int32_t userId, const std::string& from, const std::string& to) override;
    void deleteFriendGroup(std::int32_t userId, const std::string& name) override;
    std::vector<Friendship> friendsOf(std::int32_t userId) override;
    std::optional<Friendship> friendship(std::int32_t userId, std::int32_t friendId) override;
    void putFriendship(std::int32_t userId, std::int32_t friendId, const std::string& groupName) override;
    void removeFriendship(std::int32_t userId, std::int32_t friendId) override;
    void setFriendGroup(std::int32_t userId, std::int32_t friendId, const std::string& groupName) override;
    void setRemark(std::int32_t userId, std::int32_t friendId, const std::string& remark) override;
    std::vector<std::int32_t> usersWithFriend(std::int32_t friendId) override;
    void putRequest(const FriendRequest& request) override;
    std::optional<FriendRequest> takeRequest(std::int32_t fromId, std::int32_t toId) override;
    bool storeOffline(std::int32_t receiverId, const std::vector<std::uint8_t>& payload) override;
    std::vector<OfflineMessage> offlineFor(std::int32_t receiverId) override;
    void removeOffline(std::int64_t id) override;
    StoredDetails details(std::int32_t userId) override;
    void setDetails(std::int32_t userId, const StoredDetails& details) override;
    std::vector<Account> search(const SearchCondition& condition) override;
    void addNotice(const std::string& kind) override;
    std::int64_t lastNoticeId() override;
    std::vector<std::pair<std::int64_t, std::string>> noticesAfter(std::int64_t id) override;

    // Every row, read in one transaction.
    StoreSnapshot snapshot();

private:
    class Statement;
    void migrate();
    void exec(const char* sql);

    sqlite3* db_ = nullptr;
    PasswordVault vault_;
};

}  // namespace lumafon::server
