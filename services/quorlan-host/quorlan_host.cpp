/*
 * Runs the UDP service host. run polls the socket, passes each datagram to receive, then flushes
 * pending cabinet messages, and every two seconds sweeps stale sessions. receive maps the sender's
 * address to a Session, or to a candidate session when the connection id differs; it feeds the
 * datagram into the transport records and hands each complete message to dispatch. dispatch routes
 * commands to the login, query, relay, service-terminal and storage handlers. Sessions count as
 * unauthenticated until they log in, and sendDatagram caps what such a session may be sent. Logins
 * queue names in justLoggedIn_, so cabinet notices and roots go out in flushCabinet after the
 * login reply.
 */
#include "quorlan_host.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "terminal/transport/transport_log.h"

namespace quorlan {

using namespace qlterminal;

namespace {

constexpr std::uint32_t kSweepMs = 2000;
constexpr std::uint32_t kKeepAliveMs = 1999;
constexpr int kStorageKind = 5;
constexpr std::int32_t kSystemMessageType = 6;

namespace cab = qlterminal::cabinet;

// ORs the XOR of all 16 byte pairs, so the time taken does not depend on where the digests first
// differ.
bool digestEqual(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint8_t d = 0;
    for (int i = 0; i < 16; ++i) d |= a[i] ^ b[i];
    return d == 0;
}

// snprintf truncates to width - 1 characters and terminates the text, so the fixed-width
// TerminalInfo fields never overflow.
void copyText(char* dst, std::size_t width, const std::string& s) { std::snprintf(dst, width, "%s", s.c_str()); }

}  // namespace

// Throws rather than return a partly random key when getrandom delivers fewer than 16 bytes.
Key16 NewKey() {
    Key16 k{};
    if (getrandom(k.data(), k.size(), 0) != static_cast<ssize_t>(k.size()))
        throw std::runtime_error("no random source");
    return k;
}

// Uses the first 8 of 16 random bytes, each as two lowercase hex digits, giving a 16-character id;
// for example, byte 0x3f becomes "3f".
std::string NewConnectionIdText() {
    Key16 k = NewKey();
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        id += hex[k[i] >> 4];
        id += hex[k[i] & 15];
    }
    return id;
}

QuorlanHost::QuorlanHost(TerminalStore& store, HostOptions options) : store_(store), options_(std::move(options)) {}

QuorlanHost::~QuorlanHost() {
    if (fd_ >= 0) close(fd_);
}

// With port 0 in the options the system picks the port; getsockname reads back the port actually
// bound into boundPort_, which port() reports.
void QuorlanHost::open() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("cannot create the UDP socket: ") + std::strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(options_.port);
    if (inet_pton(AF_INET, options_.bindAddress.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + options_.bindAddress);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot bind UDP " + options_.bindAddress + ":" + std::to_string(options_.port) +
                                 ": " + std::strerror(errno));
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    boundPort_ = ntohs(a.sin_port);
}

std::uint32_t QuorlanHost::now() { return MillisecondClock(); }

// While a session that has not logged in is handled, resend requests to it are dropped and only
// limitedSends_ datagrams pass, each one using up one send; other records transmit without limit.
void QuorlanHost::sendDatagram(SocketRecord& r, const std::uint8_t* data, std::size_t size) {
    if (&r == limitedRecord_) {
        const bool resendRequest = size >= longframe::Overhead && data[2] != 0 && data[msg::Kind] == PACK_RESEND_REQUEST;
        if (resendRequest || limitedSends_ <= 0) return;
        --limitedSends_;
    }
    transmit(r.remoteSocketAddress, data, size);
}

void QuorlanHost::transmit(const sockaddr_in& to, const std::uint8_t* data, std::size_t size) {
    sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Each pass waits up to 200 ms for input, then drains at most 256 datagrams without blocking so
// that cabinet flushing and sweeps still run under load; stop_ is checked once per pass.
void QuorlanHost::run() {
    Bytes buf(65536);
    std::uint32_t lastSweep = now();
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        poll(&p, 1, 200);
        for (int i = 0; i < 256; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) break;
            receive(from, buf.data(), static_cast<std::size_t>(n));
        }
        flushCabinet();
        // Unsigned subtraction keeps the interval correct when the millisecond clock wraps.
        if (now() - lastSweep >= kSweepMs) {
            lastSweep = now();
            sweep();
        }
    }
}

