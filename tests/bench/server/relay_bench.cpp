// Relay throughput and latency of lumafon-server and its memory per idle session, in the same run
// for: one node on SQLite (the baseline of the ratios), one node on PostgreSQL, two nodes on
// PostgreSQL joined by NATS with every pair of partners split between them; and a minimal raw TCP
// relay of the same frames as the floor.
//
//   lumafon_server_bench [--sessions N]... [--seconds S] [--window W]
//
// N sessions log in (pairs of friends) and each keeps W chat messages in flight to its partner;
// a message counts when the partner has read it. The baseline relay knows no login: a client
// names itself in a first frame, and every later frame goes to the connection of the receiver
// named in it.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>

#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "services/lumafon-server/account_store.h"
#include "tests/support/lumafon_server.h"
#include "tests/support/nats_server.h"
#include "tests/support/postgres_server.h"
#include "tests/support/server_process.h"
#include "tests/support/wire_client.h"

using namespace orvane;
using namespace lumafon;
using Clock = std::chrono::steady_clock;

namespace {

// A payload whose first byte is this value is a hello: the next four bytes carry the sender's id
// in host byte order, and the relay maps that id to the connection. The relay routes every other
// payload as a chat.
constexpr std::uint8_t kHello = 250;  // baseline relay only: "I am user <id>"
// Length of each chat text. The first eight bytes carry the send time in nanoseconds, and the rest
// stay spaces.
constexpr std::size_t kTextBytes = 64;

// Steady-clock nanoseconds. Send and delivery stamps are both taken in this process, so their
// difference is the relay latency even though the epoch is arbitrary.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Keeps the existing flags and adds O_NONBLOCK, so the drain loops in Load stop when recv or send
// would block instead of stalling the single thread.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Makes a blocking connect to the loopback port and throws if it fails. TCP_NODELAY stops Nagle
// from holding back small frames, which would inflate the latency figures.
int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// ---- the baseline: a minimal single-threaded epoll relay -------------------------------------

class RawRelay {
public:
    // Binds to port 0 on loopback so the kernel picks a free port, then reads it back with
    // getsockname. The backlog of 4096 lets every benchmark connection queue before the loop
    // accepts it. The thread starts last, once the listener and epoll exist.
    RawRelay() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4096);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        // The listener is watched too, so pending connections show up as events whose fd equals
        // listen_.
        add(listen_);
        thread_ = std::thread([this] { loop(); });
    }
    // The loop checks stop_ between waits, and its 50 ms epoll timeout bounds how long join
    // blocks. Descriptors are closed only after join, so the loop never touches a closed fd.
    ~RawRelay() {
        stop_ = true;
        thread_.join();
        for (auto& [fd, c] : conns_) ::close(fd);
        ::close(listen_);
        ::close(ep_);
    }
    std::uint16_t port() const { return port_; }

