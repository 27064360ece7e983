// Two lumafon-server nodes on one PostgreSQL store and one NATS server, all real processes on
// loopback: one user base served as if by one server, and a NATS outage in the middle.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <map>

#include "platform/gbk.h"
#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/friend_records.h"
#include "protocol/peer_records.h"
#include "tests/services/lumafon-server/offline_store.h"
#include "tests/services/lumafon-server/relay_payloads.h"
#include "tests/support/files.h"
#include "tests/support/lumafon_server.h"
#include "tests/support/nats_server.h"
#include "tests/support/postgres_server.h"
#include "tests/support/wait.h"
#include "tests/support/wire_client.h"

using namespace lumafon::test;
using namespace orvane;
namespace gbk = platform::gbk;

namespace {

const std::string kPassword = "123456";

Payload chat(std::int32_t from, std::int32_t to, std::uint32_t messageId) {
    return ChatPayload(from, to, messageId, "message " + std::to_string(messageId));
}

std::function<bool(const Payload&)> chatWithId(std::uint32_t id) {
    return [id](const Payload& p) {
        auto m = DecodePayload<ChatMessageRecord>(p);
        return m && m->messageId == id;
    };
}

std::function<bool(const Payload&)> stateOf(std::int32_t userId, const std::string& presence) {
    return [=](const Payload& p) { return UserIdOf(p) == userId && PresenceOf(p) == presence; };
}

// True when `userId` shows with `presence` to a client: in its login lists or in a later change.
bool sees(WireClient& c, const LoginOutcome& login, std::int32_t userId, const std::string& presence) {
    for (const auto& u : login.users)
        if (u.record.userId == userId && gbk::toUtf8(u.record.presence) == presence) return true;
    return bool(c.waitFor(CMD_STATE, 10s, stateOf(userId, presence)));
}

// Sends a UDP registration for `userId` to a node from 127.0.0.1 and returns the answer, if any.
std::optional<UdpRegister> registerUdp(std::uint16_t port, std::int32_t userId) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    UdpRegister reg;
    reg.userId = userId;
    reg.local = {"192.168.1.20", 4000};
    auto frame = BuildFrame(EncodePayload(CMD_UDP_REGISTER, reg));
    ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::optional<UdpRegister> answer;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1500) > 0) {
        std::uint8_t buf[8192];
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 11 && CheckFrame(buf, n))
            answer = DecodeData<UdpRegister>(std::span<const std::uint8_t>(buf + 9, static_cast<std::size_t>(n) - 11));
    }
    ::close(fd);
    return answer;
}

// One server node with its output read line by line.
struct Node {
    testsupport::ChildProcess process;
    std::uint16_t port = 0;
};

class Cluster : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = testsupport::PostgresServer::unavailable()) GTEST_SKIP() << *why;
        if (auto why = testsupport::NatsServer::unavailable()) GTEST_SKIP() << *why;
        nats = std::make_unique<testsupport::NatsServer>();
        store = testsupport::SharedPostgres().createDatabase();
    }

    void TearDown() override {
        if (HasFailure())
            for (auto& [name, node] : nodes) std::cerr << "--- node " << name << ":\n" << node.process.output() << '\n';
    }

    // Node `name` of the deployment; the first one seeds the demo organisation.
    Node& start(const std::string& name, std::vector<std::string> extra = {}) {
        auto& node = nodes[name];
        std::vector<std::string> args = {"--store", store, "--key-file", (dir / "server.key").string(), "--cluster",
                                         nats->url(), "--port", "0", "--bind", "127.0.0.1", "--config",
                                         dir.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const int port = testsupport::startLumafonServer(
            node.process, args, dir / (name + ".port"),
            testsupport::ChildOptions().mergeErrors().readLines().stopAfter(std::chrono::seconds(10)));
        if (port <= 0) throw std::runtime_error("node " + name + " did not start: " + node.process.output());
        node.port = static_cast<std::uint16_t>(port);
        return node;
    }

    // Waits for a line of a node's log that holds `text`.
    bool logs(const std::string& name, const std::string& text) {
        return bool(nodes[name].process.waitAnyLine(testsupport::containsAll({text}), std::chrono::seconds(20)));
    }

    testsupport::TempDir dir{"lumafon-cluster"};
    std::unique_ptr<testsupport::NatsServer> nats;
    std::string store;
    std::map<std::string, Node> nodes;
};

}  // namespace

