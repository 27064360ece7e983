/*
 * Runs the UDP transport: open binds a non-blocking IPv4 socket and creates the stop and data
 * eventfds, and CreateConnection fills the user table and a pending socket record under its
 * connection id. Datagrams read by the socket thread or by a caller waiting in waitData go through
 * processDatagram, which feeds a record's stream, runs HandlePack and mirrors the result into the
 * pending record and the user. Reading alternates between threadUdp and waitData callers through
 * readerRoleLock_, callerReads_ and callerLeft_, while readerLock_ lets only one of them read at a
 * time. The pack thread handles reinjected messages and the relay thread forwards queued relay
 * messages; stopWorkers sets stop_ and wakes every waiter before joining them.
 */
#include "terminal/sessions/udp_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include "terminal/sessions/message_pump.h"
#include "terminal/transport/data_records.h"
#include "terminal/transport/transport_log.h"

namespace qlterminal {

namespace {

constexpr std::size_t kReceiveBurst = 101;  // datagrams read before the sweep gets a look-in

// gPool is mixed by StirRandomPool and XORed into every RandomKey; both take gPoolLock.
std::mutex gPoolLock;
std::array<std::uint8_t, 16> gPool{};
// Seeded once from std::random_device on first use.
std::mt19937_64& poolRng() {
    static std::mt19937_64 rng(std::random_device{}());
    return rng;
}

// True only for text inet_pton accepts as an IPv4 address.
bool isDotted(const std::string& address) {
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1;
}

}  // namespace

// Accepts an override only between 1000 and 30000 ms; userSilenceS truncates it, so 2500 gives
// 2500 ms and 2 s. Any other value keeps the defaults.
Timing Timing::load() {
    Timing t;
    // Test-only: shortens the silence after which records and users are closed.
    if (const char* v = std::getenv("QLTERMINAL_TEST_SILENCE_MS")) {
        long ms = std::strtol(v, nullptr, 10);
        if (ms >= 1000 && ms <= 30000) {
            t.silenceMs = static_cast<std::uint32_t>(ms);
            t.userSilenceS = ms / 1000;
        }
    }
    return t;
}

std::int64_t WallSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Called on every threadUdp loop. One 64-bit draw XORed with the clock ticks is added byte by byte
// with wrap-around; pool bytes 8 to 15 reuse the bytes of r that bytes 0 to 7 used.
void StirRandomPool() {
    std::lock_guard l(gPoolLock);
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    std::uint64_t r = poolRng()() ^ static_cast<std::uint64_t>(ticks);
    for (int i = 0; i < 16; ++i) gPool[i] = static_cast<std::uint8_t>(gPool[i] + (r >> (8 * (i % 8))));
}

// Each key byte is the low byte of one std::random_device draw XORed with the matching pool byte.
Key16 RandomKey() {
    std::lock_guard l(gPoolLock);
    Key16 k;
    std::random_device rd;
    for (int i = 0; i < 16; ++i) k[i] = static_cast<std::uint8_t>(rd() ^ gPool[i]);
    return k;
}

// Uses only the first 8 key bytes, printed as four 4-digit hex groups; bytes 01 ab give "01ab", so
// the id is always 16 lowercase hex characters.
std::string NewConnectionId() {
    Key16 k = RandomKey();
    char text[40];
    std::snprintf(text, sizeof text, "%.4x%.4x%.4x%.4x", k[0] << 8 | k[1], k[2] << 8 | k[3], k[4] << 8 | k[5],
                  k[6] << 8 | k[7]);
    return std::string(text, 16);
}

// Dotted input is returned without a lookup; otherwise the first IPv4 result of getaddrinfo is
// used. On failure it returns false and leaves dotted unchanged.
bool ResolveAddress(const std::string& host, std::string& dotted) {
    if (isDotted(host)) {
        dotted = host;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(res);
    dotted = text;
    return true;
}

// The inet_pton result is not checked, so text that is not dotted leaves the address zeroed.
sockaddr_in MakeSocketAddress(const std::string& dotted, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
    return a;
}

Instance* FromHandle(UdpInstance* handle) { return reinterpret_cast<Instance*>(handle); }

// abort lets waiters in waitData leave their loops before the descriptors are closed.
Instance::~Instance() {
    abort = true;
    stopRelogin();
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
    }
    if (stopEventFd_ >= 0) close(stopEventFd_);
    if (dataEventFd_ >= 0) close(dataEventFd_);
}

// Port 0 scans upward from kFirstAutoPort and keeps the first port that binds. The local address
// comes from resolving the host name and is left as it was if that fails. Returns false if no port
// binds or either eventfd cannot be created.
bool Instance::open(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    auto tryBind = [&](std::uint16_t p) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(p);
        return bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    };
    bool bound = false;
    if (port) bound = tryBind(port);
    else
        for (unsigned p = kFirstAutoPort; p <= 65535 && !bound; ++p)
            if ((bound = tryBind(static_cast<std::uint16_t>(p)))) port = static_cast<std::uint16_t>(p);
    if (!bound) return false;
    localPort_ = port;

    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        std::string dotted;
        if (ResolveAddress(host, dotted)) identity_.localAddress = dotted;
    }
    // Linger on with a zero timeout makes close return at once without waiting on unsent data.
    linger lg{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    int buf = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Both eventfds are polled next to the socket in waitData, and the stop one in threadUdp as
    // well.
    stopEventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    dataEventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return stopEventFd_ >= 0 && dataEventFd_ >= 0;
}

