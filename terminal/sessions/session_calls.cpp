// The blocking calls of a terminal: login to the service host, terminal queries, connections,
// disconnection and shutdown, notifications, and the application data calls.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "terminal/sessions/session_calls.h"

#include <chrono>
#include "terminal/transport/data_records.h"
#include "terminal/transport/session_records.h"
#include "terminal/transport/transport_log.h"
#include "terminal/sessions/udp_instance.h"

namespace qlterminal {

namespace {

// Implements the blocking calls behind the C exports, each on one Instance: logging in to the
// service host in a begin phase and a login phase, asking the host for terminal records through a
// query table that the dispatcher fills, creating peer connections and polling user status until
// they come up, logging links off, and sending or taking application data. Waits poll in small
// steps through waitStep and stop early once the abort flag is set, which TerminalShutdown raises.
// After a successful ConnectQuorlan, keepLoggedIn lets startRelogin's thread repeat LoginToHost
// under the same loginLock until the session is back or the flag is cleared.
constexpr int kBeginAttempts = 10;
constexpr int kBeginWaitMs = 10000;
constexpr int kLoginAttempts = 10;
constexpr int kLoginWaitMs = 1000;
constexpr int kQueryWaitMs = 20000;
constexpr int kConnectWaitMs = 20000;
constexpr int kWorkBufferSize = 65536;
constexpr int kReloginPauseMs = 5000;

// Reports STATUS_RELAYED for a connected user that has a relay terminal, the user's stored status
// otherwise, and STATUS_UNKNOWN when no user of that name exists.
int userStatus(Instance& in, const std::string& name) {
    UserPtr u = in.findUser(name);
    if (!u) return STATUS_UNKNOWN;
    std::lock_guard l(u->lock);
    if (u->status == STATUS_CONNECTED && !u->relayTerminal.empty()) return STATUS_RELAYED;
    return u->status;
}

// Waits up to `ms` in `step` pauses until `done`; false on time-out or abort.
template <class Pred>
bool waitFor(Instance& in, int ms, int step, Pred done) {
    // done is checked before abort, so a condition already met wins even after abort; waited
    // counts pauses, not elapsed time. E.g. ms 1000, step 200 checks at 0, 200, 400, 600, 800 and
    // 1000, with five pauses, then returns false.
    for (int waited = 0;; waited += step) {
        if (done()) return true;
        if (in.abort || waited >= ms) return false;
        in.waitStep(step);
    }
}

// Copies at most max bytes and stops at the first zero byte, so fixed-width fields without a
// terminator are never read past max.
std::string cut(const char* text, std::size_t max) { return std::string(text, strnlen(text, max)); }

// Waits for the reply of a query (wall clock, 200 ms steps).
bool awaitQuery(Instance& in, const std::string& key, TerminalQuery& out) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQueryWaitMs);
    while (std::chrono::steady_clock::now() < until && !in.abort) {
        if (in.readQuery(key, out)) return true;
        in.waitStep(200);
    }
    // One last read after the deadline or abort picks up a reply that arrived during the final
    // pause.
    return in.readQuery(key, out);
}

// Connecting a UDP socket sends nothing but makes the kernel choose a route, and getsockname then
// gives the local address on that route; any failure, including an unparsable dotted address,
// returns an empty string.
std::string LocalAddressToward(const std::string& dotted, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::string result;
    if (inet_pton(AF_INET, dotted.c_str(), &to.sin_addr) == 1 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char text[INET_ADDRSTRLEN] = {};
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            result = text;
    }
    close(fd);
    return result;
}

// A record counts as found only with a non-empty public address and a non-zero public port.
bool hasAddress(const TerminalInfo& t) { return t.publicAddress[0] != 0 && t.publicPort != 0; }

// Text fields are cut to their fixed widths: 31 bytes for the name and addresses, 16 for the
// connection id.
ConnectionSpec specFrom(const TerminalInfo& t) {
    ConnectionSpec s;
    s.name = cut(t.name, 31);
    s.linkType = t.linkType;
    s.connectionId = cut(t.connectionId, 16);
    s.publicAddress = cut(t.publicAddress, 31);
    s.publicPort = t.publicPort;
    s.lanAddress = cut(t.lanAddress, 31);
    s.lanPort = t.lanPort;
    s.key = t.key;
    s.info = t;
    return s;
}

