// Two terminals of this process and quorlan-host on loopback: login, query, connection, data both
// ways, disconnection.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QLTerminal.h"
#include "host_process.h"

namespace {

// A DataPacket head with its names and data, as the caller builds it.
std::vector<std::uint8_t> makePacket(int type, const std::string& names, const std::string& data) {
    std::vector<std::uint8_t> b(sizeof(DataPacket) + names.size() + data.size());
    DataPacket head{};
    head.dataType = type;
    head.namesLength = static_cast<std::int32_t>(names.size());
    head.dataLength = static_cast<std::int32_t>(data.size());
    std::memcpy(b.data(), &head, sizeof head);
    std::memcpy(b.data() + sizeof head, names.data(), names.size());
    std::memcpy(b.data() + sizeof head + names.size(), data.data(), data.size());
    return b;
}

struct Received {
    int type = 0;
    std::string sender, names, data;
};

bool receive(UdpInstance* in, Received& out, double seconds = 20) {
    std::vector<std::uint8_t> buf(70000);
    return e2e::eventually(
        [&] {
            std::int32_t len = static_cast<std::int32_t>(buf.size());
            if (NVX_UDP_GetData(in, buf.data(), &len) != 0) return false;
            DataPacket head;
            std::memcpy(&head, buf.data(), sizeof head);
            out.type = head.dataType;
            out.sender = head.sender;
            const char* body = reinterpret_cast<const char*>(buf.data()) + sizeof head;
            out.names.assign(body, static_cast<std::size_t>(head.namesLength));
            out.data.assign(body + head.namesLength, static_cast<std::size_t>(head.dataLength));
            return true;
        },
        seconds);
}

class TerminalSession : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<e2e::Host>(std::vector<std::string>{"alice:secret-a", "bob:secret-b", "carol:secret-c"});
        alice = NVX_UDP_Init(0);
        bob = NVX_UDP_Init(0);
        ASSERT_NE(alice, nullptr);
        ASSERT_NE(bob, nullptr);
    }
    void TearDown() override {
        if (alice) {
            EXPECT_EQ(NVX_UDP_Destroy(alice), 0);
        }
        if (bob) {
            EXPECT_EQ(NVX_UDP_Destroy(bob), 0);
        }
    }
    void loginBoth() {
        ASSERT_EQ(NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", host->port(), "alice", "secret-a", 1, 0), 0);
        ASSERT_EQ(NVX_UDP_ConnectQuorlan(bob, "localhost", host->port(), "bob", "secret-b", 1, 0), 0);
    }
    std::unique_ptr<e2e::Host> host;
    UdpInstance* alice = nullptr;
    UdpInstance* bob = nullptr;
};

}  // namespace

