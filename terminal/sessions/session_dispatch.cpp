// The command dispatcher of a terminal: handshake, login replies, query replies, brokered
// connections, application data, relaying and MTU probes; and the events it leaves behind.

#include <arpa/inet.h>

#include <cstring>

#include "terminal/transport/session_records.h"
#include "terminal/transport/transport_log.h"
#include "terminal/sessions/udp_instance.h"

namespace qlterminal {

namespace {

constexpr int kMaxNames = 1024;
constexpr std::uint32_t kMaxProbe = 65465;

bool isConnected(std::uint8_t state) { return state == 3 || state == 103; }

const char* addr(const SocketRecord& r) { return r.remoteAddress.c_str(); }

// True when `own` is one whole tab-separated item of `names`.
bool namesInclude(std::string_view names, std::string_view own) {
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t tab = names.find('\t', start);
        std::string_view item = names.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (!item.empty() && item.back() == '\0') item = item.substr(0, item.find('\0'));
        if (item == own) return true;
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return false;
}

}  // namespace

int Instance::dispatch(SocketRecord& r, const std::uint8_t* m, std::size_t size, Bytes& reply) {
    const std::uint16_t command = MessageCommand(m);
    const std::uint32_t len = MessagePayloadLength(m);
    if (std::size_t{len} + msg::Overhead != size) return -1;
    const std::uint8_t* p = m + msg::Payload;
    const bool hostLink = r.serviceHostLink();
    const std::string own = ownName();
    int rt = -2;

    auto beginReplyTerminal = [&]() {
        if (len != 0) return -1;
        if (r.state == 101 || r.state == 102) r.state = 103;
        else if (r.state == 1 || r.state == 2) r.state = 3;
        else return 0;
        r.connectedTick = now();
        return 1;
    };
    auto begin = [&]() {
        if (hostLink || len != kBeginPayloadSize || FixedText(p, 32) != own) return -1;
        if (r.state == 101) r.state = 102;
        else if (r.state == 1) r.state = 2;
        reply = BuildMessage(r.sendSequence, r.lanFlag ? COMMAND_CONNECT_BEGIN_REPLY_LAN : COMMAND_CONNECT_BEGIN_REPLY,
                             {}, r.scrambleKey.data());
        return 1;
    };
    auto takeLanSource = [&]() {
        r.lanFlag = true;
        r.lanAddress = r.remoteAddress;
        r.lanPort = r.remotePort;
    };

    switch (command) {
    case COMMAND_CONNECT_BEGIN_REPLY:
        if (hostLink) {
            if (len != 64 || (r.state != 1 && r.state != 101)) {
                rt = -1;
                break;
            }
            r.state = r.state == 1 ? 2 : 102;
            std::memcpy(r.challenge.data(), p, 16);
            r.scrambleKey = r.challenge;
            if (UserPtr u = findUser(own)) {
                std::lock_guard l(u->lock);
                std::memcpy(u->info.key, p, 16);
            }
            Log(LOG_INFO, "Got COMMAND_CONNECT_BEGIN_REPLY from[%s:%u] ", addr(r), r.remotePort);
            rt = 1;
        } else {
            rt = beginReplyTerminal();
            if (rt > 0) Log(LOG_INFO, "Got COMMAND_CONNECT_BEGIN_REPLY from[%s:%u] ", addr(r), r.remotePort);
        }
        break;
    case COMMAND_CONNECT_BEGIN_REPLY_LAN:
        if (hostLink) {
            rt = -1;
            break;
        }
        if (len != 0) {
            rt = -1;
            break;
        }
        takeLanSource();
        Log(LOG_INFO, "Got COMMAND_CONNECT_BEGIN_REPLY_LAN from[%s:%u] ", addr(r), r.remotePort);
        rt = beginReplyTerminal();
        break;
    case COMMAND_CONNECT_LOGIN_REPLY: {
        if (!hostLink || len != kTerminalInfoSize || (r.state != 2 && r.state != 102)) {
            rt = 0;
            break;
        }
        r.state = r.state == 2 ? 3 : 103;
        r.connectedTick = now();
        r.scrambleKey = Md5Of({KeyText(r.challenge), r.user, r.password});
        Bytes wire(p, p + kTerminalInfoSize);
        wire[63] = 0;  // the public address is used cut to 31 characters
        TerminalInfo info = InfoFromWire(wire.data());
        {
            std::lock_guard l(configLock);
            publicAddress = info.publicAddress;
            publicPort = info.publicPort;
            if (publicAddress == localAddress) localAddress.clear();
        }
        if (UserPtr u = findUser(own)) {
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
        Log(LOG_INFO, "Got COMMAND_CONNECT_LOGIN_REPLY from[%s:%u] user[%s].", addr(r), r.remotePort, r.user.c_str());
        rt = 1;
        break;
    }
    case COMMAND_CONNECT_BEGIN:
        rt = begin();
        if (rt > 0) Log(LOG_INFO, "Got COMMAND_CONNECT_BEGIN from[%s:%u] user[%s].", addr(r), r.remotePort, r.user.c_str());
        break;
    case COMMAND_CONNECT_BEGIN_LAN:
        if (hostLink || len != kBeginPayloadSize || FixedText(p, 32) != own) {
            rt = -1;
            break;
        }
        takeLanSource();
        rt = begin();
        if (rt > 0)
            Log(LOG_INFO, "Got COMMAND_CONNECT_BEGIN_LAN from[%s:%u] user[%s].", addr(r), r.remotePort, r.user.c_str());
        break;
    case COMMAND_CONNECT_LOGOFF:
        r.state = 0;
        Log(LOG_INFO, "Got COMMAND_CONNECT_LOGOFF from[%s:%u] user[%s]", addr(r), r.remotePort, r.user.c_str());
        rt = 1;
        break;
    case COMMAND_CONNECT_TEST:
        if (!isConnected(r.state)) rt = 0;
        else if (findUser(r.user)) {
            Log(LOG_INFO, "Got COMMAND_CONNECT_TEST from[%s:%u] user[%s]", addr(r), r.remotePort, r.user.c_str());
            rt = 1;
        } else rt = -1;
        break;
    case COMMAND_REQUEST_TERMINALS_REPLY:
    case COMMAND_REQUEST_TRANSFERPROXY_REPLY:
    case COMMAND_REPORT_QUERY: {
        if (!hostLink || !isConnected(r.state)) {
            rt = 0;
            break;
        }
        if (len < 4) {
            rt = -1;
            break;
        }
        const std::uint32_t count = getBE32(p);
        if (count > 65536 || std::size_t{count} * kTerminalInfoSize + 4 != len) {
            rt = -1;
            break;
        }
        std::vector<TerminalInfo> infos;
        for (std::uint32_t i = 0; i < count; ++i) infos.push_back(InfoFromWire(p + 4 + i * kTerminalInfoSize));
        if (command == COMMAND_REPORT_QUERY) {
            for (auto& t : infos) events.push_back({1, {t}, {}, {}});
            Log(LOG_INFO, "Got COMMAND_REPORT_QUERY from[%s:%u] user[%s].", addr(r), r.remotePort, r.user.c_str());
        } else {
            {
                std::lock_guard l(queryLock);
                for (auto& t : infos) {
                    auto it = queryTable.find(t.name);
                    if (it == queryTable.end()) it = queryTable.find(kWaitTerminal);
                    if (it == queryTable.end()) continue;
                    it->second.done = 1;
                    it->second.info = t;
                }
            }
            if (command == COMMAND_REQUEST_TERMINALS_REPLY) {
                Log(LOG_INFO, "Got COMMAND_REQUEST_TERMINALS_REPLY from[%s:%u] user[%s].", addr(r), r.remotePort,
                    r.user.c_str());
            } else {
                Log(LOG_INFO, "Got COMMAND_REQUEST_TRANSFERPROXY_REPLY from[%s:%u] user[%s].", addr(r), r.remotePort,
                    r.user.c_str());
                int ownRole;
                {
                    std::lock_guard l(configLock);
                    ownRole = role;
                }
                if (infos.size() == 2) events.push_back({ownRole == 1 ? 3 : 4, infos, {}, {}});
            }
        }
        rt = 1;
        break;
    }
    case COMMAND_DATA:
    case COMMAND_DATA_CHANNEL: {
        Bytes packet;
        if (command == COMMAND_DATA) {
            if (len < 44) {
                rt = 0;
                break;
            }
            const std::uint32_t n = getBE32(p + 36), d = getBE32(p + 40);
            if (n > kMaxNames || d > len || std::size_t{44} + n + d != len) {
                rt = 0;
                break;
            }
            if (!hostLink && FixedText(p + 4, 32) != r.user) {
                rt = 0;
                break;
            }
            std::string_view names(reinterpret_cast<const char*>(p + 44), n);
            if (n != 0 && !namesInclude(names, own)) {
                rt = 1;  // addressed to others: handled, not queued
                break;
            }
            packet.assign(p, p + len);
        } else {
            if (len < 8 || std::size_t{getBE32(p + 4)} + 8 != len) {
                rt = -1;
                break;
            }
            const std::uint32_t d = getBE32(p + 4);
            const std::size_t n = own.size() + 1;
            packet.assign(44 + n + d, 0);
            std::memcpy(&packet[0], p, 4);
            std::memcpy(&packet[4], r.user.data(), std::min<std::size_t>(r.user.size(), 31));
            putBE32(&packet[36], static_cast<std::uint32_t>(n));
            putBE32(&packet[40], d);
            std::memcpy(&packet[44], own.data(), own.size());
            std::memcpy(&packet[44 + n], p + 8, d);
        }
        const std::uint32_t type = getBE32(packet.data());
        // Host order for the caller.
        DataPacket head;
        head.dataType = static_cast<std::int32_t>(type);
        std::memcpy(head.sender, &packet[4], 32);
        head.sender[31] = 0;
        head.namesLength = static_cast<std::int32_t>(getBE32(&packet[36]));
        head.dataLength = static_cast<std::int32_t>(getBE32(&packet[40]));
        std::memcpy(packet.data(), &head, sizeof head);
        if (type == 4) {
            int ownRole;
            {
                std::lock_guard l(configLock);
                ownRole = role;
            }
            if (ownRole == 3) rt = -1;
            else rt = fileProtocol ? fileProtocol(r, packet, reply) : 0;
        } else if (type == 6 && hostLink) {
            std::lock_guard l(systemQueueLock);
            if (systemQueue.size() < kDataQueueLimit) systemQueue.push_back(std::move(packet));
            rt = 1;
        } else {
            std::lock_guard l(dataQueueLock);
            if (dataQueue.size() < kDataQueueLimit) dataQueue.push_back(std::move(packet));
            rt = 1;
        }
        break;
    }
    case COMMAND_DATA_RELAY: {
        if (len < 36 || std::size_t{getBE32(p + 32)} + 36 != len) {
            rt = -1;
            break;
        }
        int ownRole;
        {
            std::lock_guard l(configLock);
            ownRole = role;
        }
        if (ownRole == 2 || ownRole == 3) {
            Event e;
            e.type = 2;
            e.target = FixedText(p, 32);
            e.message.assign(p, p + len);
            std::memset(e.message.data(), 0, 32);
            std::memcpy(e.message.data(), r.user.data(), std::min<std::size_t>(r.user.size(), 31));
            relayedBytes += len;
            r.relayActivityTick = now();
            events.push_back(std::move(e));
        } else {
            reinject(Bytes(p + 36, p + len));
        }
        rt = 1;
        break;
    }
    case COMMAND_DATA_TEST_MTU: {
        if (len < 4 || getBE32(p) >= kMaxProbe || std::size_t{getBE32(p)} + 4 != len) {
            rt = -1;
            break;
        }
        const std::uint32_t n = getBE32(p);
        Bytes payload(len, 0);
        putBE32(payload.data(), n);
        reply = BuildMessage(r.sendSequence, COMMAND_DATA_TEST_MTU_REPLY, payload, r.scrambleKey.data());
        Log(LOG_INFO, "Got COMMAND_DATA_TEST_MTU from[%s:%u] user[%s] PackLen[%u]", addr(r), r.remotePort,
            r.user.c_str(), n);
        rt = 1;
        break;
    }
    case COMMAND_DATA_TEST_MTU_REPLY: {
        if (len < 4 || std::size_t{getBE32(p)} + 4 != len) {
            rt = -1;
            break;
        }
        const int n = static_cast<int>(getBE32(p));
        if (UserPtr u = findUser(r.user)) {
            std::lock_guard l(u->lock);
            if (n > u->probedMtu) u->probedMtu = n;
        }
        if (n > r.fragmentSize) r.fragmentSize = n;
        Log(LOG_INFO, "Got COMMAND_DATA_TEST_MTU_REPLY from[%s:%u] user[%s] PackLen[%u]", addr(r), r.remotePort,
            r.user.c_str(), static_cast<unsigned>(n));
        rt = 1;
        break;
    }
    default:
        rt = -2;
    }
    if (rt < 1)
        Log(LOG_ERRO, "Error Command[%d] rt[%d] from[%s:%u] user [%s]", command, rt, addr(r), r.remotePort,
            r.user.c_str());
    return rt;
}

void Instance::runEvents() {
    std::vector<Event> pending;
    pending.swap(events);
    for (Event& e : pending) {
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
            return s;
        };
        switch (e.type) {
        case 1: {
            ConnectionSpec s = specOf(e.infos[0], "");
            s.key = e.infos[0].key;
            CreateConnection(s);
            break;
        }
        case 2:
            SendToTerminal(e.target, COMMAND_DATA_RELAY, e.message, nullptr, true);
            break;
        case 5:
            SendToTerminal(e.target, COMMAND_DATA_CHANNEL, e.message, nullptr, true);
            break;
        case 3:
        case 4: {
            ConnectionSpec relay = specOf(e.infos[0], "");
            relay.key = e.infos[0].key;
            CreateConnection(relay);
            ConnectionSpec target = specOf(e.infos[1], e.type == 3 ? std::string(e.infos[0].name) : std::string());
            target.key = e.infos[1].key;
            CreateConnection(target);
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace qlterminal
