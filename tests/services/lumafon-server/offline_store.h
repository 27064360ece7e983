#pragma once
// What a running lumafon-server keeps in its store, read beside it by the tests.

#include <cstdint>

#include "tests/support/server_process.h"

namespace lumafon::test {

// Offline messages kept for a user.
inline int storedFor(const ServerProcess& server, std::int32_t userId) {
    return static_cast<int>(server.store().open()->offlineFor(userId).size());
}

}  // namespace lumafon::test