// 32-bit milliseconds that wrap; differences are taken by unsigned subtraction or tickElapsed.
std::uint32_t Instance::now() { return MillisecondClock(); }

// sendLock_ serialises sends on the shared descriptor; the sendto result is not checked.
void Instance::sendDatagram(SocketRecord& record, const std::uint8_t* data, std::size_t size) {
    std::lock_guard l(sendLock_);
    sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&record.remoteSocketAddress),
           sizeof record.remoteSocketAddress);
}

// Drops the message once the queue holds kRelayQueueLimit entries; otherwise threadAudioMix is
// woken after the lock is released.
void Instance::queueRelay(SocketRecord& record, const Bytes& message) {
    RelayEntry e{record.relayTerminal, record.user, message};
    {
        std::lock_guard l(relayQueueLock_);
        if (relayQueue_.size() >= kRelayQueueLimit) return;
        relayQueue_.push_back(std::move(e));
    }
    relayQueueReady_.notify_one();
}

// The returned shared pointer keeps the record alive even if a sweep removes it from the table
// meanwhile.
RecordPtr Instance::findRecord(const std::string& key) {
    std::shared_lock l(socketTableLock_);
    auto it = socketTable_.find(key);
    return it == socketTable_.end() ? nullptr : it->second;
}

UserPtr Instance::findUser(const std::string& n) {
    std::shared_lock l(userTableLock_);
    auto it = userTable_.find(n);
    return it == userTable_.end() ? nullptr : it->second;
}

void Instance::setRecordState(const std::string& key, LinkState state) {
    if (RecordPtr r = findRecord(key)) {
        std::lock_guard l(r->lock);
        r->state = state;
    }
}

Identity Instance::identity() {
    std::lock_guard l(configLock_);
    return identity_;
}

// With replace false an existing entry is kept. A new key is refused once the table holds
// kQueryTableLimit entries, but an existing key can still be replaced. The new entry is zeroed
// apart from its name, which is truncated to the field.
void Instance::putQuery(const std::string& key, bool replace) {
    std::lock_guard l(queryLock_);
    if (!replace && queryTable_.count(key)) return;
    if (queryTable_.size() >= kQueryTableLimit && !queryTable_.count(key)) return;
    TerminalQuery q{};
    std::snprintf(q.info.name, sizeof q.info.name, "%s", key.c_str());
    queryTable_[key] = q;
}

// Copies the entry even while it is unfinished, but returns true only once done is 1.
bool Instance::readQuery(const std::string& key, TerminalQuery& out) {
    std::lock_guard l(queryLock_);
    auto it = queryTable_.find(key);
    if (it == queryTable_.end()) return false;
    out = it->second;
    return out.done == 1;
}

void Instance::removeQuery(const std::string& key) {
    std::lock_guard l(queryLock_);
    queryTable_.erase(key);
}

void Instance::clearQueries() {
    std::lock_guard l(queryLock_);
    queryTable_.clear();
}

namespace {
// Set while this thread reads the socket for a caller waiting in waitData.
thread_local bool tCallerReads = false;
// The frame of the datagram this thread handles, when the batch's pass unscrambled it.
thread_local const Instance::UnscrambledFrame* tUnscrambled = nullptr;
// Shorter frames (acknowledgements, control) are not worth the extra copy.
constexpr std::size_t kBatchedFrameMin = 64;
}  // namespace

// Returns the plain bytes prepared by unscrambleBatch only when size, key and scrambled bytes all
// match the current thread's frame; nullptr tells the caller to unscramble the frame itself.
const std::uint8_t* Instance::unscrambled(const std::uint8_t* scrambled, std::size_t n, const Key16& key) {
    // The stream holds its own copy of the bytes, so the frame is recognised by its content.
    const UnscrambledFrame* f = tUnscrambled;
    if (!f || f->size != n || f->key != key || std::memcmp(f->scrambled, scrambled, n) != 0) return nullptr;
    return f->plain;
}