// Same per-datagram path as run, without the socket, and without a sweep.
void QuorlanHost::handleDatagram(const sockaddr_in& from, const std::uint8_t* data, std::size_t size) {
    receive(from, data, size);
    flushCabinet();
}

// Looks only in sessions_, so a login still under way as a candidate reports false.
bool QuorlanHost::loggedInAt(const sockaddr_in& address) const {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    auto it = sessions_.find(AddressKey(text, ntohs(address.sin_port)));
    return it != sessions_.end() && it->second->loggedIn();
}

void QuorlanHost::receive(const sockaddr_in& from, const std::uint8_t* data, std::size_t size) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    const std::uint16_t port = ntohs(from.sin_port);
    const std::string key = AddressKey(text, port);
    // Terminals speak to the host in long frames; the connection id names the login.
    const bool longFrame = size >= longframe::Overhead && getBE16(data) == PACK_MAGIC && data[2] != 0;
    const std::string id = longFrame ? ConnectionIdOf(data, size, 16) : std::string();
    // A datagram with another connection id than the session at its address is a new login (a
    // restarted terminal) or a forgery. It gets a candidate session of its own, which replaces
    // the session only once its login has been authenticated.
    Session* s = nullptr;
    // A candidate with the same connection id takes precedence over the session at the same key,
    // so later datagrams of a login under way reach the candidate.
    auto candidate = candidates_.find(key);
    auto it = sessions_.find(key);
    if (candidate != candidates_.end() && longFrame && candidate->second->rec.connectionId == id) {
        s = candidate->second.get();  // the old session may have gone meanwhile
    } else if (it != sessions_.end() && longFrame && !id.empty() && id != it->second->rec.connectionId) {
        // Short datagrams never start a candidate.
        if (size <= 48) return;
        if (!makeRoomForNewSession()) return;
        // The room made may have been this address's own session or candidate.
        it = sessions_.find(key);
        // If making room dropped this address's session, the datagram is handled again from the
        // top, where it starts a fresh session instead of a candidate.
        if (it == sessions_.end()) return receive(from, data, size);
        Log(LOG_INFO, "New login from [%s]", key.c_str());
        // Replacing an earlier candidate at this key destroys it, and its destructor lowers the
        // unauthenticated count.
        candidates_[key] = newSession(from, text, port, id);
        candidate = candidates_.find(key);
        s = candidate->second.get();
        // This entry lets makeRoomForNewSession and sweep find the session later by key and
        // pointer.
        unauthenticatedByAge_.emplace_back(key, s);
    } else if (it != sessions_.end()) {
        s = it->second.get();
        candidate = candidates_.end();
    } else {
        if (!longFrame || id.empty() || size <= 48) return;
        if (!makeRoomForNewSession()) return;
        s = sessions_.emplace(key, newSession(from, text, port, id)).first->second.get();
        unauthenticatedByAge_.emplace_back(key, s);
        candidate = candidates_.end();
    }
    // A session that has not logged in gets no resend answers and at most one datagram back.
    limitedRecord_ = s->loggedIn() ? nullptr : &s->rec;
    // limitedSends_ is 0 while the stream is fed, so no transport answer escapes, and 1 while
    // messages are dispatched, so the session gets at most one reply.
    limitedSends_ = 0;
    FeedStream(s->rec, data, size, false, *this);
    limitedSends_ = 1;
    HandlePack(s->rec, *this, [&](SocketRecord&, const std::uint8_t* m, std::size_t n, Bytes& reply) {
        return dispatch(*s, m, n, reply);
    });
    limitedRecord_ = nullptr;
    // A candidate that logged in during this datagram takes over the key; assigning it to
    // sessions_[key] destroys the previous session there.
    if (candidate != candidates_.end() && s->loggedIn()) {
        Log(LOG_INFO, "Login of user[%s] from [%s] replaces the session there", s->rec.user.c_str(), key.c_str());
        sessions_[key] = std::move(candidate->second);
        candidates_.erase(candidate);
    }
}

