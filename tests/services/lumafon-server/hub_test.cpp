// The hub without sockets: time-outs and rules that a network test cannot reach quickly.

#include <gtest/gtest.h>

#include "platform/gbk.h"
#include "protocol/cipher.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/login_records.h"
#include "services/lumafon-server/message_hub.h"
#include "services/lumafon-server/sqlite_store.h"

using namespace lumafon::server;
using namespace orvane;

namespace {

NewAccount account(const std::string& number, const std::string& password, const std::string& nickname) {
    NewAccount a;
    a.number = number;
    a.password = password;
    a.nickname = nickname;
    return a;
}

struct FakePeer : Peer {
    std::vector<std::vector<std::uint8_t>> payloads;
    std::string closedBecause;
    void sendFrame(std::vector<std::uint8_t> frame) override {
        payloads.emplace_back(frame.begin() + kFrameHeaderSize, frame.end() - 2);
    }
    void close(const char* why) override { closedBecause = why; }
    std::string describe() const override { return "fake"; }
    std::size_t count(std::uint8_t code) const {
        return std::count_if(payloads.begin(), payloads.end(), [&](const auto& p) { return p[0] == code; });
    }
};

struct HubFixture : ::testing::Test {
    SqliteStore store{":memory:", PasswordVault(std::array<std::uint8_t, 32>{9})};
    MessageHub hub{store, HubOptions{"key", {}, std::chrono::seconds(300), {}, std::chrono::milliseconds(3000)}, {}};

    void SetUp() override {
        store.addUser(account("10001", "pw", "me"));
        store.addUser(account("10002", "pw", "you"));
    }

    void feed(const std::shared_ptr<FakePeer>& p, std::vector<std::uint8_t> payload) {
        hub.handleFrame(p, BuildFrame(payload));
    }
    void login(const std::shared_ptr<FakePeer>& p, const std::string& number = "10001") {
        feed(p, {CMD_LOGIN_CHALLENGE});
        auto ch = DecodePayload<LoginChallenge>(p->payloads.back());
        LoginRequest r;
        r.userNumber = number;
        r.digest = Md5Raw("pw" + ch->challenge);
        feed(p, EncodePayload(CMD_LOGIN, r));
    }
};

}  // namespace

TEST_F(HubFixture, SilentConnectionsAreClosedAfterTheLimit) {
    auto quiet = std::make_shared<FakePeer>();
    auto talking = std::make_shared<FakePeer>();
    hub.connected(quiet);
    hub.connected(talking);
    login(quiet, "10001");
    login(talking, "10002");
    feed(talking, {CMD_KEEPALIVE});
    EXPECT_EQ(talking->count(CMD_KEEPALIVE), 1u);
    const auto start = quiet->state.lastReceive;
    talking->state.lastReceive = start + std::chrono::seconds(100);  // heard from later
    hub.sweep(start + std::chrono::seconds(300));
    EXPECT_TRUE(quiet->closedBecause.empty());
    hub.sweep(start + std::chrono::seconds(301));
    EXPECT_FALSE(quiet->closedBecause.empty());
    EXPECT_TRUE(talking->closedBecause.empty());
}

TEST_F(HubFixture, AConnectionWithoutALoginIsClosedAtItsDeadlineWhateverItSends) {
    auto idler = std::make_shared<FakePeer>();
    auto member = std::make_shared<FakePeer>();
    hub.connected(idler);
    hub.connected(member);
    login(member);
    const auto start = idler->state.connectedAt;
    for (int s = 5; s <= 30; s += 5) {
        feed(idler, {CMD_KEEPALIVE});
        idler->state.lastReceive = start + std::chrono::seconds(s);
        member->state.lastReceive = start + std::chrono::seconds(s);
        hub.sweep(start + std::chrono::seconds(s));
    }
    EXPECT_TRUE(idler->closedBecause.empty());
    hub.sweep(start + std::chrono::seconds(31));
    EXPECT_FALSE(idler->closedBecause.empty()) << "keep-alives extended the login deadline";
    EXPECT_TRUE(member->closedBecause.empty());
}

TEST_F(HubFixture, ConnectionsWithoutALoginAreCappedPerAddressAndALoginFreesAPlace) {
    auto connect = [&](const std::string& address) {
        auto p = std::make_shared<FakePeer>();
        p->state.address = address;
        hub.connected(p);
        return p;
    };
    std::vector<std::shared_ptr<FakePeer>> waiting;
    for (int i = 0; i < 32; ++i) waiting.push_back(connect("10.0.0.1"));
    for (const auto& p : waiting) EXPECT_TRUE(p->closedBecause.empty());
    EXPECT_FALSE(connect("10.0.0.1")->closedBecause.empty());
    EXPECT_TRUE(connect("10.0.0.2")->closedBecause.empty()) << "another address is not affected";
    login(waiting[0]);
    EXPECT_TRUE(connect("10.0.0.1")->closedBecause.empty()) << "a logged-in connection still held a place";
    hub.disconnected(waiting[1]);
    EXPECT_TRUE(connect("10.0.0.1")->closedBecause.empty()) << "a closed connection still held a place";
    EXPECT_FALSE(connect("10.0.0.1")->closedBecause.empty());
}

TEST_F(HubFixture, NothingButTheLoginIsHandledBeforeLogin) {
    auto p = std::make_shared<FakePeer>();
    hub.connected(p);
    feed(p, {CMD_SEARCH_RESULT});
    feed(p, std::vector<std::uint8_t>(96, 0));  // wrong code position, stays unknown
    EXPECT_TRUE(p->payloads.empty());
    login(p);
    EXPECT_EQ(hub.onlineCount(), 1u);
    EXPECT_EQ(p->count(CMD_USER_LIST), 1u);
    hub.disconnected(p);
    EXPECT_EQ(hub.onlineCount(), 0u);
    hub.disconnected(p);  // a second report changes nothing
    EXPECT_EQ(hub.connectionCount(), 0u);
}

TEST_F(HubFixture, ShutdownRefusesOnlyLoginsInProgress) {
    auto idle = std::make_shared<FakePeer>(), asking = std::make_shared<FakePeer>(), in = std::make_shared<FakePeer>();
    for (auto& p : {idle, asking, in}) hub.connected(p);
    login(in);
    feed(asking, {CMD_LOGIN_CHALLENGE});
    hub.shutdown();
    EXPECT_EQ(idle->count(CMD_LOGIN_RESULT), 0u);
    EXPECT_EQ(in->count(CMD_LOGIN_RESULT), 0u);
    ASSERT_EQ(asking->count(CMD_LOGIN_RESULT), 1u);
    auto r = DecodePayload<LoginResult>(asking->payloads.back());
    EXPECT_EQ(platform::gbk::toUtf8(r->reason), kReasonStopped);
    for (auto& p : {idle, asking, in}) EXPECT_FALSE(p->closedBecause.empty());
}