TEST_F(TerminalSession, LoginQueryConnectExchangeAndDisconnect) {
    loginBoth();
    EXPECT_EQ(NVX_UDP_GetServerStatus(alice), 3);
    // A repeated login with the same arguments succeeds at once.
    EXPECT_EQ(NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", host->port(), "alice", "secret-a", 1, 0), 0);

    TerminalQuery q{};
    ASSERT_EQ(NVX_UDP_GetTerminalInfo(alice, "bob", &q, 0), 0);
    EXPECT_EQ(q.done, 1);
    EXPECT_STREQ(q.info.name, "bob");
    EXPECT_STREQ(q.info.publicAddress, "127.0.0.1");
    EXPECT_NE(q.info.publicPort, 0);
    EXPECT_EQ(NVX_UDP_GetTerminalInfo(alice, "nobody", &q, 0), -1);

    EXPECT_EQ(NVX_UDP_ConnectTerminal(alice, "alice"), 0);
    ASSERT_EQ(NVX_UDP_ConnectTerminal(alice, "bob"), 0);
    EXPECT_EQ(NVX_UDP_GetTerminalStatus(alice, "bob"), 3);
    ASSERT_TRUE(e2e::eventually([&] { return NVX_UDP_GetTerminalStatus(bob, "alice") == 3; }));
    TerminalInfo info{};
    EXPECT_EQ(NVX_UDP_GetConnectedTerminalInfo(alice, "bob", &info), 0);
    EXPECT_STREQ(info.name, "bob");

    // Small data as a channel packet, both ways.
    std::vector<std::uint8_t> work(65536);
    auto hello = makePacket(7, "bob", std::string(100, 'h'));
    ASSERT_EQ(NVX_UDP_SendData(alice, reinterpret_cast<DataPacket*>(hello.data()), work.data()), 0);
    Received got;
    ASSERT_TRUE(receive(bob, got));
    EXPECT_EQ(got.type, 7);
    EXPECT_EQ(got.sender, "alice");
    EXPECT_EQ(got.data, std::string(100, 'h'));

    // Large data to a list of names, and P2P data back.
    std::string big(1400, 0);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    auto list = makePacket(9, "bob\tcarol", big);
    ASSERT_EQ(NVX_UDP_SendData(alice, reinterpret_cast<DataPacket*>(list.data()), nullptr), 0);
    ASSERT_TRUE(receive(bob, got));
    EXPECT_EQ(got.type, 9);
    EXPECT_EQ(got.names, "bob\tcarol");
    EXPECT_EQ(got.data, big);

    auto back = makePacket(11, "alice", std::string(5000, 'b'));
    ASSERT_EQ(NVX_UDP_SendP2PData(bob, reinterpret_cast<DataPacket*>(back.data()), work.data()), 0);
    ASSERT_TRUE(receive(alice, got));
    EXPECT_EQ(got.type, 11);
    EXPECT_EQ(got.sender, "bob");
    EXPECT_EQ(got.data.size(), 5000u);

    // Bad packets are refused.
    auto empty = makePacket(1, "bob", "");
    EXPECT_EQ(NVX_UDP_SendData(alice, reinterpret_cast<DataPacket*>(empty.data()), nullptr), -1);
    auto manyNames = makePacket(1, std::string(40, 'x'), "d");
    EXPECT_EQ(NVX_UDP_SendP2PData(alice, reinterpret_cast<DataPacket*>(manyNames.data()), work.data()), -1);
    EXPECT_EQ(NVX_UDP_SendData(nullptr, reinterpret_cast<DataPacket*>(hello.data()), nullptr), -1);

    // Disconnection closes both sides at the next sweeps.
    EXPECT_EQ(NVX_UDP_DisConnectFromTerminal(alice, "bob"), 0);
    EXPECT_TRUE(e2e::eventually([&] { return NVX_UDP_GetTerminalStatus(alice, "bob") == 255; }));
    EXPECT_TRUE(e2e::eventually([&] { return NVX_UDP_GetTerminalStatus(bob, "alice") == 255; }));
}

// A caller waits for data instead of polling: the wait ends when a packet is queued, or after its
// time when none comes.
TEST_F(TerminalSession, WaitDataEndsWhenAPacketArrivesOrItsTimeRunsOut) {
    loginBoth();
    ASSERT_EQ(NVX_UDP_ConnectTerminal(alice, "bob"), 0);
    ASSERT_TRUE(e2e::eventually([&] { return NVX_UDP_GetTerminalStatus(bob, "alice") == 3; }));
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    EXPECT_EQ(NVX_UDP_WaitData(bob, 100), -3);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90)) << "nothing came: the whole time passes";

    std::vector<std::uint8_t> work(65536);
    auto hello = makePacket(7, "bob", "are you there");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the wait must be under way
        NVX_UDP_SendData(alice, reinterpret_cast<DataPacket*>(hello.data()), work.data());
    });
    start = Clock::now();
    EXPECT_EQ(NVX_UDP_WaitData(bob, 20000), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "the packet ends the wait";
    later.join();
    Received got;
    ASSERT_TRUE(receive(bob, got, 1));
    EXPECT_EQ(got.data, "are you there");
    EXPECT_EQ(NVX_UDP_WaitData(nullptr, 1), -1);
}

// A caller in NVX_UDP_WaitData reads the socket itself: two callers waiting at once both end,
// and once the callers stop waiting the library reads the socket again by itself.
TEST_F(TerminalSession, ConcurrentWaitersEndAndTheSocketIsReadWithoutWaiters) {
    loginBoth();
    ASSERT_EQ(NVX_UDP_ConnectTerminal(alice, "bob"), 0);
    ASSERT_TRUE(e2e::eventually([&] { return NVX_UDP_GetTerminalStatus(bob, "alice") == 3; }));
    std::vector<std::uint8_t> work(65536);
    auto one = makePacket(7, "bob", "one");
    std::atomic<int> ended{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (NVX_UDP_WaitData(bob, 20000) == 0) ++ended;
        });
    // Both waits must be under way before the packet comes; a wait that has not begun yet still
    // ends at once on the queued packet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(NVX_UDP_SendData(alice, reinterpret_cast<DataPacket*>(one.data()), work.data()), 0);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(ended, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    Received got;
    ASSERT_TRUE(receive(bob, got, 1));
    EXPECT_EQ(got.data, "one");

    // Nobody waits now: packets still arrive, in order.
    for (const char* text : {"two", "three"}) {
        auto p = makePacket(7, "bob", text);
        ASSERT_EQ(NVX_UDP_SendData(alice, reinterpret_cast<DataPacket*>(p.data()), work.data()), 0);
    }
    ASSERT_TRUE(receive(bob, got));
    EXPECT_EQ(got.data, "two");
    ASSERT_TRUE(receive(bob, got));
    EXPECT_EQ(got.data, "three");
}