TEST_F(Cluster, TwoNodesServeOneUserBaseAsIfTheyWereOneServer) {
    const auto portA = start("A", {"--demo"}).port;
    const auto portB = start("B").port;

    // Presence seen on both nodes.
    WireClient a(portA), b(portB);
    auto aLogin = a.login("10001", kPassword);
    ASSERT_TRUE(aLogin.accepted) << aLogin.reason;
    auto bLogin = b.login("10002", kPassword, "忙碌");
    ASSERT_TRUE(bLogin.accepted) << bLogin.reason;
    EXPECT_TRUE(sees(a, aLogin, b.userId(), "忙碌"));
    EXPECT_TRUE(sees(b, bLogin, a.userId(), "联机"));

    // Chat both ways, unchanged, with the receipt back to the sender.
    const Payload toB = chat(a.userId(), b.userId(), 1);
    a.send(toB);
    auto got = b.waitFor(CMD_CHAT, 10s, chatWithId(1));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, toB);
    b.sendRecord(CMD_CHAT_RECEIPT, ChatReceipt{a.userId(), b.userId(), 8, 1, RECORD_END_MARK});
    EXPECT_TRUE(a.waitFor(CMD_CHAT_RECEIPT));
    b.send(chat(b.userId(), a.userId(), 2));
    EXPECT_TRUE(a.waitFor(CMD_CHAT, 10s, chatWithId(2)));

    // A friend request and its acceptance across the nodes.
    WireClient inviter(portA), invited(portB);
    ASSERT_TRUE(inviter.login("10010", kPassword).accepted);
    ASSERT_TRUE(invited.login("10005", kPassword).accepted);
    inviter.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Invite, "10010", "10005", "", gbk::fromUtf8("你好")});
    auto invitation = invited.waitFor(CMD_CHAT);
    ASSERT_TRUE(invitation);
    EXPECT_EQ(FriendNotice::fromChatRecord(*DecodePayload<ChatMessageRecord>(*invitation))->kind,
              FriendNoticeKind::Invitation);
    invited.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Accept, "10005", "10010", "", ""});
    auto accepted = inviter.waitFor(CMD_CHAT);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(FriendNotice::fromChatRecord(*DecodePayload<ChatMessageRecord>(*accepted))->kind,
              FriendNoticeKind::Accepted);
    auto added = inviter.waitFor(CMD_USER_LIST);
    ASSERT_TRUE(added);
    EXPECT_EQ(DecodePayload<UserListEntry>(*added)->record.userNumber, "10005");
    EXPECT_EQ(gbk::toUtf8(DecodePayload<UserListEntry>(*added)->record.presence), "联机") << "seen online across nodes";

    // An offline message sent through A reaches its receiver at his login on B, once.
    std::int32_t offlineId = 0;
    {
        WireClient once(portB);
        ASSERT_TRUE(once.login("10004", kPassword).accepted);
        offlineId = once.userId();
    }
    ASSERT_TRUE(a.waitFor(CMD_STATE, 10s, stateOf(offlineId, "断开")));
    a.send(chat(a.userId(), offlineId, 3));
    a.send({CMD_KEEPALIVE});
    ASSERT_TRUE(a.waitFor(CMD_KEEPALIVE));
    {
        WireClient later(portB);
        ASSERT_TRUE(later.login("10004", kPassword).accepted);
        EXPECT_TRUE(later.waitFor(CMD_CHAT, 10s, chatWithId(3)));
        EXPECT_TRUE(later.nothingFor(CMD_CHAT, 1s)) << "delivered twice";
        // Delivered on a connection that stayed up, it leaves the store.
        auto opened = lumafon::server::OpenStore(store, lumafon::server::PasswordVault::open(dir / "server.key"));
        EXPECT_TRUE(testsupport::waitUntil([&] { return opened->offlineFor(offlineId).empty(); }, 20s));
    }

    // The same user logging in on B ends his session on A, and nobody sees him disconnected.
    WireClient again(portB);
    ASSERT_TRUE(again.login("10001", kPassword).accepted);
    EXPECT_TRUE(a.closedWithin(10s));
    EXPECT_TRUE(b.nothingFor(CMD_STATE, 500ms, stateOf(aLogin.own.userId, "断开")));
    // Chats for him now reach the new session on B.
    b.send(chat(b.userId(), again.userId(), 4));
    EXPECT_TRUE(again.waitFor(CMD_CHAT, 10s, chatWithId(4)));
}

