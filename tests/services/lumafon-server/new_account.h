// The account the server tests add most: a number, a password and a nickname, the rest defaults.

#pragma once

#include <string>

#include "services/lumafon-server/account_store.h"

namespace lumafon::server {

inline NewAccount account(const std::string& number, const std::string& password, const std::string& nickname) {
    NewAccount a;
    a.number = number;
    a.password = password;
    a.nickname = nickname;
    return a;
}

}  // namespace lumafon::server