// Closes both socket records of the user, the one keyed by public address and port and the one
// keyed by connection id; the fields are copied under the user lock, which is released before the
// records are changed.
void setStatesToZero(Instance& in, const std::string& name) {
    UserPtr u = in.findUser(name);
    if (!u) return;
    std::string address, id;
    std::uint16_t port;
    {
        std::lock_guard l(u->lock);
        address = u->info.publicAddress;
        port = u->info.publicPort;
        id = cut(u->info.connectionId, 16);
    }
    in.setRecordState(AddressKey(address, port), LinkState::Closed);
    in.setRecordState(id, LinkState::Closed);
}

}  // namespace

// Holds receiveLock_ across the lookup and configLock_ while storing the results; an empty result
// from LocalAddressToward keeps the previous local address.
bool Instance::resolveServiceHost(const std::string& host, std::uint16_t port, std::string& dotted) {
    std::lock_guard rl(receiveLock_);
    if (!ResolveAddress(host, dotted)) return false;
    std::lock_guard l(configLock_);
    identity_.hostAddress = dotted;
    // The address this host uses toward the service host is its address in its own network; the
    // host-name lookup often yields a loopback alias (127.0.1.1) on Linux.
    const std::string toward = LocalAddressToward(dotted, port);
    if (!toward.empty()) identity_.localAddress = toward;
    return true;
}

// Removes the own user entry, then each socket record flagged as a service host link, reading each
// flag under the record's lock while the table is held exclusively.
void Instance::dropServiceHostLinks(const std::string& own) {
    {
        std::unique_lock l(userTableLock_);
        userTable_.erase(own);
    }
    std::unique_lock l(socketTableLock_);
    for (auto it = socketTable_.begin(); it != socketTable_.end();) {
        bool old;
        {
            std::lock_guard rl(it->second->lock);
            old = it->second->serviceHostLink();
        }
        it = old ? socketTable_.erase(it) : std::next(it);
    }
}

// For each link not to the service host, sends a logoff when it is live open and then marks it
// closed either way; returns whether any logoff went out, which TerminalShutdown uses to decide
// whether to pause.
bool Instance::closeTerminalLinks() {
    bool sent = false;
    std::shared_lock tl(socketTableLock_);
    for (auto& [key, rec] : socketTable_) {
        std::lock_guard l(rec->lock);
        if (rec->serviceHostLink()) continue;
        if (liveOpen(rec->state)) {
            Bytes m = BuildMessage(rec->sendSequence, COMMAND_CONNECT_LOGOFF, {}, rec->scrambleKey.data());
            SendFragments(*rec, m, true, *this);
            sent = true;
        }
        rec->state = LinkState::Closed;
    }
    return sent;
}

// Returns -1 for a null or empty host or name, and 0 at once when the same host, port, role, name
// and password are already connected; extra is not part of that comparison. A different identity
// first shuts the current session down.
int ConnectQuorlan(Instance& in, const char* host, std::uint16_t port, const char* name, const char* password,
                   int role, int extra) {
    if (!host || !*host || !name || !*name) return -1;
    const std::string hostText = host, nameText = cut(name, 31), pass = password ? password : "";
    const Identity was = in.identity();
    const bool same = was.hostName == hostText && was.hostPort == port && was.role == role && was.name == nameText &&
                      was.password == pass;
    if (same && in.ownStatus() == STATUS_CONNECTED) return 0;
    if (!same) TerminalShutdown(in);

    // Serialises with the relogin thread, which takes the same lock around its LoginToHost.
    std::lock_guard login(in.loginLock);
    // A login of another thread with the same arguments may have finished while this one waited.
    if (const Identity now = in.identity(); now.hostName == hostText && now.hostPort == port && now.role == role &&
                                            now.name == nameText && now.password == pass && in.loggedIn())
        return 0;
    // TerminalShutdown sets abort, and every wait in LoginToHost would end at once if it stayed
    // set.
    in.abort = false;
    in.changeIdentity([&](Identity& id) {
        id.hostName = hostText;
        id.hostPort = port;
        id.role = role;
        id.extra = extra;
        id.name = nameText;
        id.password = pass;
    });
    const int rt = LoginToHost(in);
    // From now on a lost session is logged in again by itself, until the caller logs off.
    if (rt == 0) in.keepLoggedIn = true;
    return rt;
}

