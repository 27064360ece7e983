// Sweeps and bad input with a terminal in another process: a peer that falls silent is closed and
// removed after the (test-shortened) silence; datagrams of junk leave a terminal working.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "QLTerminal.h"
#include "host_process.h"
#include "tests/support/ports.h"

namespace {

// Environment entry that shortens the silence after which a peer is given up to 4000 ms. It is
// handed to the host and peer processes, and the first test also sets it in this process with
// setenv.
constexpr char kSilence[] = "QLTERMINAL_TEST_SILENCE_MS=4000";

// Collects the lines the log mirrors (the mirror hands over its whole text after each new line).
struct Mirror {
    std::mutex lock;
    std::string lines;
    // The mirror passes its whole text on every change, so only the newest line is appended. A
    // trailing newline is dropped first, then the text after the last remaining newline is kept;
    // for example "a\nb\n" becomes "a\nb", rfind finds index 1 and "b\n" is appended. Text with no
    // newline is appended whole. The lock makes each append exclusive with contains().
    static void changed(void* self, const char* t, std::int32_t n) {
        auto* m = static_cast<Mirror*>(self);
        std::string text(t, static_cast<std::size_t>(n));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::lock_guard l(m->lock);
        m->lines += text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1) + "\n";
    }
    bool contains(const std::string& s) {
        std::lock_guard l(lock);
        return lines.find(s) != std::string::npos;
    }
};

// Starts a qlterminal-peer process that logs in to the host on loopback under the given name and
// password, with the shortened silence in its environment. echo adds --echo, which the junk test
// needs so that its data comes back.
std::unique_ptr<e2e::Process> startPeer(std::uint16_t hostPort, const std::string& name, const std::string& password,
                                        bool echo = false) {
    std::vector<std::string> argv = {e2e::programPath("qlterminal-peer"), "--host", "127.0.0.1", "--port",
                                     std::to_string(hostPort), "--name", name, "--password", password};
    if (echo) argv.push_back("--echo");
    return std::make_unique<e2e::Process>(argv, std::vector<std::string>{kSilence});
}

}  // namespace

TEST(TerminalSweeps, SilentPeerIsClosedAndRemoved) {
    // Set before NVX_UDP_Init so that the instance made in this process runs under the same
    // shortened silence as the host and peer.
    setenv("QLTERMINAL_TEST_SILENCE_MS", "4000", 1);
    e2e::Host host({"alice:a", "bob:b"}, {kSilence});
    // Static, so the object the library calls back into outlives the test body even if a callback
    // arrives late.
    static Mirror mirror;
    NVXDispEventControl control{&Mirror::changed, &mirror};
    NVX_UDP_SetDispEventControl(&control);
    UdpInstance* alice = NVX_UDP_Init(0);
    ASSERT_NE(alice, nullptr);
    ASSERT_EQ(NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", host.port(), "alice", "a", 1, 0), 0);

    auto bob = startPeer(host.port(), "bob", "b");
    ASSERT_EQ(bob->waitFor("login "), "login 0");
    EXPECT_EQ(bob->ask("connect alice", "connect ").substr(0, 11), "connect 0 3");
    // 3 is the status these tests treat as connected, both for the terminal and, further down, for
    // the service-host link.
    ASSERT_TRUE(e2e::eventually([&] { return NVX_UDP_GetTerminalStatus(alice, "bob") == 3; }));

    // Still connected after more than the silence: keep-alives keep the link.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(NVX_UDP_GetTerminalStatus(alice, "bob"), 3);

    // SIGSTOP freezes bob without closing his socket. He stops answering and sends no goodbye, so
    // only the silence timeout can end the link. 255 is the status read once the record is gone.
    bob->signal(SIGSTOP);
    EXPECT_TRUE(e2e::eventually([&] { return NVX_UDP_GetTerminalStatus(alice, "bob") == 255; }, 20));
    EXPECT_TRUE(e2e::eventually([&] { return mirror.contains("Clean User[bob]."); }, 5));
    EXPECT_TRUE(mirror.contains("Socket closed User[bob]"));
    // The service-host link itself stays up.
    EXPECT_EQ(NVX_UDP_GetServerStatus(alice), 3);
    // Resumed so that the peer process can be ended normally when its Process object is destroyed.
    bob->signal(SIGCONT);

    // The mirror is detached before Destroy, so closing the instance cannot call back into it.
    NVX_UDP_SetDispEventControl(nullptr);
    EXPECT_EQ(NVX_UDP_Destroy(alice), 0);
    // Unset so that later tests in this process run with the normal silence.
    unsetenv("QLTERMINAL_TEST_SILENCE_MS");
}

TEST(TerminalBadInput, JunkDatagramsLeaveTheTerminalWorking) {
    e2e::Host host({"alice:a", "bob:b"});
    // A known free port is used instead of Init(0) so that the junk below can be aimed at alice's
    // socket.
    const auto port = static_cast<std::uint16_t>(testsupport::freeUdpPort());
    UdpInstance* alice = NVX_UDP_Init(port);
    ASSERT_NE(alice, nullptr);
    ASSERT_EQ(NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", host.port(), "alice", "a", 1, 0), 0);
    auto bob = startPeer(host.port(), "bob", "b", true);
    ASSERT_EQ(bob->waitFor("login "), "login 0");
    ASSERT_EQ(NVX_UDP_ConnectTerminal(alice, "bob"), 0);
    // Junk to alice's port from a stranger: random bytes, truncated and oversized frame heads.
    const std::string status = bob->ask("status alice", "status ");
    ASSERT_EQ(status.substr(0, 9), "status 3 ");
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The fixed seed makes the 2000 junk datagrams the same on every run.
    std::mt19937 rng(7);
    to.sin_port = htons(port);
    {
        // Each datagram is 1 to 1500 random bytes. For i a multiple of 3 with more than 60 bytes,
        // the first two bytes are set to fixed values and the third alternates 0 and 1 (i = 0, 3,
        // 6, 9 gives 0, 1, 0, 1).
        for (int i = 0; i < 2000; ++i) {
            std::vector<std::uint8_t> junk(1 + rng() % 1500);
            for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
            if (i % 3 == 0 && junk.size() > 60) {
                junk[0] = 0x9F;
                junk[1] = 0x9E;
                junk[2] = static_cast<std::uint8_t>(i % 2);
            }
            sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
    close(fd);

    // A DataPacket head, then the 3-byte name list "bob", then 300 data bytes left at zero;
    // namesLength and dataLength must match these sizes.
    std::vector<std::uint8_t> p(sizeof(DataPacket) + 3 + 300);
    DataPacket head{};
    head.dataType = 5;
    head.namesLength = 3;
    head.dataLength = 300;
    std::memcpy(p.data(), &head, sizeof head);
    std::memcpy(p.data() + sizeof head, "bob", 3);
    // work is scratch space for SendData. buf is the receive buffer, and len goes in as its
    // capacity.
    std::vector<std::uint8_t> work(65536), buf(70000);
    ASSERT_EQ(NVX_UDP_SendData(alice, reinterpret_cast<DataPacket*>(p.data()), work.data()), 0);
    // Data coming back from the echoing peer after the flood shows that alice still both sends and
    // receives.
    bool echoed = e2e::eventually([&] {
        std::int32_t len = static_cast<std::int32_t>(buf.size());
        return NVX_UDP_GetData(alice, buf.data(), &len) == 0;
    });
    EXPECT_TRUE(echoed);
    EXPECT_EQ(NVX_UDP_GetServerStatus(alice), 3);
    EXPECT_EQ(NVX_UDP_Destroy(alice), 0);
}
