// Bad input and clients that misbehave: the server drops or disconnects only the offender.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <random>

#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "tests/support/server_process.h"
#include "tests/support/wire_client.h"

using namespace lumafon::test;
using namespace orvane;

namespace {
const std::string kPassword = "123456";
}

// Three copies of a keep-alive each get one byte changed, at offsets 0, 2 and 9. Then an unknown
// code and a login frame of the wrong length are sent. A reply to the final, valid challenge
// request shows the connection survived them all, and the absence of any keep-alive reply shows
// each damaged copy was discarded.
TEST(ServerRobustness, DamagedFramesAreDroppedAndTheNextFrameIsHandled) {
    ServerProcess server;
    WireClient c(server.port());
    auto keepAlive = BuildFrame(Payload{CMD_KEEPALIVE});
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    } cases[] = {
        {"magic", 0, 0x00}, {"checksum", 2, 0x99}, {"trailer", 9, 0x00},
    };
    for (const auto& k : cases) {
        // Each case starts from a fresh copy, so every sent frame carries exactly one damaged
        // byte.
        auto bad = keepAlive;
        bad[k.at] = k.value;
        c.sendRaw(bad);
    }
    // Unknown codes and wrong lengths for known ones are dropped too.
    c.send({200});
    c.send({CMD_LOGIN, 1, 2, 3});
    c.send({CMD_LOGIN_CHALLENGE});
    EXPECT_TRUE(c.waitFor(CMD_LOGIN_CHALLENGE));
    EXPECT_TRUE(c.nothingFor(CMD_KEEPALIVE, 300ms)) << "a damaged keep-alive was answered";
}

// The bystander logs in first so it is a live session while two other connections misbehave and
// are closed.
TEST(ServerRobustness, OversizeLengthOrGarbageClosesOnlyThatConnection) {
    ServerProcess server;
    WireClient bystander(server.port());
    ASSERT_TRUE(bystander.login("10001", kPassword).accepted);

    {
        // Scoped so the client is destroyed at the block's end, before the next misbehaving client
        // connects.
        WireClient oversize(server.port());
        std::vector<std::uint8_t> header = {0xF0, 0xFE, 0, 0, 0xF6, 0x1F, 0, 0};  // L = 8182
        oversize.sendRaw(header);
        EXPECT_TRUE(oversize.closedWithin(10s));
    }
    {
        WireClient garbage(server.port());
        // The fixed seed makes the noise the same on every run. Each of the 40 chunks is 4 + 4 +
        // 22 = 30 bytes, 1200 in all.
        std::mt19937 rng(1);
        std::vector<std::uint8_t> noise;
        // Headers with small lengths so that each is read as one damaged frame.
        for (int i = 0; i < 40; ++i) {
            for (int j = 0; j < 4; ++j) noise.push_back(static_cast<std::uint8_t>(rng()));
            noise.insert(noise.end(), {20, 0, 0, 0});
            for (int j = 0; j < 22; ++j) noise.push_back(static_cast<std::uint8_t>(rng()));
        }
        garbage.sendRaw(noise);
        EXPECT_TRUE(garbage.closedWithin(10s));
    }
    // A keep-alive round trip on the bystander shows that closing the other two connections left
    // its session working. alive() shows the process did not exit.
    bystander.send({CMD_KEEPALIVE});
    EXPECT_TRUE(bystander.waitFor(CMD_KEEPALIVE));
    EXPECT_TRUE(server.alive());
}

// The sleeper never reads, and its receive buffer is shrunk after login. The sender then floods
// chat messages addressed to it until the server drops the sleeper and announces that.
TEST(ServerRobustness, ClientThatDoesNotReadIsClosedWhenItsQueueIsFull) {
    ServerProcess server;
    WireClient sender(server.port());
    ASSERT_TRUE(sender.login("10001", kPassword).accepted);
    WireClient sleeper(server.port());
    ASSERT_TRUE(sleeper.login("10002", kPassword).accepted);
    const auto sleeperId = sleeper.userId();
    // Small receive buffer on the sleeper: the server's queue fills soon.
    int small = 4096;
    ::setsockopt(sleeper.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Waiting until the sender sees the sleeper's state means the sleeper's session is known
    // before the flood starts.
    ASSERT_TRUE(sender.waitFor(CMD_STATE, 10s, [&](const Payload& p) { return UserIdOf(p) == sleeperId; }));

    ChatMessageRecord m;
    m.senderId = sender.userId();
    m.receiverId = sleeperId;
    m.participants = ChatParticipants::pair(m.senderId, m.receiverId);
    // The payload is encoded once. The burst joins 100 copies of its frame, so each sendRaw pushes
    // all of them in one call.
    auto payload = EncodeChatPayload(m, true);
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 100; ++i) {
        auto f = BuildFrame(payload);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    // Up to 40 MB; the server gives up on the sleeper long before.
    bool gone = false;
    // At most 350 rounds of 100 frames each. Every tenth round (9, 19, ...) waits 50 ms for a
    // state update for the sleeper with presence 断开, so the flood stops soon after the drop.
    for (int round = 0; round < 350 && !gone; ++round) {
        sender.sendRaw(burst);
        if (round % 10 == 9)
            gone = bool(sender.waitFor(CMD_STATE, 50ms, [&](const Payload& p) {
                return UserIdOf(p) == sleeperId && PresenceOf(p) == "断开";
            }));
    }
    // A last, longer wait catches an announcement that comes only after the final round.
    if (!gone)
        gone = bool(sender.waitFor(CMD_STATE, 10s, [&](const Payload& p) {
            return UserIdOf(p) == sleeperId && PresenceOf(p) == "断开";
        }));
    EXPECT_TRUE(gone);
    // The server's stderr must name the full output queue as the reason for the drop.
    EXPECT_NE(server.log().find("output queue full"), std::string::npos);
}