private:
    // `in` keeps bytes of a frame not yet complete, and `out` keeps bytes the socket did not take.
    // wantWrite mirrors whether EPOLLOUT is currently registered for the fd.
    struct Conn {
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
        bool wantWrite = false;
    };
    void add(int fd) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e);
    }
    // Sends until the queue is empty or send would block. EPOLLOUT is then registered or dropped
    // only when that need changes. For example, if 100 bytes are queued and 60 are sent, 40
    // remain, EPOLLOUT is added, and the next writable event calls flush again.
    void flush(int fd, Conn& c) {
        while (!c.out.empty()) {
            ssize_t n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            c.out.erase(c.out.begin(), c.out.begin() + n);
        }
        bool want = !c.out.empty();
        if (want != c.wantWrite) {
            c.wantWrite = want;
            epoll_event e{};
            e.events = want ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
            e.data.fd = fd;
            ::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &e);
        }
    }
    void loop() {
        // These buffers live on the relay thread's stack and are reused for every wait.
        epoll_event events[256];
        std::uint8_t buf[65536];
        while (!stop_) {
            int n = ::epoll_wait(ep_, events, 256, 50);
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == listen_) {
                    // The listener is non-blocking, so accept4 keeps returning connections until
                    // none are pending, and a single readiness event takes in the whole queue.
                    for (int c; (c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                        int one = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        // Creates the empty Conn entry for the new fd.
                        conns_[c];
                        add(c);
                    }
                    continue;
                }
                auto& c = conns_[fd];
                if (events[i].events & EPOLLOUT) flush(fd, c);
                if (!(events[i].events & EPOLLIN)) continue;
                // One read per event. The epoll registration is level-triggered, so data left
                // beyond 64 KiB is reported again on the next wait.
                ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                if (got <= 0) continue;
                c.in.insert(c.in.end(), buf, buf + got);
                std::size_t at = 0;
                // Each pass needs a full header to learn the frame size, then the whole frame. A
                // partial frame stays in `in` until later reads complete it, and `at` marks the
                // end of the frames already handled.
                while (c.in.size() - at >= kFrameHeaderSize) {
                    std::size_t size = FramePayloadLength(c.in.data() + at) + kFrameOverhead;
                    if (c.in.size() - at < size) break;
                    const std::uint8_t* payload = c.in.data() + at + kFrameHeaderSize;
                    std::int32_t id;
                    // A later hello with the same id replaces the earlier mapping.
                    if (payload[0] == kHello) {
                        std::memcpy(&id, payload + 1, 4);
                        byId_[id] = fd;
                    } else {
                        // The whole frame, header included, is copied to the receiver's queue and
                        // flushed at once. A frame for an id that has not said hello is dropped.
                        std::memcpy(&id, payload + 2, 4);  // CMD_CHAT: the receiver
                        if (auto t = byId_.find(id); t != byId_.end()) {
                            auto& target = conns_[t->second];
                            target.out.insert(target.out.end(), c.in.begin() + at, c.in.begin() + at + size);
                            flush(t->second, target);
                        }
                    }
                    at += size;
                }
                // Handled frames are erased once per read, not once per frame.
                c.in.erase(c.in.begin(), c.in.begin() + at);
            }
        }
    }

    int listen_ = -1, ep_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the main thread sets it while the relay thread reads it.
    std::atomic<bool> stop_{false};
    std::unordered_map<int, Conn> conns_;
    std::unordered_map<std::int32_t, int> byId_;
    std::thread thread_;
};

// ---- the load: N sessions driven by one epoll loop ---------------------------------------------

struct Session {
    // Owned by Load, which closes it.
    int fd = -1;
    std::int32_t id = 0;
    // Index into Load's session vector; pairUp sets it to i ^ 1.
    std::size_t partner = 0;
    int inFlight = 0;
    // Pre-incremented for each send, so message ids start at 1.
    std::uint32_t seq = 0;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    bool wantWrite = false;
};

struct Figures {
    double messagesPerSecond = 0;
    double p50us = 0, p99us = 0;
};

class Load {
public:
    // Takes ownership of the sessions and their sockets. Each fd's epoll data is its index, so an
    // event leads straight to its session without a lookup.
    Load(std::vector<Session> sessions, int window) : s_(std::move(sessions)), window_(window) {
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < s_.size(); ++i) {
            setNonBlocking(s_[i].fd);
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            ::epoll_ctl(ep_, EPOLL_CTL_ADD, s_[i].fd, &e);
        }
    }
    ~Load() {
        for (auto& s : s_) ::close(s.fd);
        ::close(ep_);
    }

    // Primes every session with `window` messages. From then on each delivery makes its sender
    // send exactly one more, which keeps the number in flight constant. The first 500 ms are
    // warm-up: deliveries drive the loop but the counters are reset when it ends, so only
    // `seconds` of traffic is reported.
    Figures run(double seconds) {
        for (std::size_t i = 0; i < s_.size(); ++i)
            for (int w = 0; w < window_; ++w) sendOne(i);
        auto warmEnd = Clock::now() + std::chrono::milliseconds(500);
        auto end = warmEnd + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        measuring_ = false;
        epoll_event events[512];
        std::uint8_t buf[65536];
        while (Clock::now() < end) {
            // This check runs once per wait, so the switch happens at most one 20 ms wait plus one
            // event batch late.
            if (!measuring_ && Clock::now() >= warmEnd) {
                measuring_ = true;
                received_ = 0;
                latencies_.clear();
            }
            int n = ::epoll_wait(ep_, events, 512, 20);
            for (int k = 0; k < n; ++k) {
                auto i = static_cast<std::size_t>(events[k].data.u64);
                auto& s = s_[i];
                if (events[k].events & EPOLLOUT) flush(i);
                if (!(events[k].events & EPOLLIN)) continue;
                // Reads until the socket would block or reports end of stream.
                for (;;) {
                    ssize_t got = ::recv(s.fd, buf, sizeof buf, 0);
                    if (got <= 0) break;
                    s.in.insert(s.in.end(), buf, buf + got);
                }
                std::size_t at = 0;
                while (s.in.size() - at >= kFrameHeaderSize) {
                    std::size_t size = FramePayloadLength(s.in.data() + at) + kFrameOverhead;
                    if (s.in.size() - at < size) break;
                    const std::uint8_t* payload = s.in.data() + at + kFrameHeaderSize;
                    // Only chat frames count as deliveries. Any other frame the server sends is
                    // skipped.
                    if (payload[0] == CMD_CHAT) delivered(i, payload);
                    at += size;
                }
                s.in.erase(s.in.begin(), s.in.begin() + at);
            }
        }
        Figures f;
        // Divides by the measured span only, since warm-up deliveries were reset away.
        f.messagesPerSecond = static_cast<double>(received_) / seconds;
        if (!latencies_.empty()) {
            std::sort(latencies_.begin(), latencies_.end());
            // Index size/2 gives the median and size*99/100 gives the 99th percentile. With 1000
            // samples these are positions 500 and 990. The values are nanoseconds divided into
            // microseconds.
            f.p50us = latencies_[latencies_.size() / 2] / 1000.0;
            f.p99us = latencies_[latencies_.size() * 99 / 100] / 1000.0;
        }
        return f;
    }

