// A terminal's session with quorlan-host against forgery and loss, on loopback: a datagram forged
// with a terminal's address and a new connection id does not cut it off, and a terminal whose
// session is lost (the host restarted) logs in again by itself, until it logs off.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "QLTerminal.h"
#include "host_process.h"
#include "terminal/transport/packet_format.h"
#include "terminal/transport/session_records.h"

namespace {

constexpr int kSilenceMs = 6000;
constexpr char kSilence[] = "QLTERMINAL_TEST_SILENCE_MS=6000";

// Sends one UDP datagram to 127.0.0.1:to that claims to come from 127.0.0.1:from (a raw socket:
// the test needs root, as an attacker on the path would have).
bool sendForged(std::uint16_t from, std::uint16_t to, const std::vector<std::uint8_t>& data) {
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0) return false;
    std::vector<std::uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + data.size());
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<std::uint16_t>(packet.size()));
    ip->saddr = htonl(INADDR_LOOPBACK);
    ip->daddr = htonl(INADDR_LOOPBACK);
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    udp->source = htons(from);
    udp->dest = htons(to);
    udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + data.size()));
    udp->check = 0;  // none
    std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), data.data(), data.size());
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent = sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) ==
                      static_cast<ssize_t>(packet.size());
    close(fd);
    return sent;
}

// The begin of a new login of `name` under a connection id of the attacker's choosing.
std::vector<std::uint8_t> forgedBegin(const std::string& name, const std::string& connectionId) {
    std::uint32_t sequence = 0;
    const qlterminal::Key16 zero{};
    qlterminal::Bytes m = qlterminal::BuildMessage(sequence, qlterminal::COMMAND_CONNECT_BEGIN,
                                                   qlterminal::NamePayload(name, connectionId), zero.data());
    qlterminal::SetConnectionId(m.data(), connectionId);
    return qlterminal::BuildLongFrames(m, 8142, 1).front();
}

// Where the host sees a terminal, as another terminal learns it.
std::uint16_t portOf(UdpInstance* asker, const char* name) {
    TerminalQuery q{};
    return NVX_UDP_GetTerminalInfo(asker, name, &q, 0) == 0 ? q.info.publicPort : 0;
}

class HostSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "forging a source address needs root";
        setenv("QLTERMINAL_TEST_SILENCE_MS", "6000", 1);
        host = std::make_unique<e2e::Host>(std::vector<std::string>{"alice:secret-a", "bob:secret-b"},
                                           std::vector<std::string>{kSilence});
        alice = NVX_UDP_Init(0);
        bob = NVX_UDP_Init(0);
        ASSERT_NE(alice, nullptr);
        ASSERT_NE(bob, nullptr);
        ASSERT_EQ(NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", host->port(), "alice", "secret-a", 1, 0), 0);
        ASSERT_EQ(NVX_UDP_ConnectQuorlan(bob, "127.0.0.1", host->port(), "bob", "secret-b", 1, 0), 0);
    }
    void TearDown() override {
        if (alice) {
            EXPECT_EQ(NVX_UDP_Destroy(alice), 0);
        }
        if (bob) {
            EXPECT_EQ(NVX_UDP_Destroy(bob), 0);
        }
    }
    std::unique_ptr<e2e::Host> host;
    UdpInstance* alice = nullptr;
    UdpInstance* bob = nullptr;
};

}  // namespace

TEST_F(HostSession, AForgedNewLoginFromATerminalsAddressDoesNotCutItOff) {
    const std::uint16_t alicePort = portOf(bob, "alice");
    ASSERT_NE(alicePort, 0);
    ASSERT_TRUE(sendForged(alicePort, host->port(), forgedBegin("alice", "0123456789abcdef")));
    // Handled before bob's query, which comes after it on the same host socket.
    EXPECT_EQ(portOf(bob, "alice"), alicePort);
    // Still there after the forged login's time has run out and alice's keep-alives went on.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs + 4000));
    EXPECT_EQ(NVX_UDP_GetServerStatus(alice), 3);
    EXPECT_EQ(portOf(bob, "alice"), alicePort);
}

TEST_F(HostSession, ATerminalWhoseHostRestartedLogsInAgainByItselfUntilItLogsOff) {
    const std::uint16_t port = host->port();
    host.reset();
    host = std::make_unique<e2e::Host>(std::vector<std::string>{"alice:secret-a", "bob:secret-b"},
                                       std::vector<std::string>{kSilence}, std::vector<std::string>{}, port);
    // The new host knows nobody: both terminals find their session gone and log in again.
    ASSERT_TRUE(e2e::eventually([&] {
        return NVX_UDP_GetServerStatus(alice) == 3 && NVX_UDP_GetServerStatus(bob) == 3 && portOf(bob, "alice") != 0;
    }, 60));
    // A terminal that logs off stays off.
    EXPECT_EQ(NVX_UDP_DisConnectFromQuorlan(alice), 0);
    ASSERT_TRUE(e2e::eventually([&] { return NVX_UDP_GetServerStatus(alice) == 255; }, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs + 4000));
    EXPECT_EQ(NVX_UDP_GetServerStatus(alice), 255);
}