// Marks the batch's short frames, those carrying at least kBatchedFrameMin data bytes whose length
// field matches the datagram size and whose sender has a live record that is not closed, and
// unscrambles all of them in one UnscrambleMany call. The record lookup is reused while
// consecutive datagrams share an address and port, so three datagrams from one sender cost one
// findRecord.
void Instance::unscrambleBatch(ReceiveBuffers& b, std::size_t count) {
    std::array<UnscrambleJob, kReceiveSlots> jobs;
    std::size_t jobCount = 0;
    const sockaddr_in* last = nullptr;
    bool lastLive = false;
    Key16 lastKey{};
    for (std::size_t i = 0; i < count; ++i) {
        UnscrambledFrame& f = b.frames[i];
        // Cleared first, so a skipped datagram reports no plain bytes.
        f = {};
        const std::uint8_t* d = b.data.data() + i * kMaxDatagram;
        const std::size_t size = b.headers[i].msg_len;
        if (size < shortframe::Overhead + kBatchedFrameMin || getBE16(d) != PACK_MAGIC || d[2] != 0) continue;
        const std::size_t L = getBE16(d + shortframe::Length);
        if (L + shortframe::Overhead != size) continue;
        const sockaddr_in& from = b.senders[i];
        if (!last || last->sin_addr.s_addr != from.sin_addr.s_addr || last->sin_port != from.sin_port) {
            last = &from;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            RecordPtr live = findRecord(AddressKey(text, ntohs(from.sin_port)));
            lastLive = false;
            if (live) {
                std::lock_guard l(live->lock);
                lastLive = live->state != LinkState::Closed;
                lastKey = live->scrambleKey;
            }
        }
        if (!lastLive) continue;
        f = {d + shortframe::Data, b.plain.data() + i * kMaxDatagram, L, lastKey};
        jobs[jobCount++] = {f.scrambled, b.plain.data() + i * kMaxDatagram, L, f.key.data()};
    }
    // With 0 or 1 jobs every frame is cleared, and processDatagram unscrambles as it would without
    // the batch pass.
    if (jobCount < 2) {
        // Nothing to run side by side: the frame is unscrambled where it is parsed, as usual.
        for (std::size_t i = 0; i < count; ++i) b.frames[i] = {};
        return;
    }
    UnscrambleMany({jobs.data(), jobCount});
}

bool Instance::dataQueued() {
    std::lock_guard l(dataQueueLock_);
    return !dataQueue_.empty();
}

// Reads non-blocking batches of up to kReceiveSlots datagrams until the socket is empty, stop_ is
// set or limit datagrams are handled. The limit is checked between batches, so one call can handle
// more than limit.
std::size_t Instance::readSocket(ReceiveBuffers& b, std::size_t limit) {
    std::size_t handled = 0;
    while (handled < limit && !stop_) {
        for (std::size_t i = 0; i < kReceiveSlots; ++i) {
            // The headers are rebuilt for every batch because recvmmsg overwrites msg_namelen and
            // msg_len.
            b.vectors[i] = {b.data.data() + i * kMaxDatagram, kMaxDatagram};
            b.headers[i].msg_hdr = {};
            b.headers[i].msg_hdr.msg_name = &b.senders[i];
            b.headers[i].msg_hdr.msg_namelen = sizeof b.senders[i];
            b.headers[i].msg_hdr.msg_iov = &b.vectors[i];
            b.headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = recvmmsg(fd_, b.headers.data(), kReceiveSlots, MSG_DONTWAIT, nullptr);
        if (n <= 0) break;
        unscrambleBatch(b, static_cast<std::size_t>(n));
        const UnscrambledFrame* outer = tUnscrambled;  // a handler may read the socket again
        for (int i = 0; i < n && !stop_; ++i) {
            tUnscrambled = b.frames[i].plain ? &b.frames[i] : nullptr;
            // Zero-length datagrams are skipped.
            if (b.headers[i].msg_len > 0)
                processDatagram(0, b.senders[i], b.data.data() + i * kMaxDatagram, b.headers[i].msg_len);
        }
        tUnscrambled = outer;
        handled += static_cast<std::size_t>(n);
    }
    return handled;
}

// Returns true only if a data record is queued when it returns. The deadline is fixed before
// anything else, so time spent reading counts against limit.
bool Instance::waitData(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    if (dataQueued()) return true;
    // One caller at a time reads the socket itself until a data record comes: the record is then
    // handled on the thread that wants it, without a hand-over and its wake-up. Other callers wait
    // for the records it queues.
    // A caller already reading the socket (a wait reached again from a message pump that a handler
    // ran on this thread) waits like the others.
    std::unique_lock role(callerRoleLock_, std::defer_lock);
    if (tCallerReads || !role.try_lock()) {
        std::unique_lock l(dataQueueLock_);
        return dataReady_.wait_until(l, until, [this] { return !dataQueue_.empty() || stop_ || abort; }) &&
               !dataQueue_.empty();
    }
    // Set before readerLock_ is taken, so the socket thread gives up the socket at its next check.
    callerReads_ = true;  // the socket thread stops reading after its current burst
    std::unique_lock reader(readerLock_);
    tCallerReads = true;
    thread_local ReceiveBuffers buffers;
    bool got = false;
    while (!stop_ && !abort) {
        readSocket(buffers, kReceiveBurst);
        if ((got = dataQueued())) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() < 0) break;
        pollfd fds[3] = {{fd_, POLLIN, 0}, {stopEventFd_, POLLIN, 0}, {dataEventFd_, POLLIN, 0}};
        // One millisecond is added because the cast rounds down; with 0.4 ms left, count is 0 and
        // poll waits 1 ms instead of returning early. A timeout or poll error ends the wait after
        // a last check of the queue.
        if (poll(fds, 3, static_cast<int>(left.count()) + 1) <= 0) {
            got = dataQueued();
            break;
        }
        // The data eventfd is drained so the next poll blocks again.
        if (fds[2].revents & POLLIN) {
            std::uint64_t count;
            if (read(dataEventFd_, &count, sizeof count) < 0) {
            }
        }
    }
    tCallerReads = false;
    reader.unlock();
    bool wake;
    {
        // callerLeft_ is stamped under the lock threadUdp reads it with, and threadUdp takes the
        // socket back only kCallerGrace after it; it is notified only if it is waiting.
        std::lock_guard l(readerRoleLock_);
        callerReads_ = false;
        callerLeft_ = std::chrono::steady_clock::now();
        wake = socketThreadWaits_;
    }
    if (wake) readerRoleFree_.notify_one();
    return got;
}