private:
    // Builds one chat to the partner with the current time in the first eight text bytes. It
    // appends the frame to the session's queue and tries to send right away.
    void sendOne(std::size_t i) {
        auto& s = s_[i];
        ChatMessageRecord m;
        m.senderId = s.id;
        m.receiverId = s_[s.partner].id;
        m.messageId = ++s.seq;
        m.participants = ChatParticipants::pair(m.senderId, m.receiverId);
        std::vector<std::uint8_t> text(kTextBytes, 0x20);
        std::int64_t t = nowNs();
        std::memcpy(text.data(), &t, sizeof t);
        m.setText(text);
        auto frame = BuildFrame(EncodeChatPayload(m, false));
        s.out.insert(s.out.end(), frame.begin(), frame.end());
        ++s.inFlight;
        flush(i);
    }
    // The leading 1 skips the command byte at payload[0] to reach the record and its text.
    // Partners are symmetric, so the receiver's partner is the sender, and that sender's next
    // message replaces this one in its window.
    void delivered(std::size_t receiver, const std::uint8_t* payload) {
        std::int64_t sent;
        std::memcpy(&sent, payload + 1 + ChatMessageRecord::kTextAt, sizeof sent);
        if (measuring_) {
            ++received_;
            latencies_.push_back(nowNs() - sent);
        }
        std::size_t sender = s_[receiver].partner;
        --s_[sender].inFlight;
        sendOne(sender);
    }
    // Same flush scheme as RawRelay's, keyed by session index in the epoll data.
    void flush(std::size_t i) {
        auto& s = s_[i];
        while (!s.out.empty()) {
            ssize_t n = ::send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            s.out.erase(s.out.begin(), s.out.begin() + n);
        }
        bool want = !s.out.empty();
        if (want != s.wantWrite) {
            s.wantWrite = want;
            epoll_event e{};
            e.events = want ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
            e.data.u64 = i;
            ::epoll_ctl(ep_, EPOLL_CTL_MOD, s.fd, &e);
        }
    }

    std::vector<Session> s_;
    int window_;
    int ep_ = -1;
    bool measuring_ = false;
    std::uint64_t received_ = 0;
    std::vector<std::int64_t> latencies_;
};

// Account number of session i; for example, i = 7 gives "100007". prepareUsers and measure use the
// same mapping.
std::string number(std::size_t i) { return std::to_string(100000 + i); }

// Pairs of friends 2k and 2k + 1, all with the password "pw".
void prepareUsers(server::AccountStore& store, std::size_t n) {
    // Ids returned by the store, in session order, so friendships can join 2k with 2k + 1.
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < n; ++i) {
        server::NewAccount a;
        a.number = number(i);
        a.password = "pw";
        a.nickname = "u" + std::to_string(i);
        ids.push_back(store.addUser(a));
    }
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        store.putFriendship(ids[i], ids[i + 1], std::string(server::kDefaultFriendGroup));
        // Friendship is written in both directions. With an odd n the last user gets no friend.
        store.putFriendship(ids[i + 1], ids[i], std::string(server::kDefaultFriendGroup));
    }
}

