// Every command with any payload reaches a terminal's dispatcher: handlers must check lengths and
// states before they read, and the events they leave must run without harm. The first bytes choose
// the command, the link, the state and the own role.

#include <cstdint>
#include <cstring>
#include <iterator>

#include "terminal/transport/transport_log.h"
#include "terminal/sessions/udp_instance.h"

using namespace qlterminal;

namespace {

// Commands the dispatcher is fed, picked by byte 0; 9999 is a raw value beside the named commands.
const std::uint16_t kCommands[] = {
    COMMAND_CONNECT_BEGIN,         COMMAND_CONNECT_LOGIN,           COMMAND_CONNECT_LOGOFF,
    COMMAND_CONNECT_TEST,          COMMAND_REQUEST_TERMINALS,       COMMAND_REPORT_QUERY,
    COMMAND_REQUEST_TRANSFERPROXY, COMMAND_CONNECT_BEGIN_LAN,       COMMAND_DATA,
    COMMAND_DATA_RELAY,            COMMAND_TERMINAL_ADD_NOTIFY,     COMMAND_DATA_CHANNEL,
    COMMAND_DATA_TEST_MTU,         COMMAND_DATA_TEST_MTU_REPLY,     COMMAND_CONNECT_BEGIN_REPLY,
    COMMAND_CONNECT_LOGIN_REPLY,   COMMAND_REQUEST_TERMINALS_REPLY, COMMAND_REQUEST_TRANSFERPROXY_REPLY,
    COMMAND_CONNECT_BEGIN_REPLY_LAN, 9999,
};
// Link states picked by bits 1 to 3 of byte 1.
const LinkState kStates[] = {LinkState::Closed,        LinkState::Created,         LinkState::HalfOpen,
                              LinkState::Connected,     LinkState::PendingClosed,   LinkState::PendingCreated,
                              LinkState::PendingHalfOpen, LinkState::PendingConnected};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once per process, so log output stays silenced for every later input.
    static bool quiet = (SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    // Bytes 0 to 2 are the command, link and role selectors; only bytes from index 3 become the
    // payload.
    if (size < 3) return 0;
    Instance in;
    in.changeIdentity([&](Identity& id) {
        id.name = "alice";
        // Own role is 1 to 3; byte 2 = 5 gives 1 + 5 % 3 = 3.
        id.role = 1 + data[2] % 3;
        id.localAddress = "10.0.0.1";
    });
    SocketRecord r;
    r.connectionId = "0123456789abcdef";
    // Byte 1 = 0x13 gives a service-host link (bit 0), state index (0x13 >> 1) % 8 = 1 (Created)
    // and user "alice" (bit 4).
    r.linkType = data[1] & 1 ? LINK_SERVICE_HOST : 1;
    r.state = kStates[(data[1] >> 1) % std::size(kStates)];
    r.user = data[1] & 16 ? "alice" : "bob";
    r.remoteAddress = "10.0.0.2";
    r.remotePort = 6001;
    ConnectionSpec own;
    own.name = "alice";
    own.connectionId = "ffffffffffffffff";
    own.linkType = LINK_SERVICE_HOST;
    own.publicAddress = "10.0.0.9";
    own.publicPort = 8899;
    // The own connection exists before dispatch, so handlers that look it up find it.
    in.CreateConnection(own);

    // 20 entries, so byte 0 = 25 picks index 5.
    const std::uint16_t command = kCommands[data[0] % (sizeof kCommands / sizeof kCommands[0])];
    const std::size_t payload = size - 3;
    Bytes m(payload + msg::Overhead, 0);
    putBE16(&m[0], PACK_MAGIC);
    // The length field counts the 2-byte command and 4-byte payload-length fields plus the
    // payload: payload 10 gives 16.
    putBE32(&m[msg::Length], static_cast<std::uint32_t>(payload + 6));
    putBE16(&m[msg::Command], command);
    putBE32(&m[msg::PayloadLength], static_cast<std::uint32_t>(payload));
    if (payload) std::memcpy(&m[msg::Payload], data + 3, payload);
    putBE16(&m[msg::Payload + payload], PACK_TRAILER);
    Bytes reply;
    {
        // The record's lock is held only for dispatch and released before the events run.
        std::lock_guard l(r.lock);
        in.dispatch(r, m.data(), m.size(), reply);
    }
    // A reply, when present, must hold at least one whole message frame.
    if (!reply.empty() && reply.size() < msg::Overhead) __builtin_trap();
    in.runEvents();
    for (Bytes packet; in.popData(packet);) {
        DataPacket head;
        if (packet.size() < sizeof head) __builtin_trap();
        std::memcpy(&head, packet.data(), sizeof head);
        // Each queued data packet's size must equal its header plus the names and data lengths it
        // declares.
        if (sizeof head + std::size_t(head.namesLength) + std::size_t(head.dataLength) != packet.size()) __builtin_trap();
    }
    return 0;
}