TEST_F(TerminalSession, WrongPasswordIsRefusedAndUnknownCallsFailCleanly) {
    EXPECT_EQ(NVX_UDP_ConnectTerminal(alice, "bob"), -1);  // not logged in
    EXPECT_EQ(NVX_UDP_GetTerminalStatus(alice, "bob"), 255);
    TerminalQuery q{};
    EXPECT_EQ(NVX_UDP_ConnectServiceTerminal(alice, 10, &q), -1);
    EXPECT_EQ(NVX_UDP_ConnectQuorlan(alice, "", host->port(), "alice", "x", 1, 0), -1);
    EXPECT_EQ(NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", host->port(), "alice", "wrong", 1, 0), -2);
    EXPECT_NE(NVX_UDP_GetServerStatus(alice), 3);
    EXPECT_EQ(NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", host->port(), "alice", "secret-a", 1, 0), 0);
    // No service terminal is logged in; a kind other than 10 is refused at once.
    EXPECT_EQ(NVX_UDP_ConnectServiceTerminal(alice, 9, &q), -1);
    EXPECT_EQ(NVX_UDP_ConnectServiceTerminal(alice, 10, &q), -1);
}

TEST_F(TerminalSession, ServiceTerminalOfKindTenIsFoundAndConnected) {
    host.reset();
    host = std::make_unique<e2e::Host>(std::vector<std::string>{"alice:secret-a", "gateway:g:1:10"});
    ASSERT_EQ(NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", host->port(), "alice", "secret-a", 1, 0), 0);
    ASSERT_EQ(NVX_UDP_ConnectQuorlan(bob, "127.0.0.1", host->port(), "gateway", "g", 1, 0), 0);
    TerminalQuery q{};
    ASSERT_EQ(NVX_UDP_ConnectServiceTerminal(alice, 10, &q), 0);
    EXPECT_STREQ(q.info.name, "gateway");
    EXPECT_EQ(q.info.linkType, 10);
    EXPECT_EQ(NVX_UDP_GetTerminalStatus(alice, "gateway"), 3);
}

TEST_F(TerminalSession, RelayTerminalCarriesDataWithStatusFour) {
    host.reset();
    host = std::make_unique<e2e::Host>(std::vector<std::string>{"alice:secret-a", "bob:secret-b", "relay:r:2"});
    UdpInstance* relay = NVX_UDP_Init(0);
    ASSERT_NE(relay, nullptr);
    ASSERT_EQ(NVX_UDP_ConnectQuorlan(relay, "127.0.0.1", host->port(), "relay", "r", 2, 0), 0);
    loginBoth();

    ASSERT_EQ(NVX_UDP_ConnectTerminalByProxy(alice, "bob"), 0);
    EXPECT_EQ(NVX_UDP_GetTerminalStatus(alice, "bob"), 4);
    EXPECT_TRUE(e2e::eventually([&] { return NVX_UDP_GetTerminalStatus(bob, "alice") == 4; }));

    std::vector<std::uint8_t> work(65536);
    auto hello = makePacket(3, "bob", std::string(3000, 'r'));
    // Bob waits while the relayed packet comes: it is taken out of the relay record on another
    // thread than the one reading the socket, and must still end the wait.
    std::atomic<std::chrono::steady_clock::rep> sentAt{0};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the wait must be under way
        sentAt = std::chrono::steady_clock::now().time_since_epoch().count();
        NVX_UDP_SendData(alice, reinterpret_cast<DataPacket*>(hello.data()), work.data());
    });
    EXPECT_EQ(NVX_UDP_WaitData(bob, 20000), 0);
    const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
    later.join();
    // Not the next keep-alive (every 2 s) but the packet itself ends the wait.
    EXPECT_LT(std::chrono::steady_clock::duration(ended - sentAt), std::chrono::seconds(1))
        << "the relayed packet ends the wait";
    Received got;
    ASSERT_TRUE(receive(bob, got));
    EXPECT_EQ(got.sender, "alice");
    EXPECT_EQ(got.data, std::string(3000, 'r'));
    auto back = makePacket(4 + 1, "alice", "pong");
    ASSERT_EQ(NVX_UDP_SendData(bob, reinterpret_cast<DataPacket*>(back.data()), work.data()), 0);
    ASSERT_TRUE(receive(alice, got));
    EXPECT_EQ(got.data, "pong");
    EXPECT_EQ(NVX_UDP_Destroy(relay), 0);
}