// Returns -1 when resolution or connection creation fails, the send's own error when a begin
// cannot be sent, -1 on abort or when no begin is answered, 0 once connected, and -2 when the
// login is not accepted. A failed send, an unanswered begin and a refused login log off from the
// service host; a failed resolution, a failed creation and an abort return without a logoff.
int LoginToHost(Instance& in) {
    const Identity who = in.identity();
    const std::string& hostText = who.hostName;
    const std::string& nameText = who.name;
    const std::string& pass = who.password;
    const std::uint16_t port = who.hostPort;
    const int role = who.role, extra = who.extra;
    std::string dotted;
    if (!in.resolveServiceHost(hostText, port, dotted)) return -1;
    // A previous link to the service host (after a disconnection or a refused login) is replaced
    // at once rather than at the next sweep, so that the new begin does not go out on it.
    in.dropServiceHostLinks(nameText);
    ConnectionSpec s;
    s.name = nameText;
    s.password = pass;
    s.linkType = LINK_SERVICE_HOST;
    s.connectionId = NewConnectionId();
    s.publicAddress = dotted;
    s.publicPort = port;
    if (in.CreateConnection(s) != 0) return -1;

    const Key16 zero{};
    bool answered = false;
    // Up to ten begins, each waiting up to ten seconds for the own status to become half-open or
    // connected, which onBeginReply brings about.
    for (int i = 0; i < kBeginAttempts && !answered; ++i) {
        int rt = in.SendToTerminal(nameText, COMMAND_CONNECT_BEGIN, NamePayload(nameText, s.connectionId), zero.data(),
                                   true);
        if (rt != 0) {
            DisConnectFromTerminal(in, nameText);
            return rt;
        }
        answered = waitFor(in, kBeginWaitMs, 200, [&] {
            int st = in.ownStatus();
            return st == STATUS_HALF_OPEN || st == STATUS_CONNECTED;
        });
        if (in.abort) return -1;
    }
    if (!answered) {
        DisConnectFromTerminal(in, nameText);
        return -1;
    }
    in.waitStep(1000);
    Key16 challenge{};
    // onBeginReply copied the service host's challenge into the own user's key field; the login
    // digest is the MD5 of that challenge's text followed by the password.
    if (UserPtr u = in.findUser(nameText)) {
        std::lock_guard l(u->lock);
        std::memcpy(challenge.data(), u->info.key, 16);
    }
    LoginRequest req;
    req.name = nameText;
    req.digest = Md5Of({KeyText(challenge), pass});
    req.localAddress = in.identity().localAddress;
    req.localPort = in.port();
    req.role = role;
    req.extra = extra;
    for (int i = 0; i < kLoginAttempts; ++i) {
        // A reply to an earlier attempt may already have connected the link, so the status is
        // checked before each send; STATUS_UNKNOWN also ends the wait, but only STATUS_CONNECTED
        // counts as success below.
        if (in.ownStatus() == STATUS_CONNECTED) break;
        in.SendToTerminal(nameText, COMMAND_CONNECT_LOGIN, LoginPayload(req), nullptr, true);
        if (waitFor(in, kLoginWaitMs, 200, [&] {
                int st = in.ownStatus();
                return st == STATUS_CONNECTED || st == STATUS_UNKNOWN;
            }))
            break;
    }
    if (in.ownStatus() == STATUS_CONNECTED) return 0;
    DisConnectFromTerminal(in, nameText);
    return -2;
}

// The key is registered in the query table before the request goes out, so that onTerminalList has
// a slot to fill; flag travels in byte 32 of the name payload. *out is written even on time-out,
// and the result is 0 only when a reply came and carries an address.
int GetTerminalInfo(Instance& in, const char* name, TerminalQuery* out, std::uint8_t flag) {
    if (!out || !name || !in.loggedIn()) return -1;
    const std::string key = cut(name, 31);
    std::memset(out, 0, sizeof *out);
    in.putQuery(key, false);
    Bytes payload = NamePayload(key);
    payload[32] = flag;
    if (in.SendToTerminal(in.ownName(), COMMAND_REQUEST_TERMINALS, payload, nullptr, true) != 0) {
        in.removeQuery(key);
        return -1;
    }
    TerminalQuery q{};
    bool done = awaitQuery(in, key, q);
    *out = q;
    in.removeQuery(key);
    return done && hasAddress(q.info) ? 0 : -1;
}