// Returns the VmRSS value from /proc in kB: stol skips the spaces and stops at " kB". Returns -1
// when the line is absent.
long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::vector<Session> pairUp(std::vector<Session> s) {
    // i ^ 1 joins 0 with 1, 2 with 3, and so on; the count must be even.
    for (std::size_t i = 0; i < s.size(); ++i) s[i].partner = i ^ 1;
    return s;
}

// One deployment under test: its nodes' ports and processes.
struct Deployment {
    std::string name;
    std::vector<std::uint16_t> ports;
    std::vector<pid_t> pids;
    // Summed over every node of the deployment.
    long rss() const {
        long sum = 0;
        for (auto pid : pids) sum += rssKb(pid);
        return sum;
    }
};

struct Row {
    Figures figures;
    double idleKbPerSession = 0;
};

// Session i logs in at node i % nodes, so with two nodes every pair of partners spans both; the
// load starts once every session sees its partner online (across nodes that takes the bus).
Row measure(const Deployment& d, std::size_t n, int window, double seconds) {
    // Memory is read before any session logs in and again once all are online, before traffic
    // starts. The difference therefore covers only idle sessions.
    const long before = d.rss();
    std::vector<Session> sessions(n);
    std::vector<std::unique_ptr<test::WireClient>> clients;
    std::vector<test::LoginOutcome> logins;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = std::make_unique<test::WireClient>(d.ports[i % d.ports.size()]);
        auto out = c->login(number(i), "pw");
        if (!out.accepted) throw std::runtime_error("login refused: " + out.reason);
        sessions[i].id = c->userId();
        clients.push_back(std::move(c));
        logins.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto partner = sessions[i ^ 1].id;
        bool online = false;
        for (const auto& u : logins[i].users)
            online |= u.record.userId == partner && u.record.presence == logins[i].own.presence;
        if (!online && !clients[i]->waitFor(CMD_STATE, std::chrono::seconds(30), [&](const test::Payload& p) {
                return test::UserIdOf(p) == partner;
            }))
            throw std::runtime_error("a session never saw its partner online");
    }
    const long after = d.rss();
    // Each socket moves to the Load loop together with the session's input buffer. The WireClient
    // objects stay alive until measure returns.
    for (std::size_t i = 0; i < n; ++i) sessions[i].fd = clients[i]->releaseSocket(sessions[i].in);
    Row row;
    row.figures = Load(pairUp(std::move(sessions)), window).run(seconds);
    // For example, 50000 kB before and 52000 kB after with n = 100 gives 20 kB per session.
    row.idleKbPerSession = static_cast<double>(after - before) / static_cast<double>(n);
    return row;
}

// lumafon-server nodes started here on one store, read from their port files.
struct Nodes {
    // Holds the shared key file and each node's port file.
    testsupport::TempDir dir{"lumafon-bench"};
    std::vector<testsupport::ChildProcess> processes;

    // The store is opened and dropped in its own scope before any node starts, so this process
    // holds no handle to it while the nodes run. Each node listens on port 0 on loopback and
    // reports its chosen port through its own port file.
    Deployment start(const std::string& name, const std::string& location, int count, const std::string& cluster) {
        {
            auto store = server::OpenStore(location, server::PasswordVault::open(dir / "server.key"));
        }
        Deployment d{name, {}, {}};
        processes.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> args = {"--store", location, "--key-file", (dir / "server.key").string(), "--port",
                                             "0", "--bind", "127.0.0.1", "--quiet", "--config", dir.path().string()};
            // Only a non-empty cluster URL adds the cluster flag, so a single node runs without
            // the bus.
            if (!cluster.empty()) args.insert(args.end(), {"--cluster", cluster});
            const int port = testsupport::startLumafonServer(processes[static_cast<std::size_t>(i)], args,
                                                             dir / ("node" + std::to_string(i) + ".port"));
            if (port <= 0) throw std::runtime_error(name + ": a node did not start");
            d.ports.push_back(static_cast<std::uint16_t>(port));
            d.pids.push_back(processes[static_cast<std::size_t>(i)].pid());
        }
        return d;
    }
};

}  // namespace

