// Offline chat messages against the real server: they leave its store only once delivered, so a
// connection reset just after login loses none of them, and a completed delivery is not repeated.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "tests/services/lumafon-server/offline_store.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"
#include "tests/support/wire_client.h"

using namespace lumafon::test;
using namespace orvane;

namespace {

const std::string kPassword = "123456";
constexpr std::uint32_t kWaiting = 900;

Payload chat(std::int32_t from, std::int32_t to, std::uint32_t messageId) {
    return ChatPayload(from, to, messageId, "waiting message " + std::to_string(messageId));
}

// Ends the connection with a reset, dropping whatever the client had read but not handled.
void resetConnection(WireClient& client) {
    std::vector<std::uint8_t> unread;
    const int fd = client.releaseSocket(unread);
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

}  // namespace

TEST(ServerOfflineDelivery, AResetJustAfterLoginLosesNoWaitingMessageAndDeliveryHappensOnce) {
    ServerProcess server;
    std::int32_t receiverId = 0;
    {
        WireClient c(server.port());
        ASSERT_TRUE(c.login("10003", kPassword).accepted);
        receiverId = c.userId();
    }
    WireClient a(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    for (std::uint32_t id = 1; id <= kWaiting; ++id) a.send(chat(a.userId(), receiverId, id));
    a.send({CMD_KEEPALIVE});
    ASSERT_TRUE(a.waitFor(CMD_KEEPALIVE));
    ASSERT_EQ(storedFor(server, receiverId), static_cast<int>(kWaiting));

    // The receiver logs in and his link is reset 50 ms later, before he has handled anything.
    {
        WireClient lost(server.port());
        ASSERT_TRUE(lost.login("10003", kPassword).accepted);
        lost.next(50ms);
        resetConnection(lost);
    }

    // The next login gets every message, in order.
    WireClient c(server.port());
    ASSERT_TRUE(c.login("10003", kPassword).accepted);
    std::vector<std::uint32_t> got;
    while (got.size() < kWaiting) {
        auto p = c.waitFor(CMD_CHAT, 10s);
        if (!p) break;
        got.push_back(DecodePayload<ChatMessageRecord>(*p)->messageId);
    }
    ASSERT_EQ(got.size(), kWaiting);
    for (std::uint32_t i = 0; i < kWaiting; ++i) ASSERT_EQ(got[i], i + 1);

    // Delivered on a connection that stayed up, they leave the store and do not come again.
    EXPECT_TRUE(testsupport::waitUntil([&] { return storedFor(server, receiverId) == 0; }, 20s));
    c.send({CMD_KEEPALIVE});
    ASSERT_TRUE(c.waitFor(CMD_KEEPALIVE));
    WireClient again(server.port());
    ASSERT_TRUE(again.login("10003", kPassword).accepted);
    EXPECT_TRUE(again.nothingFor(CMD_CHAT, 500ms));
}