// Wakes waiters on dataReady_, and writes the data eventfd only when another thread is reading the
// socket for a caller; the reading thread itself checks the queue after its burst.
void Instance::dataQueuedWake() {
    dataReady_.notify_all();
    // A caller reading the socket sleeps in poll, not on the condition.
    if (callerReads_ && !tCallerReads) {
        const std::uint64_t one = 1;
        if (write(dataEventFd_, &one, sizeof one) < 0) {
        }
    }
}

// Takes the oldest queued data record; false when the queue is empty.
bool Instance::popData(Bytes& packet) {
    std::lock_guard l(dataQueueLock_);
    if (dataQueue_.empty()) return false;
    packet = std::move(dataQueue_.front());
    dataQueue_.pop_front();
    return true;
}

int Instance::ownStatus() {
    UserPtr u = findUser(ownName());
    if (!u) return STATUS_UNKNOWN;
    std::lock_guard l(u->lock);
    return u->status;
}

// Returns -1 when the user or a record is missing, else 0. A direct user is reached through the
// live record at its public address, otherwise through the pending record under its connection id,
// whose relay fields are then refreshed from the user. The key argument overrides the record's
// scramble key.
int Instance::SendToTerminal(const std::string& target, std::uint16_t command, const Bytes& payload,
                             const std::uint8_t* key, bool reliable) {
    std::string address, connectionId, relay;
    std::uint16_t port = 0;
    int mtu = kDefaultProbedMtu;
    {
        UserPtr u = findUser(target);
        if (!u) return -1;
        std::lock_guard l(u->lock);
        address = u->info.publicAddress;
        port = u->info.publicPort;
        // The field may fill all 16 bytes without a NUL, so its length is capped at 16.
        connectionId.assign(u->info.connectionId, strnlen(u->info.connectionId, 16));
        relay = u->relayTerminal;
        mtu = std::max(u->probedMtu, kDefaultProbedMtu);
    }
    RecordPtr r;
    if (relay.empty()) r = findRecord(AddressKey(address, port));
    bool byConnectionId = false;
    if (!r) {
        r = findRecord(connectionId);
        byConnectionId = true;
    }
    if (!r) return -1;
    // Direct payloads to another terminal go as one short frame when they fit in mtu - 104 bytes;
    // mtu 1400 allows up to 1296. Such a frame is sent once, whatever reliable says.
    const bool shortFrame = relay.empty() && target != ownName() &&
                            payload.size() <= static_cast<std::size_t>(mtu - 104);
    std::lock_guard l(r->lock);
    if (byConnectionId) {
        r->relayFlag = !relay.empty();
        r->relayTerminal = relay;
    }
    const std::uint8_t* k = key ? key : r->scrambleKey.data();
    if (shortFrame) {
        // Only the low 15 bits of the command go into the word.
        std::uint16_t word = command & 0x7FFF;
        std::span<const std::uint8_t> data(payload);
        // A channel record loses its channelrec::Size header; the low 15 bits of its type field go
        // into the word with ShortFrame::ChannelBit.
        if (command == COMMAND_DATA_CHANNEL && payload.size() >= channelrec::Size) {
            // A channel record travels as its type in the command word and its data.
            word = static_cast<std::uint16_t>(shortframe::ChannelBit | (getBE32(&payload[channelrec::Type]) & 0x7FFF));
            data = data.subspan(channelrec::Size);
        }
        Bytes f = BuildShortFrame(r->sendSequence++, word, data, k);
        sendDatagram(*r, f.data(), f.size());
        return 0;
    }
    Bytes m = BuildMessage(r->sendSequence, command, payload, k);
    SendFragments(*r, m, reliable, *this);
    return 0;
}

