// The hub without sockets: time-outs and rules that a network test cannot reach quickly.

#include <gtest/gtest.h>

#include <set>

#include "platform/gbk.h"
#include "protocol/chat_message_record.h"
#include "protocol/cipher.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/login_records.h"
#include "services/lumafon-server/message_hub.h"
#include "services/lumafon-server/sqlite_store.h"
#include "tests/services/lumafon-server/new_account.h"

using namespace lumafon::server;
using namespace orvane;

namespace {

// Stands in for a connection: each frame the hub sends is cut down to the bytes between the header
// and the last two, so the first byte of every entry in payloads is the command code that count
// compares.
struct FakePeer : Peer {
    std::vector<std::vector<std::uint8_t>> payloads;
    std::string closedBecause;
    void sendFrame(std::vector<std::uint8_t> frame) override {
        payloads.emplace_back(frame.begin() + kFrameHeaderSize, frame.end() - 2);
    }
    void close(const char* why) override { closedBecause = why; }
    std::string describe() const override { return "fake"; }
    // Counts the sent payloads whose first byte is code; for example, one keep-alive fed after
    // login gives count(CMD_KEEPALIVE) == 1.
    std::size_t count(std::uint8_t code) const {
        return std::count_if(payloads.begin(), payloads.end(), [&](const auto& p) { return p[0] == code; });
    }
};

struct HubFixture : ::testing::Test {
    // An in-memory database, so each test starts empty; SetUp adds the only two accounts the tests
    // use.
    SqliteStore store{":memory:", PasswordVault(std::array<std::uint8_t, 32>{9})};
    // The 300 s value is the silence limit that the first test probes at 300 and 301 seconds.
    MessageHub hub{store, HubOptions{"key", {}, std::chrono::seconds(300), {}, std::chrono::milliseconds(3000)}, {}};

    void SetUp() override {
        // Both accounts have the password "pw", which login() hashes; another password would make
        // every login fail.
        store.addUser(account("10001", "pw", "me"));
        store.addUser(account("10002", "pw", "you"));
    }

