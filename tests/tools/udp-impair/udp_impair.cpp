// udp-impair: a UDP relay that sits between terminals and the service host and spoils the traffic
// on purpose. Each client address gets its own upstream socket (as behind a NAT); datagrams from
// clients go "up" to the target, replies go "down" to the client. Per direction it drops, duplicates,
// reorders and delays datagrams with the given probabilities, from a seeded generator so that a run
// can be repeated. Like a NAT with hairpinning, a datagram that one client sends straight to another
// client's upstream port reaches that client from the sender's upstream port ("peer" direction, with
// the down impairments), so two clients behind it can talk to each other only through it. A direction
// may also be a bottleneck: a link of a given rate behind a queue of a given size, where datagrams
// that find the queue full are dropped (counted as overflowed). It prints "listening ADDR PORT" once
// bound and its counters when it ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <deque>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Printed for --help and after every argument error, which exits with code 2; every option,
// including the impairments, is followed by exactly one value.
constexpr char kUsage[] =
    "usage: udp-impair --target ADDR:PORT [--bind ADDR] [--port N] [--port-file FILE] [--seed N]\n"
    "                  [--duration SECONDS] [--upstream-port N] [IMPAIRMENT...]\n"
    "--upstream-port N makes the first client's upstream socket at once, on port N (0: any), and\n"
    "prints \"upstream ADDR PORT\": the target can then be told where that client appears from\n"
    "impairments, for both directions or with an up- or down- prefix for one\n"
    "(up: client to target, down: target to client):\n"
    "  --loss P        drop a datagram with probability P (0..1)\n"
    "  --dup P         send a datagram twice with probability P\n"
    "  --reorder P     hold a datagram back until the next one of its direction has gone\n"
    "                  (at most --reorder-hold MS, default 100) with probability P\n"
    "  --delay MS      delay every datagram by MS milliseconds\n"
    "  --jitter MS     add a random 0..MS milliseconds to the delay\n"
    "  --rate BYTES    a bottleneck of BYTES per second: datagrams leave one after another\n"
    "                  at this rate, queued behind each other\n"
    "  --queue BYTES   the bottleneck's queue (default 65536): a datagram that does not fit\n"
    "                  is dropped and counted as overflowed\n"
    "  (between two clients the down impairments apply)\n"
    "  --drop-byte OFFSET=VALUE\n"
    "                  drop every datagram whose byte at OFFSET equals VALUE (0..255), e.g. one\n"
    "                  kind of message by its code; counted as dropped\n";

// Large enough for any UDP payload, so recvfrom never truncates a datagram; it also bounds the
// --drop-byte offset.
constexpr std::size_t kMaxDatagram = 65536;

// The settings of one direction as parsed from the command line; zero probabilities, delays and
// rate leave a datagram untouched, so an option-free run relays unchanged.
struct Impairment {
    double loss = 0, dup = 0, reorder = 0;
    int delayMs = 0, jitterMs = 0, reorderHoldMs = 100;
    long dropOffset = -1;  // --drop-byte: no filter while negative
    int dropValue = 0;
    long rate = 0;  // bytes per second; 0: no bottleneck
    long queueBytes = 65536;
};

// Per-direction tallies printed by report(); a duplicate adds to forwarded but not to received, so
// forwarded can exceed received.
struct Counters {
    std::uint64_t received = 0, forwarded = 0, dropped = 0, duplicated = 0, reordered = 0, delayed = 0,
                  overflowed = 0;
};

// The bottleneck of a direction: the time its link is busy until, and the datagrams queued for it
// (when each leaves the link, and its size).
struct Bottleneck {
    // Only moves forward: a datagram starts crossing at the later of now and this time, so
    // back-to-back datagrams queue behind each other.
    Clock::time_point busyUntil{};
    // Each entry leaves the queue once its departure time has passed; queuedBytes is the sum of
    // the sizes still in it.
    std::deque<std::pair<Clock::time_point, std::size_t>> queued;
    std::size_t queuedBytes = 0;