// Returns -1 when the name exists, the user table is full or the socket table is past its limit.
// The user entry is added first and a pending record under the connection id second; an existing
// record under that id is reused and overwritten.
int Instance::CreateConnection(const ConnectionSpec& s) {
    const std::uint32_t tick = now();
    {
        std::unique_lock l(userTableLock_);
        if (userTable_.count(s.name) || userTable_.size() >= kUserTableLimit) return -1;
        auto u = std::make_shared<UserRecord>();
        u->name = s.name;
        u->password = s.password;
        u->relayTerminal = s.relayTerminal;
        u->lastAlive = WallSeconds();
        u->lanFlag = s.relayTerminal.empty() && s.lanFlag;
        u->status = STATUS_CREATED;
        u->info = s.info;
        std::snprintf(u->info.name, sizeof u->info.name, "%s", s.name.c_str());
        std::snprintf(u->info.publicAddress, sizeof u->info.publicAddress, "%s", s.publicAddress.c_str());
        u->info.publicPort = s.publicPort;
        std::snprintf(u->info.lanAddress, sizeof u->info.lanAddress, "%s", s.lanAddress.c_str());
        u->info.lanPort = s.lanPort;
        u->info.linkType = s.linkType;
        if (s.key) std::memcpy(u->info.key, s.key, 16);
        std::snprintf(u->info.connectionId, sizeof u->info.connectionId, "%s", s.connectionId.c_str());
        userTable_[s.name] = u;
    }
    std::string dotted = s.publicAddress;
    // A host name is resolved; if that fails the name is kept as given.
    if (!dotted.empty() && !isDotted(dotted)) ResolveAddress(s.publicAddress, dotted);
    std::unique_lock l(socketTableLock_);
    // operator[] inserts an empty slot, which is erased again when the table is already past its
    // limit.
    RecordPtr& slot = socketTable_[s.connectionId];
    if (!slot) {
        if (socketTable_.size() > kSocketTableLimit) {
            socketTable_.erase(s.connectionId);
            return -1;
        }
        slot = std::make_shared<SocketRecord>();
    }
    SocketRecord& r = *slot;
    std::lock_guard rl(r.lock);
    r.connectionId = s.connectionId.substr(0, 16);
    r.remoteAddress = dotted;
    r.remotePort = s.publicPort;
    r.remoteSocketAddress = MakeSocketAddress(dotted, s.publicPort);
    r.lanAddress = s.lanAddress;
    r.lanPort = s.lanPort;
    r.user = s.name;
    r.password = s.password;
    r.linkType = s.linkType;
    r.state = LinkState::PendingCreated;
    r.fragmentSize = kDefaultFragmentSize;
    if (s.key) std::memcpy(r.challenge.data(), s.key, 16);
    else r.challenge = {};
    // Service-host links start with a zeroed scramble key and a send tick of now; other links use
    // the given key as both challenge and scramble key.
    r.scrambleKey = s.linkType == LINK_SERVICE_HOST ? Key16{} : r.challenge;
    r.lastSendTick = s.linkType == LINK_SERVICE_HOST ? tick : 0;
    r.relayFlag = !s.relayTerminal.empty();
    r.relayTerminal = s.relayTerminal;
    r.relayActivityTick = tick;
    r.lanFlag = r.relayFlag ? false : s.lanFlag;
    // Silence is measured from creation until the first datagram arrives.
    r.lastReceiveTick = tick;
    return 0;
}

// ---- receiving ---------------------------------------------------------------------------------

