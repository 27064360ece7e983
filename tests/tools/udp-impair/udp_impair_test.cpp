// udp-impair as the transport's tests use it: a real process between a client socket and a UDP echo
// server on loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Declared so that posix_spawn can give the relay this test process's own environment.
extern char** environ;

namespace {

using namespace std::chrono;

// Binds to loopback with port 0, so the kernel picks a free port; portOf reads that port back
// afterwards.
int udpSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Reads one byte at a time so that nothing past the newline is taken from the pipe, which leaves
// later lines for upstream(). Each poll waits at most 100 ms, so the deadline is checked again
// often. If the deadline passes or the pipe ends, it returns whatever partial text arrived; an
// empty result means no line came.
std::string readLine(int fd, milliseconds timeout) {
    std::string line;
    const auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line;
}

// Echoes every datagram back and records the sequence numbers and source ports it saw.
class EchoServer {
public:
    // Members are initialised in declaration order and thread_ is declared last, so run() starts
    // only after fd_, the lock and both containers exist.
    EchoServer() : fd_(udpSocket()), thread_([this] { run(); }) {}
    // run() notices stop_ within one 50 ms poll slice. The socket is closed only after join, so
    // the thread never reads a closed descriptor.
    ~EchoServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return portOf(fd_); }
    // Returns copies under the lock, so a test can look at them while the thread keeps appending.
    std::vector<uint32_t> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::set<uint16_t> sources() {
        std::lock_guard lock(mutex_);
        return sources_;
    }

private:
    void run() {
        char buf[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
            // A datagram shorter than four bytes has no sequence number, so it is neither recorded
            // nor echoed.
            if (got < 4) continue;
            uint32_t seq;
            // The number stays in host byte order, the same order roundTrip used when it wrote it.
            std::memcpy(&seq, buf, 4);
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seq);
                // The source port is the relay's upstream socket, so the tests can count how many
                // upstream sockets the relay opened.
                sources_.insert(ntohs(from.sin_port));
            }
            // The echo goes back to the sending address, the relay's upstream socket, which
            // carries it down to the client.
            sendto(fd_, buf, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<uint32_t> seen_;
    std::set<uint16_t> sources_;
    std::thread thread_;
};

// Runs the udp-impair binary with its stdout and stderr on pipes. The "listening" and "upstream"
// lines come on stdout; the counters come on stderr and are read by stop().
class Impair {
public:
    explicit Impair(std::vector<std::string> args) {
        int out[2], err[2];
        // Both pipes are close-on-exec. dup2 clears that flag on descriptors 1 and 2 in the child,
        // so only those two reach the relay.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // argv[0] is the binary's path. The char pointers point into args, which lives until
        // posix_spawn has returned.
        args.insert(args.begin(), UDP_IMPAIR_PATH);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, UDP_IMPAIR_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write ends, so a read gets end-of-file once the relay exits.
        // Without this, the read loop in stop() on err_ would never end.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        // Waits up to 30 s for a line starting "listening "; the port is the number after its last
        // space. If the relay exits first, as it does on a bad command line, readLine returns at
        // end-of-file and port_ stays 0.
        const std::string line = readLine(out_, seconds(30));
        if (line.rfind("listening ", 0) == 0) port_ = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
    }
    // If the test neither stopped nor waited for the relay, it is terminated and reaped here.
    ~Impair() {
        if (pid_ > 0) stop();
        close(out_);
        close(err_);
    }
    uint16_t port() const { return port_; }
    // The port of the "upstream ADDR PORT" line (--upstream-port), 0 when none comes; read once.
    uint16_t upstream() {
        // Lines that don't start with "upstream " are skipped and lost to later reads. An empty
        // line, end-of-file or 10 s with no newline ends the search.
        for (std::string line; !(line = readLine(out_, seconds(10))).empty();)
            if (line.rfind("upstream ", 0) == 0) return static_cast<uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
        return 0;
    }
    // Ends the relay and returns its exit code and counters ("up: received=..." lines).
    int stop(std::string* report = nullptr) {
        // The counters are read only after waitpid, when the child's end of the pipe is closed, so
        // the read loop ends at end-of-file and does not block.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(err_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        if (report) *report = text;
        // The result is -1 when the relay died from a signal instead of exiting, for instance if
        // it does not handle SIGTERM.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // For relays that end on their own, such as after a bad command line; no signal is sent.
    int waitExit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    uint16_t port_ = 0;
};

std::vector<std::string> relayArgs(const EchoServer& echo, std::vector<std::string> more) {
    std::vector<std::string> args{"--target", "127.0.0.1:" + std::to_string(echo.port())};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Sends `count` numbered datagrams through the relay and collects the echoed numbers until the
// expected number arrived or nothing came for `quiet`.
std::vector<uint32_t> roundTrip(uint16_t relayPort, uint32_t count, size_t expected, milliseconds quiet = milliseconds(1500)) {
    const int fd = udpSocket();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(relayPort);
    // Each datagram is 100 bytes. The first four hold the sequence number and the rest are zero.
    for (uint32_t i = 0; i < count; ++i) {
        char buf[100] = {};
        std::memcpy(buf, &i, 4);
        sendto(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Pauses after numbers 49, 99, 149 and so on, so 200 datagrams leave in four bursts of 50.
        if (i % 50 == 49) std::this_thread::sleep_for(milliseconds(2));  // keep the burst gentle
    }
    std::vector<uint32_t> got;
    // Stops at `expected` datagrams or after `quiet` with nothing arriving. Duplicates count too,
    // so `expected` can be larger than `count`.
    while (got.size() < expected) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
        char buf[2048];
        if (recv(fd, buf, sizeof buf, 0) >= 4) {
            uint32_t seq;
            std::memcpy(&seq, buf, 4);
            got.push_back(seq);
        }
    }
    close(fd);
    return got;
}

std::vector<uint32_t> iota(uint32_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

// With no options the relay must pass all 200 in order, and the counters of both directions must
// show 200 received, 200 forwarded, 0 dropped.
TEST(UdpImpair, CleanRelayForwardsEverythingInOrderAndCounts) {
    EchoServer echo;
    Impair relay(relayArgs(echo, {}));
    ASSERT_NE(relay.port(), 0);
    EXPECT_EQ(roundTrip(relay.port(), 200, 200), iota(200));
    std::string report;
    EXPECT_EQ(relay.stop(&report), 0);
    EXPECT_NE(report.find("up: received=200 forwarded=200 dropped=0"), std::string::npos) << report;
    EXPECT_NE(report.find("down: received=200 forwarded=200 dropped=0"), std::string::npos) << report;
}

TEST(UdpImpair, LossIsPerDirectionAndRepeatsWithTheSameSeed) {
    EchoServer echo;
    {
        // Up-loss 1 drops everything on the way up, so neither the echo server nor the client sees
        // anything.
        Impair relay(relayArgs(echo, {"--up-loss", "1"}));
        EXPECT_TRUE(roundTrip(relay.port(), 20, 20, milliseconds(500)).empty());
        EXPECT_TRUE(echo.seen().empty());
    }
    std::vector<uint32_t> runs[2];
    for (auto& run : runs) {
        Impair relay(relayArgs(echo, {"--down-loss", "0.5", "--seed", "7"}));
        // Down-loss 0.5 applied to 200 datagrams keeps about 100. The bounds of 60 to 140 leave
        // room for chance, and seed 7 must repeat exactly the same losses in both runs.
        run = roundTrip(relay.port(), 200, 200, milliseconds(800));
    }
    // 400 is two runs of 200; the up-loss relay let nothing through to the echo server.
    EXPECT_EQ(echo.seen().size(), 400u) << "nothing is lost on the way up";
    EXPECT_GT(runs[0].size(), 60u);
    EXPECT_LT(runs[0].size(), 140u);
    EXPECT_EQ(runs[0], runs[1]) << "same seed, same losses";
}

TEST(UdpImpair, DuplicatesAndReordersWithoutLosing) {
    EchoServer echo;
    {
        // Up-dup 1 sends every datagram twice and the echo server answers both, so 50 sent gives
        // 100 back, each number exactly twice.
        Impair relay(relayArgs(echo, {"--up-dup", "1"}));
        auto got = roundTrip(relay.port(), 50, 100);
        EXPECT_EQ(got.size(), 100u);
        std::map<uint32_t, int> times;
        for (uint32_t s : got) ++times[s];
        for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(times[i], 2) << i;
    }
    Impair relay(relayArgs(echo, {"--down-reorder", "0.3", "--seed", "3"}));
    auto got = roundTrip(relay.port(), 200, 200);
    EXPECT_NE(got, iota(200)) << "some datagrams come late";
    // Sorting removes the order, so the comparison checks only that nothing was lost or
    // duplicated.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, iota(200)) << "but all of them come";
    std::string report;
    relay.stop(&report);
    EXPECT_NE(report.find("down: received=200 forwarded=200 dropped=0 duplicated=0 reordered="), std::string::npos)
        << report;
}

TEST(UdpImpair, DelayHoldsEveryDatagram) {
    EchoServer echo;
    Impair relay(relayArgs(echo, {"--down-delay", "150"}));
    const auto start = steady_clock::now();
    EXPECT_EQ(roundTrip(relay.port(), 1, 1, seconds(10)).size(), 1u);
    // Timed from before the send, so the 150 ms hold on the way down must fall inside the
    // interval.
    EXPECT_GE(steady_clock::now() - start, milliseconds(150));
}

TEST(UdpImpair, DropByteFiltersOneKindOfDatagramInOneDirection) {
    EchoServer echo;
    // Byte 0 is the low byte of the sequence number: datagrams 3 and 7 go up but are not echoed.
    Impair relay(relayArgs(echo, {"--up-drop-byte", "0=7", "--down-drop-byte", "0=3"}));
    // Ten are sent: 7 is dropped going up and 3 is dropped coming down, so 8 come back.
    auto got = roundTrip(relay.port(), 10, 8);
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 8, 9}));
    EXPECT_EQ(echo.seen().size(), 9u) << "only 7 is dropped on the way up";
    std::string report;
    relay.stop(&report);
    EXPECT_NE(report.find("up: received=10 forwarded=9 dropped=1"), std::string::npos) << report;
    EXPECT_NE(report.find("down: received=9 forwarded=8 dropped=1"), std::string::npos) << report;
}

TEST(UdpImpair, EachClientGetsItsOwnUpstreamPort) {
    EchoServer echo;
    Impair relay(relayArgs(echo, {}));
    // Each roundTrip opens a fresh socket with a new port. The relay must give each client its own
    // upstream socket, so the echo server sees two source ports.
    EXPECT_EQ(roundTrip(relay.port(), 3, 3).size(), 3u);
    EXPECT_EQ(roundTrip(relay.port(), 3, 3).size(), 3u);
    EXPECT_EQ(echo.sources().size(), 2u);
}

TEST(UdpImpair, TheFirstClientsUpstreamPortCanBeMadeAhead) {
    EchoServer echo;
    // With this option the relay prints an "upstream" line before any client arrives. The first
    // client's traffic must then come from that port.
    Impair relay(relayArgs(echo, {"--upstream-port", "0"}));
    const uint16_t upstream = relay.upstream();
    ASSERT_NE(upstream, 0);
    EXPECT_EQ(roundTrip(relay.port(), 3, 3).size(), 3u);
    EXPECT_EQ(roundTrip(relay.port(), 3, 3).size(), 3u);
    EXPECT_EQ(echo.sources().size(), 2u);
    EXPECT_EQ(echo.sources().count(upstream), 1u) << "the first client comes from the port made ahead";
}

TEST(UdpImpair, BadCommandLinesExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--target", "nowhere"},
        {"--target", "127.0.0.1:9", "--loss", "1.5"},
        {"--target", "127.0.0.1:9", "--colour", "red"},
        {"--target", "127.0.0.1:9", "--drop-byte", "8"},
        {"--target", "127.0.0.1:9", "--up-drop-byte", "8=256"},
    };
    for (const auto& args : cases) {
        // Each case must exit with 2 before printing "listening". The constructor's readLine
        // returns at end-of-file, so it does not wait the full 30 s.
        Impair relay(args);
        EXPECT_EQ(relay.waitExit(), 2);
    }
}