// Pops entries oldest first. An entry is dropped only if its table still holds that very session
// and the session has not logged in; stale entries simply vanish. Erasing destroys the Session,
// whose destructor lowers unauthenticated_ and so ends the loop.
bool QuorlanHost::makeRoomForNewSession() {
    while (unauthenticated_ >= options_.maxUnauthenticated && !unauthenticatedByAge_.empty()) {
        auto [key, session] = unauthenticatedByAge_.front();
        unauthenticatedByAge_.pop_front();
        for (auto* table : {&candidates_, &sessions_}) {
            auto it = table->find(key);
            if (it == table->end() || it->second.get() != session || it->second->loggedIn()) continue;
            Log(LOG_WARN, "Session table full: dropping the session of [%s] that has not logged in", key.c_str());
            table->erase(it);
            break;
        }
    }
    return unauthenticated_ < options_.maxUnauthenticated;
}

std::unique_ptr<QuorlanHost::Session> QuorlanHost::newSession(const sockaddr_in& from, const char* address,
                                                             std::uint16_t port, const std::string& id) {
    // The constructor increments unauthenticated_, so the new session is counted before it is
    // stored anywhere.
    auto s = std::make_unique<Session>(unauthenticated_);
    s->rec.connectionId = id;
    s->rec.linkType = LINK_SERVICE_HOST;
    s->rec.state = LinkState::Created;
    s->rec.remoteAddress = address;
    s->rec.remotePort = port;
    s->rec.remoteSocketAddress = from;
    s->rec.lastReceiveTick = now();
    return s;
}

// Linear scan of sessions_ only. Candidates are never found by name, and sessions closed by a
// newer login are skipped.
QuorlanHost::Session* QuorlanHost::findByName(const std::string& name) {
    for (auto& [key, s] : sessions_)
        if (s->loggedIn() && s->rec.user == name && s->rec.state != LinkState::Closed) return s.get();
    return nullptr;
}

TerminalInfo QuorlanHost::describe(const Session& s, const Key16& key, const std::string& connectionId) const {
    TerminalInfo t{};
    copyText(t.name, sizeof t.name, s.rec.user);
    copyText(t.publicAddress, sizeof t.publicAddress, s.rec.remoteAddress);
    t.publicPort = s.rec.remotePort;
    copyText(t.lanAddress, sizeof t.lanAddress, s.lanAddress);
    t.lanPort = s.lanPort;
    t.linkType = s.kind;
    std::memcpy(t.key, key.data(), 16);
    copyText(t.connectionId, sizeof t.connectionId, connectionId);
    return t;
}

void QuorlanHost::send(Session& to, std::uint16_t command, const Bytes& payload) {
    // Unlike a reply, this goes out at once in fragments, scrambled with the recipient's current
    // key.
    Bytes m = BuildMessage(to.rec.sendSequence, command, payload, to.rec.scrambleKey.data());
    SendFragments(to.rec, m, true, *this);
}