void Instance::updateUser(const SocketRecord& rec) {
    // Mirrors a record into its user. Once a LAN record has been seen only LAN records update the
    // user, and a connected user is updated only by a connected record, so a failing second path
    // cannot lower its status. The public address is copied only from direct records.
    UserPtr u = findUser(rec.user);
    if (!u) return;
    std::lock_guard l(u->lock);
    if (rec.lanFlag) u->lanFlag = true;
    if (u->lanFlag && !rec.lanFlag) return;
    if (u->status != STATUS_CONNECTED || rec.connected()) {
        u->status = static_cast<std::uint8_t>(liveOf(rec.state));
        if (!rec.relayFlag) {
            std::snprintf(u->info.publicAddress, sizeof u->info.publicAddress, "%s", rec.remoteAddress.c_str());
            u->info.publicPort = rec.remotePort;
        }
        u->lastAlive = WallSeconds();
    }
}

namespace {
// Copies the leading fields, so the pending mirror and the user update can run without the
// record's lock.
std::shared_ptr<SocketRecord> snapshot(const SocketRecord& r) {
    auto s = std::make_shared<SocketRecord>();
    s->copyLeadingFields(r);
    return s;
}
}  // namespace

// Runs delivery on a record (locked by the caller's scope here) and mirrors it into its pending record.
void Instance::handleRecordDelivery(const RecordPtr& rec, const std::string& pendingKey) {
    Dispatcher d = [this](SocketRecord& r, const std::uint8_t* m, std::size_t n, Bytes& reply) {
        return dispatch(r, m, n, reply);
    };
    int handled;
    std::shared_ptr<SocketRecord> copy;
    {
        std::lock_guard l(rec->lock);
        // HandlePack runs under the record's lock; a snapshot is taken only when it handled a
        // message.
        handled = HandlePack(*rec, *this, d);
        if (handled > 0) copy = snapshot(*rec);
    }
    if (!copy) return;
    if (!pendingKey.empty()) {
        // The pending record gets the live fields and the pending form of the state, unless it is
        // the very record just handled.
        if (RecordPtr pending = findRecord(pendingKey); pending && pending != rec) {
            std::lock_guard l(pending->lock);
            pending->copyLeadingFields(*copy);
            pending->state = pendingOf(copy->state);
        }
    }
    updateUser(*copy);
}

// origin 0 is a datagram from the socket, found by its sender address; any other origin is a
// reinjected message found by its connection id. receiveLock_ serialises processing between the
// socket thread, waiting callers and the pack thread.
void Instance::processDatagram(std::uint8_t origin, const sockaddr_in& from, const std::uint8_t* data,
                               std::size_t size) {
    std::lock_guard rl(receiveLock_);
    if (origin == 0) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        const std::uint16_t port = ntohs(from.sin_port);
        const std::string key = AddressKey(text, port);
        RecordPtr live = findRecord(key);
        bool usable = false;
        if (live) {
            std::lock_guard l(live->lock);
            usable = live->state != LinkState::Closed;
            if (usable) FeedStream(*live, data, size, false, *this);
        }
        if (usable) {
            std::string pendingKey;
            {
                std::lock_guard l(live->lock);
                pendingKey = live->connectionId;
            }
            handleRecordDelivery(live, pendingKey);
        } else {
            Log(LOG_INFO, "New socket data[%d] from [%s]", static_cast<int>(size), key.c_str());
            // A sender without a usable live record must carry the byte pair 0x9F 0x9E within a
            // datagram over 48 bytes; everything from that pair on is parsed for a connection id.
            std::size_t at = size;
            if (size > 48)
                for (std::size_t i = 0; i + 1 < size; ++i)
                    if (data[i] == 0x9F && data[i + 1] == 0x9E) {
                        at = i;
                        break;
                    }
            if (at < size) {
                const std::string id = ConnectionIdOf(data + at, size - at, 31);
                RecordPtr pending = id.empty() ? nullptr : findRecord(id);
                if (pending) {
                    auto fresh = std::make_shared<SocketRecord>();
                    bool create = false;
                    {
                        std::lock_guard l(pending->lock);
                        // A pending record that is not LAN-only follows the sender's current
                        // address.
                        if (!pending->lanFlag) {
                            pending->remoteAddress = text;
                            pending->remotePort = port;
                            pending->remoteSocketAddress = from;
                        }
                        // A live record is created only while the pending record is in an open
                        // state; it replaces a closed record at the same address key.
                        if (pendingOpen(pending->state)) {
                            fresh->copyLeadingFields(*pending);
                            fresh->state = liveOf(pending->state);
                            fresh->remoteAddress = text;
                            fresh->remotePort = port;
                            fresh->remoteSocketAddress = from;
                            fresh->fragmentSize = kDefaultFragmentSize;
                            create = true;
                        }
                    }
                    if (create) {
                        {
                            std::unique_lock l(socketTableLock_);
                            // The record is not added when the table already holds
                            // kSocketTableLimit records, and the datagram is then dropped.
                            if (socketTable_.size() < kSocketTableLimit) socketTable_[key] = fresh;
                            else create = false;
                        }
                        if (create) {
                            {
                                std::lock_guard l(fresh->lock);
                                FeedStream(*fresh, data + at, size - at, false, *this);
                            }
                            handleRecordDelivery(fresh, id);
                        }
                    }
                }
            }
        }
    } else {
        // A reinjected message needs the magic and at least the message overhead; its first 16 id
        // bytes pick the pending record.
        if (size < msg::Overhead || getBE16(data) != PACK_MAGIC) return;
        const std::string id = ConnectionIdOf(data, size, 16);
        RecordPtr pending = findRecord(id);
        if (!pending) return;
        std::string liveKey;
        bool relayed;
        LinkState state;
        {
            std::lock_guard l(pending->lock);
            liveKey = AddressKey(pending->remoteAddress, pending->remotePort);
            relayed = !pending->relayTerminal.empty();
            state = pending->state;
        }
        RecordPtr live = relayed ? nullptr : findRecord(liveKey);
        if (!live) {
            // Messages for a closed pending record without a live record are dropped.
            if (closed(state)) return;
            {
                std::lock_guard l(pending->lock);
                // Refreshing relayActivityTick keeps connectionSweep from closing the record as an
                // idle relay.
                pending->relayActivityTick = now();
                FeedStream(*pending, data, size, true, *this);
            }
            handleRecordDelivery(pending, "");
        } else {
            {
                std::lock_guard l(live->lock);
                FeedStream(*live, data, size, true, *this);
            }
            handleRecordDelivery(live, id);
        }
    }
    // Runs after every datagram while receiveLock_ is still held.
    runEvents();
}

