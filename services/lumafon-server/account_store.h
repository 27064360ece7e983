#pragma once
// The server's store: one SQLite file holding accounts, departments, friend groups, friendships,
// pending friend invitations, user details and photos, offline messages and admin notices.
// Texts are UTF-8 here; the wire's GBK is produced at the protocol edge. Every statement is a
// prepared statement with bound parameters. One store object is used from one thread at a time
// (the message hub serialises its calls); other processes (the admin command) may write at the
// same time, SQLite's locking and a busy time-out take care of that.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/common/password_vault.h"

struct sqlite3;

namespace lumafon::server {

inline constexpr std::string_view kDefaultFriendGroup = "我的好友";

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Department {
    std::int32_t id = 0;
    std::string name;
    std::int32_t parentId = 0;
};

struct Account {
    std::int32_t id = 0;
    std::string number;
    std::string nickname;
    std::string sex = "M";
    std::int32_t birthDate = 0;   // days since 30 December 1899
    std::int32_t shortNumber = 0;
    std::int32_t balance = 0;     // fen
    std::optional<std::int32_t> departmentId;  // set for organisation members
};

struct NewAccount {
    std::string number;
    std::string password;
    std::string nickname;
    std::string sex = "M";
    std::int32_t birthDate = 0;
    std::int32_t shortNumber = 0;
    std::int32_t balance = 0;
    std::optional<std::int32_t> departmentId;
};

struct Friendship {
    std::int32_t friendId = 0;
    std::string groupName;
    std::string remark;
};

struct FriendRequest {
    std::int32_t fromId = 0;
    std::int32_t toId = 0;
    std::string groupName;  // where the inviter puts the new friend
    std::string note;
};

// The details a user keeps on the server; `raw` is the last 613-byte record he sent (its unused
// bytes go back to him unchanged), empty when he never sent one.
struct StoredDetails {
    std::string signature, telephone, introduction, idCard, email, city, address, company, position, hobby, homePage;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> photo;
};

struct SearchCondition {
    std::string accountOrShortNumber;
    std::string signature;
    std::string email;
};

class AccountStore {
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr std::size_t kMaxOfflinePerUser = 1000;
    static constexpr std::size_t kMaxSearchRows = 100;

    // Opens (creating and migrating) the database; ":memory:" gives a private in-memory store.
    AccountStore(const std::filesystem::path& file, PasswordVault vault);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    int schemaVersion();
    bool hasUsers();

    // Accounts and organisation.
    std::int32_t addUser(const NewAccount& account);  // throws StoreError on a taken number
    void addDepartment(std::int32_t id, const std::string& name, std::int32_t parentId);
    std::vector<Department> departments();
    std::vector<Account> users();
    std::vector<Account> members();
    std::optional<Account> findById(std::int32_t id);
    std::optional<Account> findByNumber(const std::string& number);
    std::optional<std::string> password(std::int32_t id);
    void setSexAndBirthDate(std::int32_t id, const std::string& sex, std::int32_t birthDate);

    // Friend groups of one user (without the implicit default group).
    std::vector<std::string> friendGroups(std::int32_t userId);
    bool hasFriendGroup(std::int32_t userId, const std::string& name);
    void addFriendGroup(std::int32_t userId, const std::string& name);
    void renameFriendGroup(std::int32_t userId, const std::string& from, const std::string& to);
    void deleteFriendGroup(std::int32_t userId, const std::string& name);  // its friends go to the default group

    // Friendships, one direction each: userId sees friendId.
    std::vector<Friendship> friendsOf(std::int32_t userId);
    std::optional<Friendship> friendship(std::int32_t userId, std::int32_t friendId);
    void putFriendship(std::int32_t userId, std::int32_t friendId, const std::string& groupName);
    void removeFriendship(std::int32_t userId, std::int32_t friendId);
    void setFriendGroup(std::int32_t userId, std::int32_t friendId, const std::string& groupName);
    void setRemark(std::int32_t userId, std::int32_t friendId, const std::string& remark);
    std::vector<std::int32_t> usersWithFriend(std::int32_t friendId);

    // Pending invitations.
    void putRequest(const FriendRequest& request);
    std::optional<FriendRequest> takeRequest(std::int32_t fromId, std::int32_t toId);

    // Offline messages: whole payloads, listed in order and removed one by one once delivered.
    // storeOffline returns false when the receiver's queue is full and the message was not stored.
    struct OfflineMessage {
        std::int64_t id = 0;
        std::vector<std::uint8_t> payload;
    };
    bool storeOffline(std::int32_t receiverId, const std::vector<std::uint8_t>& payload);
    std::vector<OfflineMessage> offlineFor(std::int32_t receiverId);
    void removeOffline(std::int64_t id);

    StoredDetails details(std::int32_t userId);
    void setDetails(std::int32_t userId, const StoredDetails& details);

    std::vector<Account> search(const SearchCondition& condition);

    // Admin notices to running servers (kind "config-changed").
    void addNotice(const std::string& kind);
    std::int64_t lastNoticeId();
    std::vector<std::pair<std::int64_t, std::string>> noticesAfter(std::int64_t id);

private:
    class Statement;
    void migrate();
    void exec(const char* sql);

    sqlite3* db_ = nullptr;
    PasswordVault vault_;
};

}  // namespace lumafon::server