int QuorlanHost::dispatch(Session& s, const std::uint8_t* m, std::size_t size, Bytes& reply) {
    const std::uint16_t command = MessageCommand(m);
    const std::uint32_t len = MessagePayloadLength(m);
    // The declared payload length must match the message exactly; a length of 10 requires a size
    // of 10 + msg::Overhead.
    if (std::size_t{len} + msg::Overhead != size) return -1;
    const std::uint8_t* p = m + msg::Payload;
    SocketRecord& r = s.rec;
    // Results used here: 1 handled, 0 refused before login, -1 bad length, parse or check failure,
    // -2 unknown command; anything below 1 is logged at the end.
    int rt = -2;
    switch (command) {
    case COMMAND_CONNECT_BEGIN: {
        if (len != kBeginPayloadSize) {
            rt = -1;
            break;
        }
        r.user = FixedText(p, 32);
        r.challenge = NewKey();
        Bytes payload(64, 0);
        std::memcpy(payload.data(), r.challenge.data(), 16);
        const Key16 zero{};
        reply = BuildMessage(r.sendSequence, COMMAND_CONNECT_BEGIN_REPLY, payload, zero.data());
        // The login comes scrambled with the challenge; repeated begins still with the zero key.
        r.scrambleKey = r.challenge;
        r.fallbackKeys = {zero};
        r.state = LinkState::HalfOpen;
        // A repeated begin logs the session out again, so it counts as unauthenticated and must
        // log in afresh against the new challenge.
        s.setLoggedIn(false);
        Log(LOG_INFO, "Got COMMAND_CONNECT_BEGIN from[%s:%u] user[%s].", r.remoteAddress.c_str(), r.remotePort,
            r.user.c_str());
        rt = 1;
        break;
    }
    case COMMAND_CONNECT_LOGIN:
        rt = handleLogin(s, p, len, reply);
        break;
    case COMMAND_CONNECT_LOGOFF:
        r.state = LinkState::Closed;
        s.setLoggedIn(false);
        Log(LOG_INFO, "Got COMMAND_CONNECT_LOGOFF from[%s:%u] user[%s]", r.remoteAddress.c_str(), r.remotePort,
            r.user.c_str());
        rt = 1;
        break;
    case COMMAND_CONNECT_TEST:
        rt = s.loggedIn() ? 1 : 0;
        break;
    case COMMAND_REQUEST_TERMINALS:
        rt = s.loggedIn() ? handleQuery(s, p, len, reply) : 0;
        break;
    case COMMAND_REQUEST_TRANSFERPROXY:
        rt = s.loggedIn() ? handleTransferProxy(s, p, len, reply) : 0;
        break;
    case COMMAND_REQUEST_SERVICE_TERMINAL:
        rt = s.loggedIn() ? handleServiceTerminal(s, reply) : 0;
        break;
    case COMMAND_DATA:
        if (s.loggedIn() && s.kind == kStorageKind) {
            rt = handleStorageData(s, p, len);
            break;
        }
        if (s.loggedIn() && options_.echoSystemData) {
            reply = BuildMessage(r.sendSequence, COMMAND_DATA, std::span<const std::uint8_t>(p, len),
                                 r.scrambleKey.data());
            rt = 1;
            break;
        }
        // Data that neither the storage branch nor the echo branch takes is treated like the
        // notices below: refused before login, otherwise logged.
        [[fallthrough]];
    case COMMAND_TERMINAL_ADD_NOTIFY:
    case COMMAND_TERMINAL_DELETE_NOTIFY:
    case COMMAND_REPORT_CHANNEL_STATUS:
    case COMMAND_REPORT_CDR:
        if (!s.loggedIn()) {
            rt = 0;
            break;
        }
        Log(LOG_INFO, "Got command[%u] length[%u] from user[%s]", command, len, r.user.c_str());
        rt = 1;
        if (calls_ && (command == COMMAND_REPORT_CDR || command == COMMAND_REPORT_CHANNEL_STATUS)) {
            try {
                const bool kept = command == COMMAND_REPORT_CDR ? calls_->addCallRecord(r.user, p, len)
                                                                : calls_->addChannelStatus(r.user, p, len);
                // A store that rejects the record turns the result into -1; an exception is only
                // logged and the command still counts as handled.
                if (!kept) rt = -1;
            } catch (const std::exception& e) {
                Log(LOG_ERRO, "Call records: %s", e.what());
            }
        }
        break;
    default:
        rt = -2;
    }
    if (rt < 1)
        Log(LOG_ERRO, "Error Command[%d] rt[%d] from[%s:%u] user [%s]", command, rt, r.remoteAddress.c_str(),
            r.remotePort, r.user.c_str());
    return rt;
}

