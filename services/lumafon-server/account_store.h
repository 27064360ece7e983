#pragma once
// The server's store: accounts, departments, friend groups, friendships, pending friend
// invitations, user details and photos, offline messages and admin notices.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "services/common/password_vault.h"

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

// Everything the server keeps, behind one interface with two implementations: SqliteStore (one
// file, the default) and PostgresStore (a database shared by several server nodes). Texts are
// UTF-8 here; the wire's GBK is produced at the protocol edge. Every value reaches the database as
// a bound parameter. One store object is used from one thread at a time (the message hub
// serialises its calls); other processes (the admin command, other nodes) may write at the same
// time.
class AccountStore {
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr std::size_t kMaxOfflinePerUser = 1000;
    static constexpr std::size_t kMaxSearchRows = 100;

    virtual ~AccountStore() = default;

    virtual int schemaVersion() = 0;
    virtual bool hasUsers() = 0;

    // Accounts and organisation.
    virtual std::int32_t addUser(const NewAccount& account) = 0;  // throws StoreError on a taken number
    virtual void addDepartment(std::int32_t id, const std::string& name, std::int32_t parentId) = 0;
    virtual std::vector<Department> departments() = 0;
    virtual std::vector<Account> users() = 0;
    virtual std::vector<Account> members() = 0;
    virtual std::optional<Account> findById(std::int32_t id) = 0;
    virtual std::optional<Account> findByNumber(const std::string& number) = 0;
    virtual std::optional<std::string> password(std::int32_t id) = 0;
    virtual void setSexAndBirthDate(std::int32_t id, const std::string& sex, std::int32_t birthDate) = 0;

    // Friend groups of one user (without the implicit default group), in the order they were made.
    virtual std::vector<std::string> friendGroups(std::int32_t userId) = 0;
    virtual bool hasFriendGroup(std::int32_t userId, const std::string& name) = 0;
    virtual void addFriendGroup(std::int32_t userId, const std::string& name) = 0;
    virtual void renameFriendGroup(std::int32_t userId, const std::string& from, const std::string& to) = 0;
    // Its friends go to the default group.
    virtual void deleteFriendGroup(std::int32_t userId, const std::string& name) = 0;

    // Friendships, one direction each: userId sees friendId.
    virtual std::vector<Friendship> friendsOf(std::int32_t userId) = 0;
    virtual std::optional<Friendship> friendship(std::int32_t userId, std::int32_t friendId) = 0;
    virtual void putFriendship(std::int32_t userId, std::int32_t friendId, const std::string& groupName) = 0;
    virtual void removeFriendship(std::int32_t userId, std::int32_t friendId) = 0;
    virtual void setFriendGroup(std::int32_t userId, std::int32_t friendId, const std::string& groupName) = 0;
    virtual void setRemark(std::int32_t userId, std::int32_t friendId, const std::string& remark) = 0;
    virtual std::vector<std::int32_t> usersWithFriend(std::int32_t friendId) = 0;

    // Pending invitations; taking one removes it (only one taker gets it).
    virtual void putRequest(const FriendRequest& request) = 0;
    virtual std::optional<FriendRequest> takeRequest(std::int32_t fromId, std::int32_t toId) = 0;

    // Offline messages: whole payloads, listed in order and removed one by one once delivered.
    // storeOffline returns false when the receiver's queue is full and the message was not stored.
    struct OfflineMessage {
        std::int64_t id = 0;
        std::vector<std::uint8_t> payload;
    };
    virtual bool storeOffline(std::int32_t receiverId, const std::vector<std::uint8_t>& payload) = 0;
    virtual std::vector<OfflineMessage> offlineFor(std::int32_t receiverId) = 0;
    virtual void removeOffline(std::int64_t id) = 0;

    virtual StoredDetails details(std::int32_t userId) = 0;
    virtual void setDetails(std::int32_t userId, const StoredDetails& details) = 0;

    virtual std::vector<Account> search(const SearchCondition& condition) = 0;

    // Admin notices to running servers (kind "config-changed").
    virtual void addNotice(const std::string& kind) = 0;
    virtual std::int64_t lastNoticeId() = 0;
    virtual std::vector<std::pair<std::int64_t, std::string>> noticesAfter(std::int64_t id) = 0;
};

// A store location is a PostgreSQL connection URI (postgresql://... or postgres://...) or the
// path of a SQLite file.
bool IsPostgresLocation(const std::string& location);

// Opens (creating and migrating) the store at `location`.
std::unique_ptr<AccountStore> OpenStore(const std::string& location, PasswordVault vault);

// The key file that seals the passwords of a store, unless one is named: "<file>.key" beside a
// SQLite file; "lumafon-server.key" in the working folder for PostgreSQL (every node of one
// database needs a copy of the same key).
std::filesystem::path KeyFileFor(const std::string& location);

}  // namespace lumafon::server