// Reads flags in flag-value pairs: unknown flags are skipped with their value, and a trailing flag
// with no value is ignored. --sessions may repeat to measure several sizes.
int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    double seconds = 3;
    int window = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--sessions") sizes.push_back(std::stoul(argv[i + 1]));
        else if (a == "--seconds") seconds = std::stod(argv[i + 1]);
        else if (a == "--window") window = std::stoi(argv[i + 1]);
    }
    if (sizes.empty()) sizes = {100, 2000};
    // Each holds a reason when its server cannot run, and the dependent rows are then skipped with
    // that reason printed.
    const auto noPostgres = testsupport::PostgresServer::unavailable();
    const auto noNats = testsupport::NatsServer::unavailable();

    std::cout << "sessions  deployment            msgs/s     p50 us     p99 us  vs sqlite  idle KB/session  vs sqlite\n";
    for (std::size_t n : sizes) {
        // Rounds down to an even count for pairing; for example, 101 becomes 100.
        n &= ~std::size_t{1};
        // Ratios are taken against the SQLite row. The denominators are floored at 1.0 and 0.1 so
        // that a zero baseline cannot divide by zero.
        auto row = [&](const std::string& name, const Row& r, const Row& base) {
            std::printf("%8zu  %-18s %10.0f %10.0f %10.0f %9.2f %16.1f %10.2f\n", n, name.c_str(),
                        r.figures.messagesPerSecond, r.figures.p50us, r.figures.p99us,
                        r.figures.messagesPerSecond / std::max(1.0, base.figures.messagesPerSecond),
                        r.idleKbPerSession, r.idleKbPerSession / std::max(0.1, base.idleKbPerSession));
            std::fflush(stdout);
        };

        // One node on SQLite: the baseline of the rows below.
        Row sqlite;
        {
            // The server lives only for this block, so it is gone before the PostgreSQL rows run.
            test::ServerProcess server({"--quiet"}, [n](const test::TestStore& store) { prepareUsers(*store.open(), n); });
            sqlite = measure({"sqlite", {server.port()}, {server.pid()}}, n, window, seconds);
        }
        // Compared with itself, so its ratios print as 1.00.
        row("1 node sqlite", sqlite, sqlite);

        if (noPostgres) {
            std::printf("%8zu  postgresql rows skipped: %s\n", n, noPostgres->c_str());
        } else {
            {
                Nodes nodes;
                // A fresh database for each deployment, so the accounts created by prepareUsers do
                // not collide.
                const auto location = testsupport::SharedPostgres().createDatabase();
                prepareUsers(*server::OpenStore(location, server::PasswordVault::open(nodes.dir / "server.key")), n);
                row("1 node postgresql", measure(nodes.start("postgresql", location, 1, ""), n, window, seconds), sqlite);
            }
            if (noNats) {
                std::printf("%8zu  two-node row skipped: %s\n", n, noNats->c_str());
            } else {
                // The NATS server lives until the end of this block, after the two nodes are gone.
                testsupport::NatsServer nats;
                Nodes nodes;
                const auto location = testsupport::SharedPostgres().createDatabase();
                prepareUsers(*server::OpenStore(location, server::PasswordVault::open(nodes.dir / "server.key")), n);
                row("2 nodes pg+nats", measure(nodes.start("cluster", location, 2, nats.url()), n, window, seconds),
                    sqlite);
            }
        }

        // The floor: a minimal raw TCP relay of the same frames.
        RawRelay relay;
        // Relay ids are 1..n. Each hello is sent while the socket is still blocking, before Load
        // makes it non-blocking.
        std::vector<Session> raw(n);
        for (std::size_t i = 0; i < n; ++i) {
            raw[i].fd = connectTo(relay.port());
            raw[i].id = static_cast<std::int32_t>(i + 1);
            std::vector<std::uint8_t> hello{kHello, 0, 0, 0, 0};
            std::memcpy(hello.data() + 1, &raw[i].id, 4);
            auto f = BuildFrame(hello);
            ::send(raw[i].fd, f.data(), f.size(), MSG_NOSIGNAL);
        }
        // Gives the relay time to record every hello first. A chat to an id it does not know yet
        // is dropped, and its sender's window would shrink for good.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Row base;
        base.figures = Load(pairUp(std::move(raw)), window).run(seconds);
        // idleKbPerSession stays 0 for this row, because the relay's memory is not measured.
        row("raw tcp relay", base, sqlite);
    }
    return 0;
}