int QuorlanHost::handleLogin(Session& s, const std::uint8_t* p, std::size_t len, Bytes& reply) {
    SocketRecord& r = s.rec;
    LoginRequest req;
    if (!ParseLogin(p, len, req)) return -1;
    // Checked before the state test, so a retransmitted login after success returns 0 and is never
    // counted as a failed login.
    if (s.loggedIn()) return 0;  // a repeated login after the reply
    if (r.state != LinkState::HalfOpen || req.name != r.user) return -1;
    const auto now = lumafon::services::LoginGuard::Clock::now();
    // While the guard asks for a wait, attempts are refused without an account lookup and without
    // recording another failure.
    if (loginGuard_.wait(req.name, r.remoteAddress, now) > lumafon::services::LoginGuard::Clock::duration::zero()) {
        Log(LOG_WARN, "Login of user[%s] from[%s:%u] not checked: too many failed logins", req.name.c_str(),
            r.remoteAddress.c_str(), r.remotePort);
        return -1;
    }
    std::optional<TerminalAccount> account;
    try {
        account = store_.find(req.name);
    } catch (const std::exception& e) {
        Log(LOG_ERRO, "Terminal store: %s", e.what());
    }
    // A missing account, or a store error, compares against an empty digest and is refused and
    // counted like a wrong password.
    const Key16 expected = account ? Md5Of({KeyText(r.challenge), account->password}) : Key16{};
    if (!account || !digestEqual(expected.data(), req.digest.data())) {
        loginGuard_.failed(req.name, r.remoteAddress, now);
        Log(LOG_WARN, "Login refused for user[%s] from[%s:%u]", req.name.c_str(), r.remoteAddress.c_str(), r.remotePort);
        return -1;
    }
    loginGuard_.succeeded(req.name, r.remoteAddress, now);
    // A terminal logged in elsewhere is replaced by the new login.
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (it->second.get() != &s && it->second->rec.user == req.name) it->second->rec.state = LinkState::Closed;
    // Logging in lowers the unauthenticated count; receive moves a candidate into sessions_ only
    // after this returns.
    s.setLoggedIn(true);
    s.role = req.role;
    s.kind = account->kind;
    s.lanAddress = req.localAddress;
    s.lanPort = req.localPort;
    r.password = account->password;
    TerminalInfo self = describe(s, r.challenge, r.connectionId);
    copyText(self.textB, sizeof self.textB, offlineStorageName());
    // Queued for flushCabinet, which runs after dispatch, so the cabinet messages follow this
    // reply.
    justLoggedIn_.push_back(r.user);
    Bytes payload(kTerminalInfoSize);
    InfoToWire(self, payload.data());
    // The reply is still scrambled with the challenge key. Only afterwards does the session key
    // switch to the digest of challenge, user and password, with the challenge kept as the
    // fallback key.
    reply = BuildMessage(r.sendSequence, COMMAND_CONNECT_LOGIN_REPLY, payload, r.scrambleKey.data());
    r.fallbackKeys = {r.challenge};
    r.scrambleKey = Md5Of({KeyText(r.challenge), r.user, r.password});
    r.state = LinkState::Connected;
    Log(LOG_INFO, "Login of user[%s] role[%d] kind[%d] from[%s:%u]", r.user.c_str(), s.role, s.kind,
        r.remoteAddress.c_str(), r.remotePort);
    return 1;
}

int QuorlanHost::handleQuery(Session& s, const std::uint8_t* p, std::size_t len, Bytes& reply) {
    if (len != kNamePayloadSize) return -1;
    const std::string name = FixedText(p, 32);
    // With flag 1 the found terminal is also told about the requester, using the same key and id,
    // so both sides learn of each other at once; a query for oneself is not forwarded.
    const std::uint8_t flag = p[32];
    Session* target = findByName(name);
    TerminalInfo info{};
    copyText(info.name, sizeof info.name, name);
    // An unknown or logged-out name still gets a reply that carries only the name.
    if (target) {
        const Key16 key = NewKey();
        const std::string id = NewConnectionIdText();
        info = describe(*target, key, id);
        if (flag == 1 && target != &s) {
            TerminalInfo requester = describe(s, key, id);
            send(*target, COMMAND_REPORT_QUERY, InfoListPayload(&requester, 1));
        }
    }
    reply = BuildMessage(s.rec.sendSequence, COMMAND_REQUEST_TERMINALS_REPLY, InfoListPayload(&info, 1),
                         s.rec.scrambleKey.data());
    return 1;
}