// Queued as origin 1 with an empty sender for threadPackHandling; dropped when the queue holds
// kReceiveQueueLimit entries.
void Instance::reinject(const Bytes& message) {
    std::lock_guard l(receiveQueueLock_);
    if (receiveQueue_.size() >= kReceiveQueueLimit) return;
    receiveQueue_.push_back({1, sockaddr_in{}, message});
    receiveQueueReady_.notify_one();
}

// ---- threads -------------------------------------------------------------------------------------

void Instance::startWorkers() {
    // Counted before they start, so the socket thread's stop cannot pass a worker not yet running.
    runningWorkers_ = 2;
    // Only packThread_ and relayThread_ call workerExited; the socket thread waits for their count
    // to reach zero.
    udpThread_ = std::thread([this] { threadUdp(); });
    packThread_ = std::thread([this] { threadPackHandling(); });
    relayThread_ = std::thread([this] { threadAudioMix(); });
}

void Instance::stopWorkers() {
    {
        // Set under both queue locks, so a worker between its check and its wait cannot miss it.
        std::scoped_lock l(receiveQueueLock_, relayQueueLock_);
        stop_ = true;
    }
    receiveQueueReady_.notify_all();
    relayQueueReady_.notify_all();
    {
        // Taking and releasing readerRoleLock_ means threadUdp either sees stop_ before waiting or
        // is already waiting when the notify comes.
        std::lock_guard l(readerRoleLock_);
    }
    readerRoleFree_.notify_all();
    {
        std::lock_guard l(dataQueueLock_);  // a caller of waitData between its check and its wait
    }
    dataReady_.notify_all();
    // The stop eventfd breaks the poll in threadUdp and in a caller reading in waitData.
    std::uint64_t one = 1;
    if (write(stopEventFd_, &one, sizeof one) < 0) {
    }
    // The socket thread is joined last because it waits for the other two before sending its
    // log-offs.
    if (packThread_.joinable()) packThread_.join();
    if (relayThread_.joinable()) relayThread_.join();
    if (udpThread_.joinable()) udpThread_.join();
}

// Uses receiveQueueLock_, the lock under which threadUdp waits on workersGone_.
void Instance::workerExited() {
    std::lock_guard l(receiveQueueLock_);
    --runningWorkers_;
    workersGone_.notify_all();
}