TEST_F(Cluster, NatsStoppedAndRestartedMidWayLosesNoStoredMessage) {
    const auto portA = start("A", {"--demo"}).port;
    const auto portB = start("B").port;
    WireClient a1(portA), a2(portA), b1(portB);
    auto a1Login = a1.login("10001", kPassword);
    ASSERT_TRUE(a1Login.accepted);
    ASSERT_TRUE(a2.login("10002", kPassword).accepted);
    auto b1Login = b1.login("10003", kPassword);
    ASSERT_TRUE(b1Login.accepted);
    ASSERT_TRUE(sees(a1, a1Login, b1.userId(), "联机"));
    a1.send(chat(a1.userId(), b1.userId(), 1));
    ASSERT_TRUE(b1.waitFor(CMD_CHAT, 10s, chatWithId(1)));

    nats->stop();
    ASSERT_TRUE(logs("A", "lost the NATS connection"));
    ASSERT_TRUE(logs("B", "lost the NATS connection"));
    // Each node goes on serving its own users; the other node's users show as disconnected.
    a1.send(chat(a1.userId(), a2.userId(), 2));
    EXPECT_TRUE(a2.waitFor(CMD_CHAT, 10s, chatWithId(2)));
    EXPECT_TRUE(a1.waitFor(CMD_STATE, 10s, stateOf(b1.userId(), "断开")));
    // Sent across meanwhile: kept in the store.
    a1.send(chat(a1.userId(), b1.userId(), 3));
    a1.send({CMD_KEEPALIVE});
    ASSERT_TRUE(a1.waitFor(CMD_KEEPALIVE));

    nats->start();
    ASSERT_TRUE(nats->running());
    ASSERT_TRUE(logs("A", "catching up"));
    ASSERT_TRUE(logs("B", "catching up"));
    // What waited is handed over, and chat across the nodes resumes both ways.
    EXPECT_TRUE(b1.waitFor(CMD_CHAT, 10s, chatWithId(3)));
    EXPECT_TRUE(a1.waitFor(CMD_STATE, 10s, stateOf(b1.userId(), "联机")));
    a1.send(chat(a1.userId(), b1.userId(), 4));
    EXPECT_TRUE(b1.waitFor(CMD_CHAT, 10s, chatWithId(4)));
    b1.send(chat(b1.userId(), a1.userId(), 5));
    EXPECT_TRUE(a1.waitFor(CMD_CHAT, 10s, chatWithId(5)));
    EXPECT_TRUE(nodes["A"].process.running());
    EXPECT_TRUE(nodes["B"].process.running());
}

