// Chat latency on loopback: from writing "chat" to orvane-cli until its "receipt" event, for a pair
// of clients whose link went direct and a pair kept on the server relay, beside the raw UDP and
// TCP round trips of the same machine in the same run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/orvane_cli_fixture.h"
#include "tests/bench/loopback_listener.h"

namespace {

using namespace orvane::e2e;
using Clock = std::chrono::steady_clock;

struct Stats {
    double p50, p99;
};

// Takes the samples by value and sorts the copy. p50 is the element at size/2 and p99 the element
// at size*99/100, clamped to the last index. With 200 samples these are indices 100 and 198; with
// 50 samples they are 25 and 49. The vector must not be empty.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Keeps fractions of a microsecond, so sub-microsecond differences in the raw round trips survive.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Socket a sends a 1160-byte datagram to socket b, and a thread on b sends each one back. Every
// sample covers one send plus the blocking receive of the echo. There is no timeout, so each side
// waits until its datagram arrives.
std::vector<double> udpRoundTrips(int n) {
    int a = ::socket(AF_INET, SOCK_DGRAM, 0), b = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // sin_port was left zero, so the system picked b's port; getsockname writes it back into addr,
    // which is where a sends.
    socklen_t len = sizeof addr;
    ::getsockname(b, reinterpret_cast<sockaddr*>(&addr), &len);
    // The echo thread answers exactly n datagrams, matching the n sends below, so join returns
    // after the last round trip.
    std::thread echo([b, n] {
        char buf[1200];
        sockaddr_in from{};
        for (int i = 0; i < n; ++i) {
            socklen_t l = sizeof from;
            // The reply goes to the address recvfrom reported, which is the port socket a was
            // given on its first sendto.
            ssize_t got = ::recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
            ::sendto(b, buf, static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), l);
        }
    });
    std::vector<double> out;
    char buf[1200] = {};
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        ::sendto(a, buf, 1160, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::recv(a, buf, sizeof buf, 0);
        out.push_back(micros(Clock::now() - start));
    }
    echo.join();
    ::close(a);
    ::close(b);
    return out;
}

// This is the stream counterpart of udpRoundTrips, using the same 1160-byte payload so the two
// baselines compare like for like.
std::vector<double> tcpRoundTrips(int n) {
    sockaddr_in addr{};
    int listener = bench::ListenOnLoopback(addr);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Connecting before accepting works because the listener's backlog holds the pending
    // connection until accept takes it.
    int server = ::accept(listener, nullptr, nullptr);
    // TCP_NODELAY on both ends sends each write at once instead of letting Nagle's algorithm hold
    // it back.
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread echo([server, n] {
        char buf[1200];
        for (int i = 0; i < n; ++i) {
            // A stream can deliver fewer bytes per recv than were sent, so the loop gathers all
            // 1160 bytes before echoing.
            std::size_t got = 0;
            while (got < 1160) got += static_cast<std::size_t>(::recv(server, buf + got, 1160 - got, 0));
            ::send(server, buf, 1160, 0);
        }
    });
    std::vector<double> out;
    char buf[1200] = {};
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        ::send(client, buf, 1160, 0);
        std::size_t got = 0;
        while (got < 1160) got += static_cast<std::size_t>(::recv(client, buf + got, 1160 - got, 0));
        out.push_back(micros(Clock::now() - start));
    }
    echo.join();
    ::close(client);
    ::close(server);
    ::close(listener);
    return out;
}

// A small harness around EndToEnd's processes without GoogleTest's runner.
class Bench : public EndToEnd {
public:
    // TestBody is overridden with an empty body so Bench can be constructed and driven by hand,
    // without the test runner.
    void TestBody() override {}
    void setUp() { SetUp(); }
    void tearDown() { TearDown(); }
    using EndToEnd::login;
    using EndToEnd::startServer;
    // Works like login but adds the caller's environment entries. Each user gets a home under dir
    // with its own run directory, and the call returns only after the client prints login-ok.
    // Ownership is returned, so main decides when each client ends.
    std::unique_ptr<Process> loginWith(const std::string& user, const std::vector<std::string>& env) {
        auto home = dir / user;
        std::filesystem::create_directories(home / "run");
        std::vector<std::string> all = env;
        all.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
        auto p = std::make_unique<Process>(
            kProgramDir / "orvane-cli",
            std::vector<std::string>{"--home", home.string(), "--registry", (home / "im.ini").string(), "--server",
                                     "127.0.0.1:" + port, "--user", user, "--password", "123456"},
            home / "cli.err", all);
        p->waitFor({"login-ok"});
        return p;
    }
};

