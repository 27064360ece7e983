#pragma once
// Every row of a store as it lies in the database (passwords still sealed), in the order each table
// keeps it: what `admin copy-to` carries from a SQLite file into PostgreSQL.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/lumafon-server/account_store.h"

namespace lumafon::server {

struct StoreSnapshot {
    struct User {
        Account account;
        std::vector<std::uint8_t> sealedPassword;
        StoredDetails details;
    };
    struct FriendGroup {
        std::int32_t userId = 0;
        std::string name;
    };
    struct Friendship {
        std::int32_t userId = 0;
        std::int32_t friendId = 0;
        std::string groupName;
        std::string remark;
    };
    struct Request {
        FriendRequest request;
        std::int64_t created = 0;
    };
    struct Offline {
        std::int64_t id = 0;
        std::int32_t receiverId = 0;
        std::vector<std::uint8_t> payload;
        std::int64_t created = 0;
    };
    struct Notice {
        std::int64_t id = 0;
        std::string kind;
        std::int64_t created = 0;
    };
    std::vector<Department> departments;
    std::vector<User> users;
    std::vector<FriendGroup> friendGroups;
    std::vector<Friendship> friendships;
    std::vector<Request> requests;
    std::vector<Offline> offline;
    std::vector<Notice> notices;
};

}  // namespace lumafon::server