void Instance::threadUdp() {
    // Datagrams are handled on the thread that reads them: a hand-over to another thread would
    // cost a wake-up per datagram on the round trip. While callers wait in waitData they read the
    // socket themselves; this thread takes the socket back once no caller has read it for
    // kCallerGrace (a caller looping on waitData comes back within microseconds, and waking this
    // thread for each datagram meanwhile would put it in the caller's way).
    auto buffers = std::make_unique<ReceiveBuffers>();
    std::uint32_t lastSweep = now();
    while (!stop_) {
        // untilSweep is the time left until the next sweep, or 0 when one is overdue; the
        // subtraction stays right across the tick wrap.
        const std::uint32_t sinceSweep = now() - lastSweep;
        const int untilSweep = static_cast<int>(sinceSweep >= kSweepEveryMs ? 0 : kSweepEveryMs - sinceSweep);
        const auto sweepAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(untilSweep);
        bool read = false;
        {
            // While a caller reads, the thread waits for readerRoleFree_; after the caller leaves
            // it waits until callerLeft_ plus kCallerGrace. If the sweep falls due first, read
            // stays false and the sweep runs without a read.
            std::unique_lock l(readerRoleLock_);
            while (!stop_ && std::chrono::steady_clock::now() < sweepAt) {
                if (callerReads_) {
                    socketThreadWaits_ = true;
                    readerRoleFree_.wait_until(l, sweepAt);
                    socketThreadWaits_ = false;
                    continue;
                }
                const auto handBack = callerLeft_ + kCallerGrace;
                if (std::chrono::steady_clock::now() >= handBack) {
                    read = true;
                    break;
                }
                readerRoleFree_.wait_until(l, std::min(handBack, sweepAt));
            }
        }
        if (read) {
            // Wakes for a datagram or the stop, or when the next sweep is due.
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stopEventFd_, POLLIN, 0}};
            // Waits up to untilSweep ms; the result is not needed because readSocket returns at
            // once when nothing is queued on the socket.
            poll(fds, 2, untilSweep);
            // Checked again because a caller may have claimed the socket during poll; readerLock_
            // keeps a second reader out.
            if (!callerReads_) {
                std::lock_guard reader(readerLock_);
                readSocket(*buffers, kReceiveBurst);
            }
        }
        StirRandomPool();
        if (now() - lastSweep >= kSweepEveryMs) {
            lastSweep = now();
            sweep();
        }
    }
    {
        // The log-offs below go out after the other workers have handled their last message.
        std::unique_lock l(receiveQueueLock_);
        workersGone_.wait(l, [this] { return runningWorkers_ == 0; });
    }
    std::vector<RecordPtr> live;
    {
        // The table is emptied under the lock, and each log-off is sent under its record's own
        // lock only for records in a live open state.
        std::unique_lock l(socketTableLock_);
        for (auto& [key, r] : socketTable_) live.push_back(r);
        socketTable_.clear();
    }
    bool sent = false;
    for (auto& r : live) {
        std::lock_guard l(r->lock);
        if (liveOpen(r->state)) {
            Bytes m = BuildMessage(r->sendSequence, COMMAND_CONNECT_LOGOFF, {}, r->scrambleKey.data());
            SendFragments(*r, m, true, *this);
            sent = true;
        }
    }
    // The socket stays open a second after the log-offs, so that a peer answering one reaches an
    // open port rather than an ICMP error while it closes its side.
    if (sent) std::this_thread::sleep_for(std::chrono::seconds(1));
    Log(LOG_INFO, "ThreadProc_UDP exited_.");
}

// Handles reinjected messages in order; once stop_ is set it leaves, possibly with entries still
// queued.
void Instance::threadPackHandling() {
    while (!stop_) {
        Received entry;
        {
            std::unique_lock l(receiveQueueLock_);
            receiveQueueReady_.wait(l, [this] { return stop_ || !receiveQueue_.empty(); });
            if (receiveQueue_.empty()) continue;
            entry = std::move(receiveQueue_.front());
            receiveQueue_.pop_front();
        }
        processDatagram(entry.origin, entry.from, entry.data.data(), entry.data.size());
    }
    Log(LOG_INFO, "ThreadProc_PackHandling exited_.");
    workerExited();
}

// Pops one entry at a time so relayQueueLock_ is not held while SendToTerminal sends; each message
// goes reliably to its relay terminal wrapped together with its peer.
void Instance::drainRelayQueue() {
    for (;;) {
        RelayEntry e;
        {
            std::lock_guard l(relayQueueLock_);
            if (relayQueue_.empty()) return;
            e = std::move(relayQueue_.front());
            relayQueue_.pop_front();
        }
        SendToTerminal(e.relayTerminal, COMMAND_DATA_RELAY, RelayRecord(e.peer, e.message), nullptr, true);
    }
}

// Sleeps until a relay message is queued or stop_ is set, then drains the whole queue outside the
// lock.
void Instance::threadAudioMix() {
    // Wakes for each queued relay message and for the stop.
    while (!stop_) {
        {
            std::unique_lock l(relayQueueLock_);
            relayQueueReady_.wait(l, [this] { return stop_ || !relayQueue_.empty(); });
        }
        drainRelayQueue();
    }
    Log(LOG_INFO, "ThreadProc_AudioMIX exited_.");
    workerExited();
}

// Pumps messages about every 10 ms until ms has passed, so the wait can overrun by up to 10 ms; ms
// of 0 or less returns at once.
void Instance::waitStep(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    }
}

}  // namespace qlterminal