    // Wraps the payload in a frame, as the network would deliver it, so the hub's own parsing
    // runs.
    void feed(const std::shared_ptr<FakePeer>& p, std::vector<std::uint8_t> payload) {
        hub.handleFrame(p, BuildFrame(payload));
    }
    // Needs the peer to be connected first; it reads the challenge from the last payload, so
    // nothing may be sent in between, and answers with MD5 of "pw" followed by the challenge.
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

// Silence counts from each peer's lastReceive, not from a shared clock: quiet has been silent 300
// s at the first sweep and stays open, so the limit must be passed, not reached; at 301 s quiet is
// closed while talking, last heard at 100 s, has been silent only 201 s.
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

// The login deadline counts from connectedAt: keep-alives at 5, 10 … 30 s move lastReceive each
// time, yet the sweep at 31 s still closes idler, while the logged-in member is judged only by its
// silence.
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

// The cap is 32 connections per address that have not logged in. After login(waiting[0]), 31 of
// them remain, so one more fits. After disconnecting waiting[1], 31 remain again, so one more fits
// and the next is refused.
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

// Before login, neither a command meant for later nor an unknown payload gets any reply.
TEST_F(HubFixture, NothingButTheLoginIsHandledBeforeLogin) {
    auto p = std::make_shared<FakePeer>();
    hub.connected(p);
    feed(p, {CMD_SEARCH_RESULT});
    feed(p, std::vector<std::uint8_t>(96, 0));  // wrong code position, stays unknown
    EXPECT_TRUE(p->payloads.empty());
    login(p);
    // A successful login makes the user count as online and sends exactly one user list.
    EXPECT_EQ(hub.onlineCount(), 1u);
    EXPECT_EQ(p->count(CMD_USER_LIST), 1u);
    hub.disconnected(p);
    EXPECT_EQ(hub.onlineCount(), 0u);
    hub.disconnected(p);  // a second report changes nothing
    EXPECT_EQ(hub.connectionCount(), 0u);
}

// Only asking, which has requested a challenge but not logged in, gets a login result with the
// stopped reason; idle and in get none, but every connection is closed.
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

namespace {

// The bus as the hub sees it, recording what the hub publishes.
struct RecordingLink : ClusterLink {
    // The hub sees this node as "here"; the tests' presences from "there" and "elsewhere" count as
    // other nodes.
    std::string name = "here";
    std::vector<ClusterPresence> presences;
    std::vector<std::pair<std::int32_t, ClusterRecord>> records;
    std::set<std::int32_t> followed;
    const std::string& node() const override { return name; }
    void publishPresence(const ClusterPresence& p) override { presences.push_back(p); }
    void publishRecord(std::int32_t to, const ClusterRecord& r) override { records.emplace_back(to, r); }
    void publishSync() override {}
    void publishHeartbeat() override {}
    // followed holds the user ids the hub currently follows, so a test can check that logging in
    // follows that user.
    void follow(std::int32_t id) override { followed.insert(id); }
    void unfollow(std::int32_t id) override { followed.erase(id); }
};

// The chat carries only ids and a pair of participants, enough for the hub to route it.
std::vector<std::uint8_t> chatPayload(std::int32_t from, std::int32_t to, std::uint32_t id) {
    ChatMessageRecord m;
    m.senderId = from;
    m.receiverId = to;
    m.messageId = id;
    m.participants = ChatParticipants::pair(from, to);
    return EncodeChatPayload(m, false);
}

struct ClusterHubFixture : HubFixture {
    RecordingLink link;
    void SetUp() override {
        HubFixture::SetUp();
        // clusterUp comes after attachCluster, so the hub already has a link when the cluster is
        // reported up.
        hub.attachCluster(&link);
        hub.clusterUp();
    }
    // Derived members are destroyed before the base's hub, so detaching here keeps the hub from
    // holding a pointer to link once link is gone.
    void TearDown() override { hub.attachCluster(nullptr); }
    // login marks a fresh login on that node; a plain presence change leaves it false.
    ClusterPresence remote(std::int32_t id, const std::string& node, bool online, bool login = false) {
        ClusterPresence p;
        p.node = node;
        p.userId = id;
        p.online = online;
        p.login = login;
        p.presence = platform::gbk::fromUtf8("联机");
        return p;
    }
};

}  // namespace

TEST_F(ClusterHubFixture, ChatsForAUserOnAnotherNodeGoOnTheBusAndWaitWhenHeIsGone) {
    auto me = std::make_shared<FakePeer>();
    hub.connected(me);
    login(me);
    const std::int32_t myId = me->state.userId;
    const std::int32_t you = store.findByNumber("10002")->id;
    // After login the hub follows the user on the bus and publishes a presence flagged as a login.
    EXPECT_TRUE(link.followed.count(myId));
    ASSERT_FALSE(link.presences.empty());
    EXPECT_TRUE(link.presences.back().login);

    // The user is online on "there", so the chat is published as a record addressed to him and
    // nothing is stored.
    hub.clusterPresence(remote(you, "there", true));
    feed(me, chatPayload(myId, you, 1));
    ASSERT_EQ(link.records.size(), 1u);
    EXPECT_EQ(link.records[0].first, you);
    EXPECT_TRUE(store.offlineFor(you).empty());

    // Only the node that serves him says he has gone; then a chat waits in the store, once.
    hub.clusterPresence(remote(you, "elsewhere", false));
    feed(me, chatPayload(myId, you, 2));
    EXPECT_EQ(link.records.size(), 2u);
    hub.clusterPresence(remote(you, "there", false));
    feed(me, chatPayload(myId, you, 3));
    EXPECT_EQ(store.offlineFor(you).size(), 1u);
    // Word of it goes out, for a login elsewhere that this node has not heard of yet.
    ASSERT_EQ(link.records.size(), 3u);
    EXPECT_EQ(link.records[2].second.kind, ClusterRecord::Kind::Stored);
    // The Stored notice carries no payload; the receiving node reads the chat from the store.
    EXPECT_TRUE(link.records[2].second.payload.empty());
}

TEST_F(ClusterHubFixture, RecordsFromTheBusReachTheSessionOrWaitButNotForAUserWhoMovedOn) {
    auto me = std::make_shared<FakePeer>();
    hub.connected(me);
    login(me);
    const std::int32_t myId = me->state.userId;
    const std::int32_t you = store.findByNumber("10002")->id;
    // A Relay record for a user with a session here is delivered to that session as a chat.
    hub.clusterRecord(myId, ClusterRecord{ClusterRecord::Kind::Relay, you, chatPayload(you, myId, 1)});
    EXPECT_EQ(me->count(CMD_CHAT), 1u);
    // Kept by a node that had not heard of his login here yet: word of it brings it to him.
    store.storeOffline(myId, chatPayload(you, myId, 9));
    // A Stored notice makes the hub deliver what waits in the store, here message 9, which raises
    // the count to 2.
    hub.clusterRecord(myId, ClusterRecord{ClusterRecord::Kind::Stored, 0, {}});
    EXPECT_EQ(me->count(CMD_CHAT), 2u);

    // His login on another node ends his session here; records that still come are the other
    // node's to deliver, not this one's to keep.
    hub.clusterPresence(remote(myId, "there", true, true));
    EXPECT_FALSE(me->closedBecause.empty());
    hub.clusterRecord(myId, ClusterRecord{ClusterRecord::Kind::Relay, you, chatPayload(you, myId, 2)});
    EXPECT_EQ(me->count(CMD_CHAT), 2u);
    EXPECT_EQ(store.offlineFor(myId).size(), 1u) << "only the one never confirmed written";

    // Gone from there too: a chat, or a server message, waits; a notice does not.
    hub.clusterPresence(remote(myId, "there", false));
    hub.clusterRecord(myId, ClusterRecord{ClusterRecord::Kind::Relay, you, chatPayload(you, myId, 3)});
    hub.clusterRecord(myId, ClusterRecord{ClusterRecord::Kind::Notify, 0, {CMD_CONFIG_CHANGED}});
    EXPECT_EQ(store.offlineFor(myId).size(), 2u);  // the one written to the closed session, and this one
}