    // When a datagram of `size` bytes arriving `now` has crossed the link, or none when the queue
    // is full.
    std::optional<Clock::time_point> admit(const Impairment& im, Clock::time_point now, std::size_t size) {
        // Retire what has already crossed before checking room, so the queue holds only bytes
        // still waiting or on the link at `now`.
        while (!queued.empty() && queued.front().first <= now) {
            queuedBytes -= queued.front().second;
            queued.pop_front();
        }
        // With the default queue of 65536 bytes, a 1200-byte datagram is refused once 64400 bytes
        // are still waiting.
        if (queuedBytes + size > static_cast<std::size_t>(im.queueBytes)) return std::nullopt;
        // Requires im.rate > 0, which accept() checks first; at 1000 bytes per second a 500-byte
        // datagram takes 500 ms.
        const auto transmit = std::chrono::nanoseconds(static_cast<std::int64_t>(size) * 1000000000 / im.rate);
        // Example: rate 1000, two 500-byte datagrams arriving together at t leave at t+0.5 s and
        // t+1.0 s.
        busyUntil = std::max(busyUntil, now) + transmit;
        queued.emplace_back(busyUntil, size);
        queuedBytes += size;
        return busyUntil;
    }
};

// Each direction has its own generator, counters, hold flag and bottleneck, so traffic one way
// never shifts the random draws or the queue of another.
struct Direction {
    const char* name;
    Impairment impairment;
    Counters counters;
    std::mt19937_64 random;
    // Lets a non-held datagram skip the scan of pending_ in releaseHeld() when nothing of its
    // direction is held.
    bool holding = false;  // a held-back datagram waits for the next one
    Bottleneck bottleneck{};
    std::uniform_real_distribution<double> unit{0.0, 1.0};
    // A zero probability draws nothing from the generator, so an impairment left at 0 does not
    // change the sequence the others see.
    bool chance(double p) { return p > 0 && unit(random) < p; }
};

// A datagram waiting to be sent from `fd` to `to`; `direction` points at one of main's Directions,
// which outlive the Relay.
struct Pending {
    Clock::time_point due;
    std::uint64_t order;  // ties keep arrival order
    int fd;
    sockaddr_in to;
    std::vector<char> bytes;
    Direction* direction;
    bool heldBack;
    // With std::greater<> in pending_, the earliest due time comes out first, and among equal due
    // times the lower order number.
    bool operator>(const Pending& other) const { return due != other.due ? due > other.due : order > other.order; }
};

// Set from the signal handler and polled by Relay::run, which stops at the next loop turn.
volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