// The own name counts as connected. A target in any other known state is logged off, and the call
// waits up to six seconds for its user to disappear, then fetches its record with flag 1 and
// creates the connection. Returns 0 when connected or relayed, -1 when not logged in or on a
// lookup or creation failure, and -2 if the target is not up within twenty seconds.
int ConnectTerminal(Instance& in, const char* name) {
    if (!name) return -1;
    const std::string target = cut(name, 31);
    if (target == in.ownName()) return 0;
    if (!in.loggedIn()) return -1;
    int st = userStatus(in, target);
    if (st == STATUS_CONNECTED || st == STATUS_RELAYED) return 0;
    if (st != STATUS_UNKNOWN) {
        DisConnectFromTerminal(in, target);
        in.waitStep(1000);
        // The sweep removes the closed records and the user; wait for it before creating anew.
        waitFor(in, 6000, 100, [&] { return userStatus(in, target) == STATUS_UNKNOWN; });
    }
    TerminalQuery q{};
    if (GetTerminalInfo(in, target.c_str(), &q, 1) != 0) return -1;
    if (in.CreateConnection(specFrom(q.info)) != 0) {
        // Created by the service host's report in the meantime: wait for it as well.
        if (userStatus(in, target) == STATUS_UNKNOWN) return -1;
    }
    return waitFor(in, kConnectWaitMs, 100,
                   [&] {
                       int s = userStatus(in, target);
                       return s == STATUS_CONNECTED || s == STATUS_RELAYED;
                   })
               ? 0
               : -2;
}

// Asks the service host for a relay path. onTerminalList fills the query and queues the connection
// events that do the work, so this call only waits for the target to show as relayed.
int ConnectTerminalByProxy(Instance& in, const char* name) {
    if (!name) return -1;
    const std::string target = cut(name, 31);
    if (target == in.ownName()) return 0;
    if (!in.loggedIn()) return -1;
    int st = userStatus(in, target);
    if (st == STATUS_CONNECTED || st == STATUS_RELAYED) return 0;
    if (st != STATUS_UNKNOWN) {
        DisConnectFromTerminal(in, target);
        // The limit of 1 << 30 ms means that, in practice, this waits until the user is gone or
        // abort is set; abort returns -1.
        if (!waitFor(in, 1 << 30, 100, [&] { return userStatus(in, target) == STATUS_UNKNOWN; })) return -1;
    }
    in.putQuery(target, false);
    if (in.SendToTerminal(in.ownName(), COMMAND_REQUEST_TRANSFERPROXY, NamePayload(target), nullptr, true) != 0) {
        in.removeQuery(target);
        return -1;
    }
    TerminalQuery q{};
    bool done = awaitQuery(in, target, q);
    in.removeQuery(target);
    if (!done || !hasAddress(q.info)) return -1;
    in.waitStep(500);
    // Stops waiting once the target is relayed or unknown; only relayed yields 0.
    waitFor(in, kConnectWaitMs, 100, [&] {
        int s = userStatus(in, target);
        return s == STATUS_RELAYED || s == STATUS_UNKNOWN;
    });
    return userStatus(in, target) == STATUS_RELAYED ? 0 : -1;
}

// The reply is found through the kWaitTerminal slot because the target's name is not known in
// advance; onTerminalList falls back to that slot for any record without a slot of its own. A kind
// other than LINK_SERVICE_TERMINAL returns -1 without sending anything.
int ConnectServiceTerminal(Instance& in, int kind, TerminalQuery* out) {
    if (!out || !in.loggedIn()) return -1;
    std::memset(out, 0, sizeof *out);
    in.putQuery(kWaitTerminal, true);
    if (kind != LINK_SERVICE_TERMINAL) {
        in.removeQuery(kWaitTerminal);
        return -1;
    }
    if (in.SendToTerminal(in.ownName(), COMMAND_REQUEST_SERVICE_TERMINAL, {}, nullptr, true) != 0) {
        in.removeQuery(kWaitTerminal);
        return -1;
    }
    TerminalQuery q{};
    bool done = awaitQuery(in, kWaitTerminal, q);
    in.removeQuery(kWaitTerminal);
    *out = q;
    if (!done || q.info.linkType != kind || !hasAddress(q.info)) return -1;
    const std::string target = cut(q.info.name, 31);
    // A connection is created only when no user of the returned name exists yet.
    if (userStatus(in, target) == STATUS_UNKNOWN && in.CreateConnection(specFrom(q.info)) != 0) return -1;
    return waitFor(in, kConnectWaitMs, 100,
                   [&] {
                       int s = userStatus(in, target);
                       return s == STATUS_CONNECTED || s == STATUS_RELAYED;
                   })
               ? 0
               : -2;
}

