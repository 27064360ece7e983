// The command dispatcher of a terminal, one handler per command: handshake, login replies, query
// replies, brokered connections, application data, relaying and MTU probes; and the events the
// handlers leave behind.

#include <arpa/inet.h>

#include <cstring>

#include "terminal/sessions/udp_instance.h"
#include "terminal/transport/data_records.h"
#include "terminal/transport/session_records.h"
#include "terminal/transport/transport_log.h"

namespace qlterminal {

namespace {

// Decodes each received message by its command and runs the matching handler on the socket record
// it arrived on; handlers return 1 when handled, 0 when ignored and a negative value when refused,
// and dispatch logs every result below 1. Handlers advance records through the handshake states,
// fill the query table that waiting session calls poll, queue data for GetData or for the file and
// system consumers, and write any direct answer into reply. Creating connections and sending to
// other terminals is not done inside a handler but pushed onto events_, which runEvents later
// swaps out and performs.
constexpr std::uint32_t kMaxNames = 1024;
constexpr std::uint32_t kMaxProbe = 65465;
constexpr std::uint32_t kDataTypeFile = 4;
constexpr std::uint32_t kDataTypeSystem = 6;

const char* addr(const SocketRecord& r) { return r.remoteAddress.c_str(); }

// True when `own` is one whole tab-separated item of `names`.
bool namesInclude(std::string_view names, std::string_view own) {
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t tab = names.find('\t', start);
        std::string_view item = names.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        // A trailing zero on an item, as SendData and SendSystemData leave it, is cut off before
        // the comparison.
        if (!item.empty() && item.back() == '\0') item = item.substr(0, item.find('\0'));
        if (item == own) return true;
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return false;
}

// The peer's begin came from its LAN address: the link is a LAN link from now on.
void takeLanSource(SocketRecord& r) {
    r.lanFlag = true;
    r.lanAddress = r.remoteAddress;
    r.lanPort = r.remotePort;
}

void logGot(const char* command, const SocketRecord& r) {
    Log(LOG_INFO, "Got %s from[%s:%u] user[%s].", command, addr(r), r.remotePort, r.user.c_str());
}

}  // namespace

int Instance::dispatch(SocketRecord& r, const std::uint8_t* m, std::size_t size, Bytes& reply) {
    const std::uint16_t command = MessageCommand(m);
    const std::uint32_t len = MessagePayloadLength(m);
    // A message whose stated payload length plus msg::Overhead differs from its size is refused;
    // an unknown command gives -2.
    if (std::size_t{len} + msg::Overhead != size) return -1;
    Incoming c{r, command, m + msg::Payload, len, r.serviceHostLink(), ownName(), reply};
    int rt;
    switch (command) {
    case COMMAND_CONNECT_BEGIN_REPLY: rt = onBeginReply(c); break;
    case COMMAND_CONNECT_BEGIN_REPLY_LAN: rt = onBeginReplyLan(c); break;
    case COMMAND_CONNECT_LOGIN_REPLY: rt = onLoginReply(c); break;
    case COMMAND_CONNECT_BEGIN: rt = onBegin(c); break;
    case COMMAND_CONNECT_BEGIN_LAN: rt = onBeginLan(c); break;
    case COMMAND_CONNECT_LOGOFF: rt = onLogoff(c); break;
    case COMMAND_CONNECT_TEST: rt = onConnectTest(c); break;
    case COMMAND_REQUEST_TERMINALS_REPLY:
    case COMMAND_REQUEST_TRANSFERPROXY_REPLY:
    case COMMAND_REPORT_QUERY: rt = onTerminalList(c); break;
    case COMMAND_DATA: rt = onData(c); break;
    case COMMAND_DATA_CHANNEL: rt = onChannelData(c); break;
    case COMMAND_DATA_RELAY: rt = onRelay(c); break;
    case COMMAND_DATA_TEST_MTU: rt = onMtuProbe(c); break;
    case COMMAND_DATA_TEST_MTU_REPLY: rt = onMtuProbeReply(c); break;
    default: rt = -2;
    }
    if (rt < 1)
        Log(LOG_ERRO, "Error Command[%d] rt[%d] from[%s:%u] user [%s]", command, rt, addr(r), r.remotePort,
            r.user.c_str());
    return rt;
}

int Instance::roleNow() {
    std::lock_guard l(configLock_);
    return identity_.role;
}

// ---- handshake ------------------------------------------------------------------------------------

// A terminal answered our begin: the link is connected.
int Instance::completeBegin(Incoming& c) {
    SocketRecord& r = c.r;
    if (c.len != 0) return -1;
    if (r.state == LinkState::PendingCreated || r.state == LinkState::PendingHalfOpen)
        r.state = LinkState::PendingConnected;
    else if (r.state == LinkState::Created || r.state == LinkState::HalfOpen)
        r.state = LinkState::Connected;
    else
        return 0;
    r.connectedTick = now();
    return 1;
}

// A terminal sent us its begin: answer it.
int Instance::answerBegin(Incoming& c) {
    SocketRecord& r = c.r;
    if (c.hostLink || c.len != kBeginPayloadSize || FixedText(c.p, 32) != c.own) return -1;
    if (r.state == LinkState::PendingCreated) r.state = LinkState::PendingHalfOpen;
    else if (r.state == LinkState::Created) r.state = LinkState::HalfOpen;
    c.reply = BuildMessage(r.sendSequence, r.lanFlag ? COMMAND_CONNECT_BEGIN_REPLY_LAN : COMMAND_CONNECT_BEGIN_REPLY,
                           {}, r.scrambleKey.data());
    return 1;
}

int Instance::onBeginReply(Incoming& c) {
    SocketRecord& r = c.r;
    if (!c.hostLink) {
        const int rt = completeBegin(c);
        if (rt > 0) Log(LOG_INFO, "Got COMMAND_CONNECT_BEGIN_REPLY from[%s:%u] ", addr(r), r.remotePort);
        return rt;
    }
    // The service host's answer carries the challenge of the login.
    if (c.len != 64 || (r.state != LinkState::Created && r.state != LinkState::PendingCreated)) return -1;
    r.state = r.state == LinkState::Created ? LinkState::HalfOpen : LinkState::PendingHalfOpen;
    std::memcpy(r.challenge.data(), c.p, 16);
    r.scrambleKey = r.challenge;
    if (UserPtr u = findUser(c.own)) {
        std::lock_guard l(u->lock);
        std::memcpy(u->info.key, c.p, 16);
    }
    Log(LOG_INFO, "Got COMMAND_CONNECT_BEGIN_REPLY from[%s:%u] ", addr(r), r.remotePort);
    return 1;
}

int Instance::onBeginReplyLan(Incoming& c) {
    SocketRecord& r = c.r;
    if (c.hostLink || c.len != 0) return -1;
    takeLanSource(r);
    Log(LOG_INFO, "Got COMMAND_CONNECT_BEGIN_REPLY_LAN from[%s:%u] ", addr(r), r.remotePort);
    return completeBegin(c);
}

int Instance::onLoginReply(Incoming& c) {
    SocketRecord& r = c.r;
    // Anything but a full record on a half-open service host link returns 0, so it is ignored
    // rather than refused.
    if (!c.hostLink || c.len != kTerminalInfoSize ||
        (r.state != LinkState::HalfOpen && r.state != LinkState::PendingHalfOpen))
        return 0;
    r.state = r.state == LinkState::HalfOpen ? LinkState::Connected : LinkState::PendingConnected;
    r.connectedTick = now();
    // From here on the link is scrambled with the MD5 of the challenge text, the user and the
    // password, while the reported public address and port become this side's identity.
    r.scrambleKey = Md5Of({KeyText(r.challenge), r.user, r.password});
    Bytes wire(c.p, c.p + kTerminalInfoSize);
    wire[63] = 0;  // the public address is used cut to 31 characters
    TerminalInfo info = InfoFromWire(wire.data());
    {
        std::lock_guard l(configLock_);
        identity_.publicAddress = info.publicAddress;
        identity_.publicPort = info.publicPort;
        // A local address equal to the public one is cleared.
        if (identity_.publicAddress == identity_.localAddress) identity_.localAddress.clear();
    }
    if (UserPtr u = findUser(c.own)) {
        std::lock_guard l(u->lock);
        TerminalInfo kept = u->info;
        u->info = info;
        // The own record describes the link to the service host: keep its address and id.
        std::memcpy(u->info.publicAddress, kept.publicAddress, sizeof kept.publicAddress);
        u->info.publicPort = kept.publicPort;
        std::memcpy(u->info.connectionId, kept.connectionId, sizeof kept.connectionId);
        std::memcpy(u->info.key, kept.key, sizeof kept.key);
        u->info.linkType = LINK_SERVICE_HOST;
    }
    logGot("COMMAND_CONNECT_LOGIN_REPLY", r);
    return 1;
}

int Instance::onBegin(Incoming& c) {
    const int rt = answerBegin(c);
    if (rt > 0) logGot("COMMAND_CONNECT_BEGIN", c.r);
    return rt;
}

int Instance::onBeginLan(Incoming& c) {
    // The payload is checked before takeLanSource so that a refused begin never marks the link as
    // LAN; answerBegin repeats the check.
    if (c.hostLink || c.len != kBeginPayloadSize || FixedText(c.p, 32) != c.own) return -1;
    takeLanSource(c.r);
    const int rt = answerBegin(c);
    if (rt > 0) logGot("COMMAND_CONNECT_BEGIN_LAN", c.r);
    return rt;
}

int Instance::onLogoff(Incoming& c) {
    SocketRecord& r = c.r;
    // Closes the link whatever its state or payload.
    r.state = LinkState::Closed;
    Log(LOG_INFO, "Got COMMAND_CONNECT_LOGOFF from[%s:%u] user[%s]", addr(r), r.remotePort, r.user.c_str());
    return 1;
}

int Instance::onConnectTest(Incoming& c) {
    SocketRecord& r = c.r;
    // Only acknowledges: 0 for a link that is not connected, -1 when its user no longer exists.
    if (!r.connected()) return 0;
    if (!findUser(r.user)) return -1;
    Log(LOG_INFO, "Got COMMAND_CONNECT_TEST from[%s:%u] user[%s]", addr(r), r.remotePort, r.user.c_str());
    return 1;
}

// ---- terminal lists from the service host -----------------------------------------------------------

int Instance::onTerminalList(Incoming& c) {
    SocketRecord& r = c.r;
    if (!c.hostLink || !r.connected()) return 0;
    if (c.len < 4) return -1;
    const std::uint32_t count = getBE32(c.p);
    // The payload is a 4-byte big-endian count followed by that many fixed-size records, with no
    // bytes left over; e.g. a count of 2 needs a length of exactly 4 + 2 * kTerminalInfoSize, and
    // counts above 65536 are refused.
    if (count > 65536 || std::size_t{count} * kTerminalInfoSize + 4 != c.len) return -1;
    std::vector<TerminalInfo> infos;
    for (std::uint32_t i = 0; i < count; ++i) infos.push_back(InfoFromWire(c.p + 4 + i * kTerminalInfoSize));
    if (c.command == COMMAND_REPORT_QUERY) {
        // Terminals that asked for us: open our side of the connection.
        for (auto& t : infos) events_.push_back({EventKind::ConnectReported, {t}, {}, {}});
        logGot("COMMAND_REPORT_QUERY", r);
        return 1;
    }
    {
        std::lock_guard l(queryLock_);
        for (auto& t : infos) {
            // Each record fills the slot named after its terminal, or else the kWaitTerminal slot
            // used by ConnectServiceTerminal; records matching no slot are dropped, and a later
            // record overwrites an earlier one in the same slot.
            auto it = queryTable_.find(t.name);
            if (it == queryTable_.end()) it = queryTable_.find(kWaitTerminal);
            if (it == queryTable_.end()) continue;
            it->second.done = 1;
            it->second.info = t;
        }
    }
    if (c.command == COMMAND_REQUEST_TERMINALS_REPLY) {
        logGot("COMMAND_REQUEST_TERMINALS_REPLY", r);
    } else {
        logGot("COMMAND_REQUEST_TRANSFERPROXY_REPLY", r);
        // The relay terminal and the target: the asking side reaches the target through the relay.
        if (infos.size() == 2)
            events_.push_back({roleNow() == 1 ? EventKind::ConnectThroughRelay : EventKind::ConnectRelayPair, infos, {}, {}});
    }
    return 1;
}

// ---- application data -------------------------------------------------------------------------------

int Instance::onData(Incoming& c) {
    const auto head = ReadDataHead(c.p, c.len, kMaxNames);
    if (!head) return 0;
    // Off the service host link, a record whose sender differs from the link's user is ignored; an
    // empty names list counts as addressed to us.
    if (!c.hostLink && head->sender != c.r.user) return 0;
    std::string_view names(reinterpret_cast<const char*>(c.p + datarec::Size), head->namesLength);
    if (head->namesLength != 0 && !namesInclude(names, c.own)) return 1;  // addressed to others: handled, not queued
    return queueData(c, Bytes(c.p, c.p + c.len));
}

int Instance::onChannelData(Incoming& c) {
    if (!ReadChannelHead(c.p, c.len)) return -1;
    // The channel message is rebuilt into a full data record naming the link's user and us, so
    // both kinds reach queueData in one format.
    return queueData(c, DataRecordFromChannel(c.p, c.r.user, c.own));
}

// Hands a data record to the file service (type 4), the system queue (type 6 from the service host)
// or the caller's data queue.
int Instance::queueData(Incoming& c, Bytes packet) {
    // The type is read before DataHeadToHost converts the head, which is why getBE32 is used on
    // the raw bytes.
    const std::uint32_t type = getBE32(&packet[datarec::Type]);
    DataHeadToHost(packet);
    if (type == kDataTypeFile) {
        // Role 3 refuses file data with -1, and without a fileProtocol the file data is ignored.
        if (roleNow() == 3) return -1;
        return fileProtocol ? fileProtocol(c.r, packet, c.reply) : 0;
    }
    // System data arriving from a terminal rather than from the service host falls through to the
    // caller's data queue.
    if (type == kDataTypeSystem && c.hostLink) {
        {
            std::lock_guard l(systemQueueLock_);
            // When a queue already holds kDataQueueLimit packets the new one is dropped, yet the
            // call still returns 1 and wakes the consumer.
            if (systemQueue_.size() < kDataQueueLimit) systemQueue_.push_back(std::move(packet));
        }
        if (systemMessageWake) systemMessageWake();
        return 1;
    }
    {
        std::lock_guard l(dataQueueLock_);
        if (dataQueue_.size() < kDataQueueLimit) dataQueue_.push_back(std::move(packet));
    }
    dataQueuedWake();
    return 1;
}

int Instance::onRelay(Incoming& c) {
    SocketRecord& r = c.r;
    const auto head = ReadRelayHead(c.p, c.len);
    if (!head) return -1;
    const int ownRole = roleNow();
    // Roles 2 and 3 forward the message to head->peer through a ForwardRelay event, with the peer
    // field rewritten to the sender and the bytes counted; any other role hands the bytes after
    // the relay head to reinject.
    if (ownRole == 2 || ownRole == 3) {
        // A relay terminal passes the message on, naming its sender for the receiver.
        Event e;
        e.kind = EventKind::ForwardRelay;
        e.target = head->peer;
        e.message.assign(c.p, c.p + c.len);
        SetRelayPeer(e.message, r.user);
        relayedBytes_ += c.len;
        r.relayActivityTick = now();
        events_.push_back(std::move(e));
    } else {
        reinject(Bytes(c.p + relayrec::Size, c.p + c.len));
    }
    return 1;
}

// ---- MTU probes -------------------------------------------------------------------------------------

int Instance::onMtuProbe(Incoming& c) {
    SocketRecord& r = c.r;
    // The first 4 bytes give the length n of what follows, which must be below kMaxProbe. The
    // reply has the same length, n first and zeros after, so the same size travels back; e.g. n
    // 1400 means a 1404-byte payload both ways.
    if (c.len < 4 || getBE32(c.p) >= kMaxProbe || std::size_t{getBE32(c.p)} + 4 != c.len) return -1;
    const std::uint32_t n = getBE32(c.p);
    Bytes payload(c.len, 0);
    putBE32(payload.data(), n);
    c.reply = BuildMessage(r.sendSequence, COMMAND_DATA_TEST_MTU_REPLY, payload, r.scrambleKey.data());
    Log(LOG_INFO, "Got COMMAND_DATA_TEST_MTU from[%s:%u] user[%s] PackLen[%u]", addr(r), r.remotePort,
        r.user.c_str(), n);
    return 1;
}

int Instance::onMtuProbeReply(Incoming& c) {
    SocketRecord& r = c.r;
    if (c.len < 4 || std::size_t{getBE32(c.p)} + 4 != c.len) return -1;
    const int n = static_cast<int>(getBE32(c.p));
    if (UserPtr u = findUser(r.user)) {
        std::lock_guard l(u->lock);
        // Both the user's probedMtu and the link's fragmentSize only grow; a smaller reply leaves
        // them unchanged.
        if (n > u->probedMtu) u->probedMtu = n;
    }
    if (n > r.fragmentSize) r.fragmentSize = n;
    Log(LOG_INFO, "Got COMMAND_DATA_TEST_MTU_REPLY from[%s:%u] user[%s] PackLen[%u]", addr(r), r.remotePort,
        r.user.c_str(), static_cast<unsigned>(n));
    return 1;
}

// ---- events --------------------------------------------------------------------------------------------

bool Instance::dropClosedUser(const std::string& user) {
    // The socket table, then each record, then the user table: the order of the sweep (table, then
    // record) and of dispatch (record, then user table), so that no two threads wait on each other.
    std::unique_lock tl(socketTableLock_);
    std::vector<std::string> gone;
    for (auto& [key, rec] : socketTable_) {
        std::lock_guard l(rec->lock);
        if (rec->user != user) continue;
        // Any record of this user that is not yet closed means the user is still live: nothing is
        // removed and false is returned.
        if (!closed(rec->state)) return false;
        gone.push_back(key);
    }
    std::unique_lock ul(userTableLock_);
    // The records are erased only after the user is found, so a missing user leaves the table
    // untouched.
    if (!userTable_.count(user)) return false;
    // Gone at once: the sweep would otherwise age the new user, who may have the same address.
    for (const auto& key : gone) socketTable_.erase(key);
    userTable_.erase(user);
    Log(LOG_INFO, "Closed user[%s] replaced by a new connection", user.c_str());
    return true;
}

void Instance::runEvents() {
    std::vector<Event> pending;
    // The queue is swapped out first, so events pushed while these run wait for the next call.
    pending.swap(events_);
    auto specOf = [](const TerminalInfo& t, const std::string& relay) {
        ConnectionSpec s;
        s.name = t.name;
        s.linkType = t.linkType;
        s.connectionId = std::string(t.connectionId, strnlen(t.connectionId, 16));
        s.publicAddress = t.publicAddress;
        s.publicPort = t.publicPort;
        s.lanAddress = t.lanAddress;
        s.lanPort = t.lanPort;
        s.relayTerminal = relay;
        s.info = t;
        s.key = t.key;
        return s;
    };
    for (Event& e : pending) {
        switch (e.kind) {
        case EventKind::ConnectReported: {
            // A terminal that logged off and in again within one sweep is brokered anew while its
            // old, closed records still wait for the sweep: they go, and the new connection is made.
            const ConnectionSpec s = specOf(e.infos[0], "");
            // A second CreateConnection is tried only when the first fails and the closed user
            // could be removed.
            if (CreateConnection(s) != 0 && dropClosedUser(s.name)) CreateConnection(s);
            break;
        }
        case EventKind::ForwardRelay:
            SendToTerminal(e.target, COMMAND_DATA_RELAY, e.message, nullptr, true);
            break;
        case EventKind::SendChannel:
            SendToTerminal(e.target, COMMAND_DATA_CHANNEL, e.message, nullptr, true);
            break;
        case EventKind::ConnectThroughRelay:
        case EventKind::ConnectRelayPair: {
            CreateConnection(specOf(e.infos[0], ""));
            const bool throughRelay = e.kind == EventKind::ConnectThroughRelay;
            // Only for ConnectThroughRelay does the second record get the first one's name as its
            // relay terminal.
            CreateConnection(specOf(e.infos[1], throughRelay ? std::string(e.infos[0].name) : std::string()));
            break;
        }
        }
    }
}

}  // namespace qlterminal