bool parseEndpoint(const std::string& text, sockaddr_in& out) {
    // Splits at the last colon; the part after it must be a port from 1 to 65535 and the part
    // before it a dotted IPv4 address.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) return false;
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

std::string endpointText(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

std::uint64_t endpointKey(const sockaddr_in& a) {
    return (std::uint64_t(ntohl(a.sin_addr.s_addr)) << 16) | ntohs(a.sin_port);
}

int udpSocket(const char* bindAddress, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // An unparsable bind address fails the same way as a failed bind, closing the socket and
    // returning -1.
    if (inet_pton(AF_INET, bindAddress, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Asks for 4 MiB kernel buffers so bursts held back or delayed by the relay are less likely to
    // be dropped by the kernel; the kernel may grant less, and the result is not checked.
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

// Owns the client-to-upstream socket mapping and one time-ordered queue of pending datagrams for
// all directions; run() receives, accept() decides, sendDue() sends.
class Relay {
public:
    Relay(int listenFd, sockaddr_in target, const char* upstreamBind, Direction& up, Direction& down, Direction& peer)
        : listen_(listenFd), target_(target), upstreamBind_(upstreamBind), up_(up), down_(down), peer_(peer) {}

    // Makes the upstream socket of the first client now; its port, or -1.
    int reserveUpstream(std::uint16_t port) {
        // Kept until the first new client arrives, when upstreamFor() hands it to that client
        // instead of making a socket.
        reserved_ = udpSocket(upstreamBind_, port);
        if (reserved_ < 0) return -1;
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(reserved_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }

    void run(Clock::time_point end) {
        std::vector<char> buffer(kMaxDatagram);
        while (!gStop && Clock::now() < end) {
            // Rebuilt each turn because upstreamFor() may have added sockets for new clients
            // during the last one.
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (const auto& [fd, client] : clientOf_) fds.push_back({fd, POLLIN, 0});
            // EINTR from a signal falls through to the loop test, which then sees gStop.
            if (poll(fds.data(), fds.size(), waitMs(end)) < 0 && errno != EINTR) break;
            const auto now = Clock::now();
            for (const pollfd& p : fds) {
                if ((p.revents & POLLIN) == 0) continue;
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                // MSG_DONTWAIT keeps a stale POLLIN from blocking the loop; a failed read just
                // skips that socket.
                const ssize_t n = recvfrom(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n < 0) continue;
                std::vector<char> bytes(buffer.begin(), buffer.begin() + n);
                // From a client to the listening socket: goes up to the target from that client's
                // own upstream socket, made on first sight.
                if (p.fd == listen_) {
                    const int upstream = upstreamFor(from);
                    if (upstream >= 0) accept(up_, upstream, target_, std::move(bytes), now);
                } else if (auto sender = upstreamOf_.find(endpointKey(from));
                           sender != upstreamOf_.end() && endpointKey(from) != endpointKey(target_)) {
                    accept(peer_, sender->second, clientOf_[p.fd], std::move(bytes), now);
                } else {
                    // Anything else reaching an upstream socket, normally the target's reply, goes
                    // down to that socket's client from the listening socket.
                    accept(down_, listen_, clientOf_[p.fd], std::move(bytes), now);
                }
            }
            // Runs after every wake-up, whether from traffic or from waitMs() running out, so due
            // datagrams are sent at most about a millisecond late.
            sendDue(Clock::now());
        }
    }

    void report() const {
        for (const Direction* d : {&up_, &down_, &peer_}) {
            const Counters& c = d->counters;
            // The peer line appears only when two clients talked to each other; up and down are
            // always printed.
            if (d == &peer_ && c.received == 0) continue;  // no traffic between clients: no line
            std::fprintf(stderr,
                         "%s: received=%llu forwarded=%llu dropped=%llu duplicated=%llu reordered=%llu delayed=%llu "
                         "overflowed=%llu\n",
                         d->name, (unsigned long long)c.received, (unsigned long long)c.forwarded,
                         (unsigned long long)c.dropped, (unsigned long long)c.duplicated,
                         (unsigned long long)c.reordered, (unsigned long long)c.delayed,
                         (unsigned long long)c.overflowed);
        }
        std::fprintf(stderr, "clients: %zu\n", clientOf_.size());
    }

private:
    // Returns the client's existing upstream socket or makes one; -1 when no socket could be made,
    // in which case the datagram is silently ignored.
    int upstreamFor(const sockaddr_in& client) {
        const auto key = endpointKey(client);
        auto found = upstreamOf_.find(key);
        if (found != upstreamOf_.end()) return found->second;
        const int fd = reserved_ >= 0 ? reserved_ : udpSocket(upstreamBind_, 0);
        reserved_ = -1;
        if (fd < 0) return -1;
        upstreamOf_[key] = fd;
        clientOf_[fd] = client;
        return fd;
    }

    void accept(Direction& d, int fd, const sockaddr_in& to, std::vector<char> bytes, Clock::time_point now) {
        ++d.counters.received;
        // The byte filter runs before any random draw, so datagrams it drops leave the generator
        // where it was.
        const long at = d.impairment.dropOffset;
        if (at >= 0 && static_cast<std::size_t>(at) < bytes.size() &&
            static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]) == d.impairment.dropValue) {
            ++d.counters.dropped;
            return;
        }
        // Every decision draws from the generator in the same order, so a seed repeats a run.
        const bool lose = d.chance(d.impairment.loss);
        const bool duplicate = d.chance(d.impairment.dup);
        const bool holdBack = d.chance(d.impairment.reorder);
        // Drawn only when jitter is set: a value from 0 to jitterMs inclusive, e.g. jitterMs 20
        // gives 0..20.
        const int jitter = d.impairment.jitterMs > 0
                               ? static_cast<int>(d.random() % static_cast<std::uint64_t>(d.impairment.jitterMs + 1))
                               : 0;
        // Decided after all draws, so a lost datagram still uses its share of the sequence.
        if (lose) {
            ++d.counters.dropped;
            return;
        }
        // The bottleneck comes first: the delay stands for the path behind it.
        auto due = now;
        if (d.impairment.rate > 0) {
            const auto crossed = d.bottleneck.admit(d.impairment, now, bytes.size());
            if (!crossed) {
                ++d.counters.overflowed;
                return;
            }
            due = *crossed;
        }
        const int delay = d.impairment.delayMs + jitter;
        // Counts datagrams that got any delay, so with delay 0 and jitter 5 the ones that drew 0
        // are not counted.
        if (delay > 0) ++d.counters.delayed;
        due += std::chrono::milliseconds(delay);
        if (holdBack) {
            ++d.counters.reordered;
            d.holding = true;
            // Held datagrams still go out after reorderHoldMs even if no later datagram of the
            // direction arrives to release them.
            schedule(d, fd, to, bytes, due + std::chrono::milliseconds(d.impairment.reorderHoldMs), true);
        } else {
            // A datagram that is not held back releases the held ones of its direction right after it.
            schedule(d, fd, to, bytes, due, false);
            // The released ones get this same due time but later order numbers, so they leave
            // right after the datagram that released them.
            if (d.holding) releaseHeld(d, due);
        }
        if (duplicate) {
            ++d.counters.duplicated;
            // The copy goes out at the same time as the original and is never held back.
            schedule(d, fd, to, std::move(bytes), due, false);
        }
    }

    void schedule(Direction& d, int fd, const sockaddr_in& to, std::vector<char> bytes, Clock::time_point due,
                  bool heldBack) {
        pending_.push(Pending{due, order_++, fd, to, std::move(bytes), &d, heldBack});
    }

    // A priority queue cannot change keys in place, so all entries are drained, those held for
    // direction d are retimed, and all are pushed back.
    void releaseHeld(Direction& d, Clock::time_point after) {
        std::vector<Pending> keep;
        while (!pending_.empty()) {
            Pending p = pending_.top();
            pending_.pop();
            if (p.direction == &d && p.heldBack) {
                p.due = after;
                p.order = order_++;
                p.heldBack = false;
            }
            keep.push_back(std::move(p));
        }
        for (auto& p : keep) pending_.push(std::move(p));
        d.holding = false;
    }

    void sendDue(Clock::time_point now) {
        // Sends everything due by `now` in due-then-arrival order; a failed sendto still removes
        // the datagram, and it is counted neither as forwarded nor as dropped.
        while (!pending_.empty() && pending_.top().due <= now) {
            const Pending& p = pending_.top();
            if (sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to) >= 0) {
                ++p.direction->counters.forwarded;
            }
            pending_.pop();
        }
    }

    int waitMs(Clock::time_point end) const {
        auto until = end;
        if (!pending_.empty() && pending_.top().due < until) until = pending_.top().due;
        // The +1 rounds up so poll does not wake just before a due time, e.g. 3.4 ms left gives 3
        // + 1 = 4.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1;
        // Capped at 200 ms so the end time and gStop are checked often even when idle.
        return static_cast<int>(ms < 0 ? 0 : (ms > 200 ? 200 : ms));
    }

    int listen_;
    int reserved_ = -1;  // the first client's upstream socket, made ahead
    sockaddr_in target_;
    const char* upstreamBind_;
    Direction& up_;
    Direction& down_;
    Direction& peer_;
    // Client endpoint key to its upstream socket; clientOf_ is the reverse, and both grow together
    // and are never pruned.
    std::map<std::uint64_t, int> upstreamOf_;
    std::map<int, sockaddr_in> clientOf_;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
    std::uint64_t order_ = 0;
};

bool parseProbability(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    // The whole text must be a number from 0 to 1; "0.5x" or "" fail.
    return end != text && *end == '\0' && out >= 0 && out <= 1;
}

bool parseMs(const char* text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    out = static_cast<int>(v);
    // Whole milliseconds from 0 to 600000; trailing text fails.
    return end != text && *end == '\0' && v >= 0 && v <= 600000;
}

// A positive byte count (rates and queue sizes), at most 10^12.
bool parseBytes(const char* text, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    out = v;
    return end != text && *end == '\0' && v > 0 && v <= 1000000000000L;
}

// "OFFSET=VALUE", both decimal.
bool parseDropByte(const char* text, long& offset, int& value) {
    char* end = nullptr;
    const long at = std::strtol(text, &end, 10);
    // The offset must fall inside the largest datagram, the value in 0..255, e.g. "4=17".
    if (end == text || *end != '=' || at < 0 || at >= static_cast<long>(kMaxDatagram)) return false;
    const char* v = end + 1;
    const long byte = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || byte < 0 || byte > 255) return false;
    offset = at;
    value = static_cast<int>(byte);
    return true;
}

// Applies "--[up-|down-]NAME VALUE" to the named direction(s); false when NAME is not an impairment.
bool applyImpairment(const std::string& option, const char* value, Impairment& up, Impairment& down, bool& valid) {
    // A prefix limits the option to one direction; without one both directions get the same value.
    std::string name = option;
    std::vector<Impairment*> targets{&up, &down};
    if (name.rfind("up-", 0) == 0) {
        name = name.substr(3);
        targets = {&up};
    } else if (name.rfind("down-", 0) == 0) {
        name = name.substr(5);
        targets = {&down};
    }
    for (Impairment* t : targets) {
        if (name == "loss") valid = parseProbability(value, t->loss);
        else if (name == "dup") valid = parseProbability(value, t->dup);
        else if (name == "reorder") valid = parseProbability(value, t->reorder);
        else if (name == "delay") valid = parseMs(value, t->delayMs);
        else if (name == "jitter") valid = parseMs(value, t->jitterMs);
        else if (name == "reorder-hold") valid = parseMs(value, t->reorderHoldMs);
        else if (name == "drop-byte") valid = parseDropByte(value, t->dropOffset, t->dropValue);
        else if (name == "rate") valid = parseBytes(value, t->rate);
        else if (name == "queue") valid = parseBytes(value, t->queueBytes);
        else return false;
        // Returns true even for a bad value, so the caller reports a bad value rather than an
        // unknown option; the other direction is then left unset.
        if (!valid) return true;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bindAddress = "127.0.0.1", portFile;
    long port = 0, seed = 1, upstreamPort = -1;
    double duration = 0;
    sockaddr_in target{};
    bool haveTarget = false;
    Impairment upImpairment, downImpairment;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Every option takes one value, so an option without a following argument is rejected
        // here.
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
            std::fprintf(stderr, "udp-impair: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        }
        const std::string option = arg.substr(2);
        const char* value = argv[++i];
        bool valid = true;
        // Later occurrences of an option replace earlier ones; only --target is required.
        if (option == "target") valid = haveTarget = parseEndpoint(value, target);
        else if (option == "bind") bindAddress = value;
        else if (option == "port") valid = (port = std::strtol(value, nullptr, 10)) >= 0 && port <= 65535;
        else if (option == "port-file") portFile = value;
        else if (option == "upstream-port")
            valid = (upstreamPort = std::strtol(value, nullptr, 10)) >= 0 && upstreamPort <= 65535;
        else if (option == "seed") seed = std::strtol(value, nullptr, 10);
        else if (option == "duration") valid = (duration = std::strtod(value, nullptr)) > 0;
        else if (!applyImpairment(option, value, upImpairment, downImpairment, valid)) {
            std::fprintf(stderr, "udp-impair: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (!valid) {
            std::fprintf(stderr, "udp-impair: bad value '%s' for %s\n", value, arg.c_str());
            return 2;
        }
    }
    if (!haveTarget) {
        std::fprintf(stderr, "udp-impair: --target ADDR:PORT is required\n%s", kUsage);
        return 2;
    }

    const int listenFd = udpSocket(bindAddress.c_str(), static_cast<std::uint16_t>(port));
    if (listenFd < 0) {
        std::fprintf(stderr, "udp-impair: cannot bind %s:%ld: %s\n", bindAddress.c_str(), port, std::strerror(errno));
        return 1;
    }
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength);

    struct sigaction action {};
    action.sa_handler = onSignal;
    // Without SA_RESTART a signal interrupts poll, and the loop then stops and report() still
    // runs.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Seeds 2s+1, 2s+2 and 2s+3 give the three directions different sequences from one --seed,
    // e.g. seed 1 gives 3, 4 and 5.
    Direction up{"up", upImpairment, {}, std::mt19937_64(static_cast<std::uint64_t>(seed) * 2 + 1)};
    Direction down{"down", downImpairment, {}, std::mt19937_64(static_cast<std::uint64_t>(seed) * 2 + 2)};
    // Upstream sockets use the listening address's family of addresses: loopback stays loopback.
    const char* upstreamBind = target.sin_addr.s_addr == htonl(INADDR_LOOPBACK) ? "127.0.0.1" : "0.0.0.0";
    // A copy of the down settings, with its own generator, counters and bottleneck, so
    // client-to-client traffic does not share the down queue.
    Direction peer{"peer", downImpairment, {}, std::mt19937_64(static_cast<std::uint64_t>(seed) * 2 + 3)};
    Relay relay(listenFd, target, upstreamBind, up, down, peer);

    // Printed before any traffic is handled so a parent reading stdout learns the port.
    std::printf("listening %s %u\n", bindAddress.c_str(), ntohs(bound.sin_port));
    std::printf("target %s\n", endpointText(target).c_str());
    if (upstreamPort >= 0) {
        // Done before the output is flushed, so a parent sees the upstream line together with the
        // listening line.
        const int reserved = relay.reserveUpstream(static_cast<std::uint16_t>(upstreamPort));
        if (reserved < 0) {
            std::fprintf(stderr, "udp-impair: cannot bind the upstream port %ld: %s\n", upstreamPort, std::strerror(errno));
            return 1;
        }
        std::printf("upstream %s %d\n", upstreamBind, reserved);
        std::fflush(stdout);
    }
    std::fflush(stdout);
    if (!portFile.empty()) {
        const std::string temporary = portFile + ".tmp";
        // Written to a temporary name and renamed, so a reader polling for the file never sees it
        // half-written.
        std::ofstream(temporary) << ntohs(bound.sin_port) << "\n";
        std::rename(temporary.c_str(), portFile.c_str());
    }

    // Without --duration the relay runs until SIGINT or SIGTERM.
    const auto end = duration > 0 ? Clock::now() + std::chrono::milliseconds(static_cast<long>(duration * 1000))
                                  : Clock::time_point::max();
    relay.run(end);
    // Counters go to stderr, keeping stdout to the lines a parent parses.
    relay.report();
    return 0;
}