int QuorlanHost::handleTransferProxy(Session& s, const std::uint8_t* p, std::size_t len, Bytes& reply) {
    if (len != kNamePayloadSize) return -1;
    const std::string name = FixedText(p, 32);
    Session* target = findByName(name);
    Session* relay = nullptr;
    // The relay is the first logged-in session with role 2 or 3 that is neither side; the map's
    // order by address key decides which one.
    for (auto& [key, c] : sessions_)
        if (c->loggedIn() && c->rec.state != LinkState::Closed && (c->role == 2 || c->role == 3) && c.get() != &s && c.get() != target) {
            relay = c.get();
            break;
        }
    if (!target || !relay) {
        TerminalInfo none{};
        copyText(none.name, sizeof none.name, name);
        reply = BuildMessage(s.rec.sendSequence, COMMAND_REQUEST_TRANSFERPROXY_REPLY, InfoListPayload(&none, 1),
                             s.rec.scrambleKey.data());
        return 1;
    }
    // One key and id per pair: requester-relay, requester-target and target-relay; both
    // descriptions of a pair carry the same key and id.
    const Key16 keyAR = NewKey(), keyAB = NewKey(), keyBR = NewKey();
    const std::string idAR = NewConnectionIdText(), idAB = NewConnectionIdText(), idBR = NewConnectionIdText();
    // The relay learns both ends; the target learns the relay and the requester.
    TerminalInfo a = describe(s, keyAR, idAR);
    send(*relay, COMMAND_REPORT_QUERY, InfoListPayload(&a, 1));
    TerminalInfo b = describe(*target, keyBR, idBR);
    send(*relay, COMMAND_REPORT_QUERY, InfoListPayload(&b, 1));
    TerminalInfo forTarget[2] = {describe(*relay, keyBR, idBR), describe(s, keyAB, idAB)};
    send(*target, COMMAND_REQUEST_TRANSFERPROXY_REPLY, InfoListPayload(forTarget, 2));
    TerminalInfo forRequester[2] = {describe(*relay, keyAR, idAR), describe(*target, keyAB, idAB)};
    reply = BuildMessage(s.rec.sendSequence, COMMAND_REQUEST_TRANSFERPROXY_REPLY, InfoListPayload(forRequester, 2),
                         s.rec.scrambleKey.data());
    Log(LOG_INFO, "Relay [%s] assigned between [%s] and [%s]", relay->rec.user.c_str(), s.rec.user.c_str(),
        target->rec.user.c_str());
    return 1;
}

int QuorlanHost::handleServiceTerminal(Session& s, Bytes& reply) {
    Session* service = nullptr;
    // The first logged-in service terminal other than the requester, in address-key order.
    for (auto& [key, c] : sessions_)
        if (c->loggedIn() && c->rec.state != LinkState::Closed && c->kind == LINK_SERVICE_TERMINAL && c.get() != &s) {
            service = c.get();
            break;
        }
    TerminalInfo info{};  // without a service terminal: an empty answer, so the caller fails at once
    if (service) {
        const Key16 key = NewKey();
        const std::string id = NewConnectionIdText();
        info = describe(*service, key, id);
        TerminalInfo requester = describe(s, key, id);
        send(*service, COMMAND_REPORT_QUERY, InfoListPayload(&requester, 1));
    }
    reply = BuildMessage(s.rec.sendSequence, COMMAND_REQUEST_TERMINALS_REPLY, InfoListPayload(&info, 1),
                         s.rec.scrambleKey.data());
    return 1;
}

// ---- the cabinet --------------------------------------------------------------------------------

std::string QuorlanHost::offlineStorageName() {
    // A configured name wins. Otherwise it is the first store entry of storage kind, or an empty
    // name when there is none or the store throws.
    if (!options_.offlineStorage.empty()) return options_.offlineStorage;
    try {
        for (const auto& t : store_.list())
            if (t.kind == kStorageKind) return t.name;
    } catch (const std::exception& e) {
        Log(LOG_ERRO, "Terminal store: %s", e.what());
    }
    return {};
}

QuorlanHost::Session* QuorlanHost::cabinetStorage() {
    // Prefers the named storage terminal if it is logged in with storage kind, else any logged-in
    // storage session.
    if (Session* s = findByName(offlineStorageName()); s && s->kind == kStorageKind) return s;
    for (auto& [key, c] : sessions_)
        if (c->loggedIn() && c->rec.state != LinkState::Closed && c->kind == kStorageKind) return c.get();
    return nullptr;
}