int GetTerminalStatus(Instance& in, const char* name) { return name ? userStatus(in, cut(name, 31)) : STATUS_UNKNOWN; }

// Returns 1 or 0 from the user's LAN flag, or STATUS_UNKNOWN for a null or unknown name.
int GetTerminalIsLAN(Instance& in, const char* name) {
    UserPtr u = name ? in.findUser(cut(name, 31)) : nullptr;
    if (!u) return STATUS_UNKNOWN;
    std::lock_guard l(u->lock);
    return u->lanFlag ? 1 : 0;
}

int GetConnectedTerminalInfo(Instance& in, const char* name, TerminalInfo* out) {
    UserPtr u = name && out ? in.findUser(cut(name, 31)) : nullptr;
    if (!u) return -1;
    std::lock_guard l(u->lock);
    *out = u->info;
    return 0;
}

// The send's result is ignored and 0 is always returned; the records are only marked closed here,
// and removing them is left to the sweep.
int DisConnectFromTerminal(Instance& in, const std::string& name) {
    in.SendToTerminal(name, COMMAND_CONNECT_LOGOFF, {}, nullptr, true);
    in.drainRelayQueue();
    setStatesToZero(in, name);
    return 0;
}

int DisConnectFromQuorlan(Instance& in) {
    // keepLoggedIn is cleared first so that the relogin thread does not log straight back in.
    in.keepLoggedIn = false;
    return DisConnectFromTerminal(in, in.ownName());
}

// Setting abort ends every pending wait, and it stays set until the next ConnectQuorlan clears it.
// The one-second pause happens only when closeTerminalLinks actually sent a logoff, and the
// service host is logged off last.
int TerminalShutdown(Instance& in) {
    in.keepLoggedIn = false;
    in.abort = true;
    if (in.fileService) in.fileService->shutdown();
    if (in.cabinetService) in.cabinetService->shutdown();
    if (in.closeTerminalLinks()) in.waitStep(1000);
    DisConnectFromTerminal(in, in.ownName());
    in.clearQueries();
    return 0;
}

// At most one relogin thread runs: reloginRunning_ is set under reloginThreadLock_ and cleared by
// the thread as it ends, and a finished thread is joined before a new one starts. Nothing starts
// while keepLoggedIn is false.
void Instance::startRelogin() {
    std::lock_guard l(reloginThreadLock_);
    if (reloginRunning_ || !keepLoggedIn) return;
    if (reloginThread_.joinable()) reloginThread_.join();  // the last one has ended
    reloginRunning_ = true;
    reloginThread_ = std::thread([this] {
        // Each pass tries LoginToHost under loginLock, so it never overlaps ConnectQuorlan's
        // login, and pauses five seconds after a failed try, cut short when keepLoggedIn is
        // cleared.
        while (keepLoggedIn && !abort) {
            {
                std::lock_guard login(loginLock);
                if (!keepLoggedIn || abort || loggedIn()) break;
                Log(LOG_INFO, "Session with the service host lost: logging in again as user[%s].", ownName().c_str());
                if (LoginToHost(*this) == 0) break;
            }
            waitFor(*this, kReloginPauseMs, 200, [&] { return !keepLoggedIn; });
        }
        reloginRunning_ = false;
    });
}

// The thread is moved out under the lock and joined after the lock is released; because
// keepLoggedIn is cleared first, the thread's loop and its pause both end, though a LoginToHost
// already running finishes before the join returns.
void Instance::stopRelogin() {
    keepLoggedIn = false;
    std::thread t;
    {
        std::lock_guard l(reloginThreadLock_);
        t = std::move(reloginThread_);
    }
    if (t.joinable()) t.join();
}

