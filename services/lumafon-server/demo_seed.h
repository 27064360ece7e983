#pragma once
// The demo organisation that `--demo` puts into an empty database.

#include <string>
#include <vector>

#include "services/lumafon-server/account_store.h"

namespace lumafon::server {

inline constexpr std::string_view kDemoPassword = "123456";

struct DemoAccount {
    std::string number;
    std::string nickname;
    std::string place;  // department or "好友" for friend-list users
};

// Seeds the store when it holds no user and returns the demo accounts (also when it was seeded
// before); an empty list when the store holds other users.
std::vector<DemoAccount> SeedDemo(AccountStore& store);

// Whole days since 30 December 1899 of a calendar date.
std::int32_t DayNumber(int year, unsigned month, unsigned day);

}  // namespace lumafon::server