// A bottleneck of 20,000 bytes/s behind a queue of 1,000 bytes: of a burst of 100-byte datagrams
// about ten fit, the rest overflow, and those that pass leave 5 ms apart, in order.
TEST(UdpImpair, BottleneckPacesDatagramsAndDropsWhatOverflowsItsQueue) {
    EchoServer echo;
    Impair relay(relayArgs(echo, {"--up-rate", "20000", "--up-queue", "1000"}));
    const int fd = udpSocket();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(relay.port());
    // All 100 datagrams are sent at once, with no pauses, so the 1,000-byte queue overflows.
    for (uint32_t i = 0; i < 100; ++i) {
        char buf[100] = {};
        std::memcpy(buf, &i, 4);
        sendto(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::vector<uint32_t> got;
    std::vector<steady_clock::time_point> at;
    // Collects until 500 ms pass with nothing, stamping each arrival so the spacing can be
    // checked.
    for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 500) > 0;) {
        char buf[2048];
        if (recv(fd, buf, sizeof buf, 0) < 4) continue;
        uint32_t seq;
        std::memcpy(&seq, buf, 4);
        got.push_back(seq);
        at.push_back(steady_clock::now());
    }
    close(fd);
    ASSERT_GE(got.size(), 10u);
    EXPECT_LE(got.size(), 20u) << "the queue holds ten, a few more fit as it drains";
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    // Allows 80% of the nominal 5 ms per gap. For example, 12 arrivals give 11 gaps and need at
    // least 5*11*8/10 = 44 ms.
    EXPECT_GE(at.back() - at.front(), milliseconds(5 * (got.size() - 1) * 8 / 10)) << "5 ms per datagram";
    std::string report;
    relay.stop(&report);
    // The way down has no impairment, so forwarded equals what arrived. Overflow is counted apart
    // from dropped, and it covers every datagram that didn't come back.
    const std::string expected = "up: received=100 forwarded=" + std::to_string(got.size()) + " dropped=0";
    EXPECT_NE(report.find(expected), std::string::npos) << report;
    EXPECT_NE(report.find("overflowed=" + std::to_string(100 - got.size())), std::string::npos) << report;
}

}  // namespace