int TerminalNotify(Instance& in, std::uint16_t command, const char* text) {
    if (!text) return -1;
    // The text is sent with its terminating zero byte to the own name, the service host link; the
    // send's result is ignored.
    Bytes payload(text, text + std::strlen(text) + 1);
    in.SendToTerminal(in.ownName(), command, payload, nullptr, true);
    return 0;
}

// ---- application data -------------------------------------------------------------------------

namespace {

// Accepts data lengths from 1 to 65536 and names lengths from 0 to 1024.
bool validPacket(const DataPacket* p) {
    return p && p->dataLength >= 1 && p->namesLength >= 0 && p->namesLength <= 1024 &&
           p->dataLength <= kWorkBufferSize;
}

// The caller's data after its names.
std::span<const std::uint8_t> dataOf(const DataPacket* p) {
    // The names and then the data lie directly after the DataPacket header in the same buffer.
    const auto* body = reinterpret_cast<const std::uint8_t*>(p + 1);
    return {body + p->namesLength, static_cast<std::size_t>(p->dataLength)};
}

Bytes dataPayload(const DataPacket* p, const std::string& sender, std::string_view names) {
    return DataRecord(static_cast<std::uint32_t>(p->dataType), sender, names, dataOf(p));
}

}  // namespace

int SendP2PData(Instance& in, const DataPacket* p) {
    // Here names holds a single target shorter than 32 bytes, read up to its first zero byte; the
    // data travels as a channel record, which the receiver's onChannelData rebuilds into a data
    // record.
    if (!validPacket(p) || p->namesLength >= 32) return -1;
    const auto* body = reinterpret_cast<const char*>(p + 1);
    const std::string target(body, strnlen(body, static_cast<std::size_t>(p->namesLength)));
    in.SendToTerminal(target, COMMAND_DATA_CHANNEL, ChannelRecord(static_cast<std::uint32_t>(p->dataType), dataOf(p)),
                      nullptr, true);
    return 0;
}

int SendData(Instance& in, const DataPacket* p) {
    if (!validPacket(p)) return -1;
    const auto* body = reinterpret_cast<const char*>(p + 1);
    const std::string_view names(body, static_cast<std::size_t>(p->namesLength));
    // A single name without a tab goes out as a channel message through SendP2PData. Otherwise one
    // data record carrying the whole list is sent to each item, each cut at its first zero; e.g.
    // names "a\tb" sends the same payload to a and then to b, and each receiver's onData checks
    // that its own name is in the list.
    if (!names.empty() && names.find('\t') == std::string_view::npos) return SendP2PData(in, p);
    const Bytes payload = dataPayload(p, in.ownName(), names);
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = names.find('\t', start);
        std::string_view item = names.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        in.SendToTerminal(std::string(item.substr(0, item.find('\0'))), COMMAND_DATA, payload, nullptr, true);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return 0;
}

int SendSystemData(Instance& in, const DataPacket* p) {
    if (!validPacket(p)) return -1;
    const std::string own = in.ownName();
    // The names list holds only the own name plus a zero byte, so the record matches namesInclude
    // on the receiving side.
    const std::string names = own + '\0';
    in.SendToTerminal(own, COMMAND_DATA, dataPayload(p, own, names), nullptr, true);
    return 0;
}

int GetData(Instance& in, std::uint8_t* buffer, std::int32_t* length) {
    if (!buffer || !length || *length <= 0) return -1;
    Bytes packet;
    if (!in.popData(packet)) return -3;
    // Copies at most *length bytes, and the packet is already popped, so the rest is lost: a
    // 100-byte packet into a 60-byte buffer gives 60 bytes and *length 60.
    const std::size_t n = std::min<std::size_t>(packet.size(), static_cast<std::size_t>(*length));
    std::memcpy(buffer, packet.data(), n);
    *length = static_cast<std::int32_t>(n);
    return 0;
}

int WaitData(Instance& in, std::int32_t milliseconds) {
    return in.waitData(std::chrono::milliseconds(std::max(milliseconds, 0))) ? 0 : -3;
}

}  // namespace qlterminal