int QuorlanHost::handleStorageData(Session& s, const std::uint8_t* p, std::size_t len) {
    ReceivedData data;
    if (!ParseHostData(p, len, data)) return -1;
    // Data of another type from a storage terminal is accepted and ignored.
    if (data.dataType != cab::kStorageDataType) return 1;
    auto notice = cab::ParseNotice(data.data, data.size);
    if (!notice || notice->kind != cab::NOTICE_SHARES) return -1;
    // When setShares reports true, flushCabinet resends roots to every terminal.
    if (roots_.setShares(s.rec.user, notice->pairs)) rootsChanged_ = true;
    Log(LOG_INFO, "Share table of storage terminal[%s]: %zu pairs", s.rec.user.c_str(), notice->pairs.size());
    return 1;
}

void QuorlanHost::sendRoots(Session& t) {
    Session* storage = cabinetStorage();
    // Nothing is sent when no storage terminal is logged in or when the recipient is that storage
    // terminal.
    if (!storage || &t == storage) return;
    const auto roots = roots_.rootsFor(storage->rec.user, t.rec.user, true);
    send(t, COMMAND_DATA, HostDataPayload(kSystemMessageType, storage->rec.user, cab::RootsMessage(roots)));
}

void QuorlanHost::flushCabinet() {
    // Quick exit on the usual path, since run calls this after every batch of datagrams.
    if (justLoggedIn_.empty() && !rootsChanged_) return;
    // Only open, logged-in sessions count: storage-kind sessions, and role-1 sessions that are not
    // service terminals.
    std::vector<Session*> terminals, storages;
    for (auto& [key, c] : sessions_) {
        if (!c->loggedIn() || c->rec.state == LinkState::Closed) continue;
        if (c->kind == kStorageKind) storages.push_back(c.get());
        else if (c->kind != LINK_SERVICE_TERMINAL && c->role == 1) terminals.push_back(c.get());
    }
    bool everyone = rootsChanged_;
    std::vector<std::string> arrived;
    for (const std::string& name : justLoggedIn_) {
        Session* s = findByName(name);
        if (!s) continue;
        if (s->kind == kStorageKind) {
            // A storage terminal (back) in service: whom it may offer waiting files to, and the
            // roots of everyone again.
            std::vector<std::string> names;
            for (Session* t : terminals) names.push_back(t->rec.user);
            send(*s, COMMAND_DATA, HostDataPayload(cab::kStorageDataType, "", cab::LoggedInNotice(names)));
            everyone = true;
        } else if (std::find(terminals.begin(), terminals.end(), s) != terminals.end()) {
            arrived.push_back(name);
            if (!everyone) sendRoots(*s);
        }
    }
    // Both pending markers are cleared before sending, so the next call starts empty.
    justLoggedIn_.clear();
    rootsChanged_ = false;
    if (!arrived.empty())
        for (Session* st : storages) send(*st, COMMAND_DATA, HostDataPayload(cab::kStorageDataType, "", cab::LoggedInNotice(arrived)));
    if (everyone)
        for (Session* t : terminals) sendRoots(*t);
}

void QuorlanHost::sweep() {
    const std::uint32_t t = now();
    // Drops age entries whose session has logged in or is gone from both tables.
    std::erase_if(unauthenticatedByAge_, [&](const auto& entry) {
        for (auto* table : {&candidates_, &sessions_}) {
            auto it = table->find(entry.first);
            if (it != table->end() && it->second.get() == entry.second) return it->second->loggedIn();
        }
        return true;
    });
    std::erase_if(candidates_, [&](const auto& c) {
        const SocketRecord& r = c.second->rec;
        // Example with silenceMs 30000: a candidate last heard at tick 1000 goes once now passes
        // 31000.
        return r.state == LinkState::Closed || t - r.lastReceiveTick > options_.silenceMs;
    });
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        SocketRecord& r = it->second->rec;
        if (r.state == LinkState::Closed || t - r.lastReceiveTick > options_.silenceMs) {
            Log(LOG_INFO, "Socket closed User[%s][%s:%s:%d].", r.user.c_str(), it->first.c_str(),
                r.remoteAddress.c_str(), r.remotePort);
            it = sessions_.erase(it);
            continue;
        }
        // Logged-in sessions with nothing sent for more than 1999 ms get a CONNECT_TEST.
        if (it->second->loggedIn() && t - r.lastSendTick > kKeepAliveMs) send(*it->second, COMMAND_CONNECT_TEST, {});
        ++it;
    }
}

}  // namespace quorlan