// Client a sends n chats to `to` and times each one until a's receipt from `to` arrives. The
// result is empty if the direct link never forms. It is shorter than n if a receipt stops
// arriving.
std::vector<double> chatLatencies(Process& a, Process& b, const std::string& to, const std::string& from, int n,
                                  bool wantDirect) {
    // The direct pair is measured once both links punched through: the message and its receipt
    // each go on their own side's link, and a receipt still on the relay would be measured
    // otherwise. The relayed pair is warmed with one exchange.
    if (wantDirect) {
        if (!chatUntilDirect(a, from, b, to)) return {};
    } else {
        a.send("chat " + to + " warm");
        b.waitFor({"chat from=" + from, "text=warm"});
        a.waitFor({"receipt from=" + to});
    }
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        a.send("chat " + to + " m" + std::to_string(i));
        // An empty waitFor result ends the loop, and only the samples measured so far are kept.
        if (a.waitFor({"receipt from=" + to}).empty()) break;
        out.push_back(micros(Clock::now() - start));
    }
    return out;
}

// A command that only crosses orvane-cli's pipes and its input and main threads: what the harness
// itself adds to every figure above.
std::vector<double> commandEchoes(Process& a, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        a.send("no-such-command");
        // The error line naming the command is the cue; the loop stops at the first one that fails
        // to arrive.
        if (a.waitFor({"error", "no-such-command"}).empty()) break;
        out.push_back(micros(Clock::now() - start));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to 200. A non-numeric argument gives 0 from atoi, which leaves every chat and echo
    // list empty, so the run ends with "no measurements".
    const int n = argc > 1 ? std::atoi(argv[1]) : 200;
    Bench bench;
    bench.setUp();
    bench.startServer();
    auto a = bench.loginWith("10001", {});
    auto b = bench.loginWith("10002", {});
    // Clients c and d are started with ORVANE_PEER_DIRECT=0 and are measured below with wantDirect
    // false, as the relayed pair.
    auto c = bench.loginWith("10003", {"ORVANE_PEER_DIRECT=0"});
    auto d = bench.loginWith("10004", {"ORVANE_PEER_DIRECT=0"});

    auto direct = chatLatencies(*a, *b, "10002", "10001", n, true);
    auto relayed = chatLatencies(*c, *d, "10004", "10003", n, false);
    auto echo = commandEchoes(*a, n);
    // The raw baselines take five times as many samples, 1000 at the default n.
    auto udp = udpRoundTrips(n * 5);
    auto tcp = tcpRoundTrips(n * 5);
    // Only the orvane-cli measurements are checked here; the UDP and TCP lists hold n*5 samples.
    if (direct.empty() || relayed.empty() || echo.empty()) {
        std::fprintf(stderr, "no measurements\n");
        return 1;
    }
    auto sd = stats(direct), sr = stats(relayed), se = stats(echo), su = stats(udp), st = stats(tcp);
    std::printf("loopback, %d messages each (send command to receipt event, through orvane-cli's pipes)\n", n);
    std::printf("  chat direct   p50 %8.0f us  p99 %8.0f us\n", sd.p50, sd.p99);
    std::printf("  chat relayed  p50 %8.0f us  p99 %8.0f us\n", sr.p50, sr.p99);
    std::printf("  command echo  p50 %8.0f us  p99 %8.0f us  (pipes and input thread only)\n", se.p50, se.p99);
    std::printf("  raw UDP RTT   p50 %8.1f us  p99 %8.1f us\n", su.p50, su.p99);
    std::printf("  raw TCP RTT   p50 %8.1f us  p99 %8.1f us\n", st.p50, st.p99);
    std::printf("  ratios p50: direct/UDP %.0f, relayed/TCP %.0f, relayed/direct %.2f\n", sd.p50 / su.p50,
                sr.p50 / st.p50, sr.p50 / sd.p50);
    // The direct goal is three UDP round trips plus 100 µs. For example, a UDP p50 of 20 µs gives
    // a goal of 160 µs.
    const double goal = 3 * su.p50 + 100;
    std::printf("  goal direct p50 <= 3 x UDP RTT + 100 us = %.0f us: %s (direct/goal %.2f)\n", goal,
                sd.p50 <= goal ? "met" : "not met", sd.p50 / goal);
    // The client processes are destroyed before tearDown runs.
    a.reset();
    b.reset();
    c.reset();
    d.reset();
    bench.tearDown();
    return 0;
}