TEST_F(Cluster, EachNodeAnswersTheUdpRegistrationOfItsOwnSessions) {
    const auto portA = start("A", {"--demo"}).port;
    const auto portB = start("B").port;
    WireClient a(portA), b(portB);
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    ASSERT_TRUE(b.login("10002", kPassword).accepted);
    ASSERT_TRUE(a.waitFor(CMD_STATE, 10s, stateOf(b.userId(), "联机")));
    // The node that holds the session answers; the other one stays silent, so the load balancer
    // must send a client's datagrams to the node of its TCP connection.
    auto answer = registerUdp(portA, a.userId());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->publicEndpoint.ip, "127.0.0.1");
    EXPECT_TRUE(registerUdp(portB, b.userId()));
    EXPECT_FALSE(registerUdp(portB, a.userId()));
}

TEST_F(Cluster, ANodeThatDiesIsTakenForGoneAndMessagesForItsUsersWait) {
    const auto portA = start("A", {"--demo"}).port;
    const auto portB = start("B").port;
    WireClient a(portA);
    auto aLogin = a.login("10001", kPassword);
    ASSERT_TRUE(aLogin.accepted);
    std::int32_t bId = 0;
    {
        WireClient b(portB);
        ASSERT_TRUE(b.login("10002", kPassword).accepted);
        bId = b.userId();
        ASSERT_TRUE(sees(a, aLogin, bId, "联机"));
        // B dies without a word to anyone.
        nodes["B"].process.signal(SIGKILL);
        ASSERT_NE(nodes["B"].process.wait(10s), -1);
    }
    // Its heartbeats stop: on A its user is disconnected, and a chat for him waits in the store.
    EXPECT_TRUE(a.waitFor(CMD_STATE, 20s, stateOf(bId, "断开")));
    EXPECT_TRUE(logs("A", "silent"));
    a.send(chat(a.userId(), bId, 7));
    a.send({CMD_KEEPALIVE});
    ASSERT_TRUE(a.waitFor(CMD_KEEPALIVE));

    const auto portC = start("C").port;
    WireClient b(portC);
    ASSERT_TRUE(b.login("10002", kPassword).accepted);
    EXPECT_TRUE(b.waitFor(CMD_CHAT, 10s, chatWithId(7)));
    EXPECT_TRUE(a.waitFor(CMD_STATE, 10s, stateOf(bId, "联机")));
}

TEST_F(Cluster, AFileTransferAcrossNodesCarriesItsAnswerBlocksAndAcknowledgements) {
    const auto portA = start("A", {"--demo"}).port;
    const auto portB = start("B").port;
    WireClient a(portA), b(portB);
    auto aLogin = a.login("10001", kPassword);
    ASSERT_TRUE(aLogin.accepted);
    ASSERT_TRUE(b.login("10002", kPassword).accepted);
    ASSERT_TRUE(sees(a, aLogin, b.userId(), "联机"));
    // The offer names its sender; what follows names none and passes only inside the transfer,
    // which each node has seen go by.
    const RelayCase offer{CMD_FILE_OFFER, 341, 1, 5, 42, "a-to-b"};
    const RelayCase answer{CMD_FILE_ANSWER, 127, 1, -1, 6, "a-to-b"};
    const RelayCase block{CMD_FILE_DATA, 1406, 1, -1, 5, "a-to-b"};
    const RelayCase ack{CMD_FILE_ACK, 106, 1, -1, 5, "a-to-b"};
    const RelayCase stranger{CMD_FILE_DATA, 1406, 1, -1, 5, "never-offered"};
    a.send(relayPayload(offer, b.userId(), a.userId()));
    ASSERT_TRUE(b.waitFor(CMD_FILE_OFFER));
    b.send(relayPayload(answer, a.userId(), 0));
    ASSERT_TRUE(a.waitFor(CMD_FILE_ANSWER));
    a.send(relayPayload(stranger, b.userId(), 0));
    const Payload data = relayPayload(block, b.userId(), 0);
    a.send(data);
    auto got = b.waitFor(CMD_FILE_DATA);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, data) << "a block of a transfer never offered went across";
    b.send(relayPayload(ack, a.userId(), 0));
    EXPECT_TRUE(a.waitFor(CMD_FILE_ACK));
}
