#pragma once
// The connection record of the transport (`SocketRecord`) with its receiving side (stream parser,
// reorder queue with gap detection and resend requests, reassembly and delivery) and its sending
// side (`SendFragments`, send history, resend answers). The record knows nothing of sockets or
// sessions: it reaches them through `LinkIo`, so the terminal library and the service host share it.

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "terminal/transport/packet_format.h"

namespace qlterminal {

// The state of a connection record. A record kept under the peer's address (live) goes from
// Created through HalfOpen (begin answered) to Connected; a record kept under its connection id
// (pending: waiting for the peer's first datagram, or carrying relayed traffic) takes the same steps
// 100 higher. The values are those the records have always carried.
enum class LinkState : std::uint8_t {
    Closed = 0,
    Created = 1,
    HalfOpen = 2,
    Connected = 3,
    PendingClosed = 100,
    PendingCreated = 101,
    PendingHalfOpen = 102,
    PendingConnected = 103,
};

constexpr bool connected(LinkState s) { return s == LinkState::Connected || s == LinkState::PendingConnected; }
constexpr bool closed(LinkState s) { return s == LinkState::Closed || s == LinkState::PendingClosed; }
// A live state that is not closed: 1 to 99.
constexpr bool liveOpen(LinkState s) { return s != LinkState::Closed && static_cast<std::uint8_t>(s) < 100; }
// A pending state that is not closed: 101 and up.
constexpr bool pendingOpen(LinkState s) { return static_cast<std::uint8_t>(s) > 100; }
// The same step as live and as pending.
constexpr LinkState liveOf(LinkState s) {
    return pendingOpen(s) ? static_cast<LinkState>(static_cast<std::uint8_t>(s) - 100) : s;
}
// For a live state only.
constexpr LinkState pendingOf(LinkState s) {
    return s == LinkState::Closed ? s : static_cast<LinkState>(static_cast<std::uint8_t>(s) + 100);
}

inline constexpr int LINK_SERVICE_HOST = 2;
inline constexpr int LINK_SERVICE_TERMINAL = 10;

inline constexpr std::size_t kRecordQueueLimit = 128;   // message, history and reorder queues
inline constexpr std::size_t kHalfQueue = kRecordQueueLimit / 2;
inline constexpr int kDefaultFragmentSize = 1410;
inline constexpr int kUnreliableFragmentSize = 65488;
inline constexpr std::uint32_t kResyncAfterMs = 3000;
inline constexpr std::uint32_t kSkipGapsAfterMs = 15000;
inline constexpr std::uint32_t kPurgeAfterMs = 20000;
inline constexpr std::uint32_t kHistoryKeepMs = 20000;
inline constexpr std::uint32_t kResendRequestEveryMs = 1000;
inline constexpr int kResendRequestsPerPass = 20;

// One entry of the reorder queue: a received fragment, a placeholder or a consumed entry.
struct ReorderEntry {
    std::uint8_t kind = PACK_DATA;
    std::uint32_t sequence = 0;
    std::uint16_t count = 0;
    std::uint16_t index = 0;        // 0 on a whole-message placeholder
    std::uint32_t tick = 0;         // receive time, or the clock of the fragment that revealed the gap
    std::uint32_t lastRequest = 0;  // placeholders: when a resend request was last sent (0 = never)
    Bytes frame;                    // fragments: the whole long frame
};

// A complete message waiting for the dispatcher; `opened` once unscrambled and checked.
struct QueuedMessage {
    Bytes message;
    bool opened = false;
};

struct SentCopy {
    std::uint32_t tick;
    std::uint32_t sequence;
    std::uint16_t index;
    Bytes frame;
};

struct SocketRecord {
    std::string connectionId;  // at most 16 characters
    bool relayFlag = false;
    std::string relayTerminal;
    int linkType = 0;
    std::string remoteAddress;
    std::uint16_t remotePort = 0;
    sockaddr_in remoteSocketAddress{};
    std::string lanAddress;
    std::uint16_t lanPort = 0;
    bool lanFlag = false;
    LinkState state = LinkState::Closed;
    Key16 challenge{};
    Key16 scrambleKey{};
    std::vector<Key16> fallbackKeys;  // tried in order when a message does not open with the key
    std::string user;
    std::string password;
    std::uint32_t connectedTick = 0;
    bool hasDelivered = false;
    std::uint32_t lastDeliveredSequence = 0;
    std::uint32_t peerClock = 0;
    std::uint32_t messagesReceived = 0, bytesReceived = 0;
    std::uint32_t lastReceiveTick = 0, firstReceiveTick = 0;
    std::uint32_t resyncTick = 0;
    std::uint32_t relayActivityTick = 0;
    std::uint32_t sendSequence = 1;
    std::uint32_t bytesSent = 0, lastSendTick = 0, firstSendTick = 0;
    std::uint32_t lastResendRequestTick = 0;
    std::deque<QueuedMessage> messageQueue;
    std::deque<SentCopy> sendHistory;
    std::list<ReorderEntry> reorderQueue;
    Bytes stream;          // unparsed received bytes
    Bytes held;            // bytes that did not fit into the stream buffer yet
    int fragmentSize = kDefaultFragmentSize;
    std::mutex lock;       // guards the record

    bool serviceHostLink() const { return linkType == LINK_SERVICE_HOST; }
    bool connected() const { return qlterminal::connected(state); }
    // Copies the leading fields (everything up to the queues) from another record.
    void copyLeadingFields(const SocketRecord& other);
};

// What a record needs from its owner.
class LinkIo {
public:
    virtual ~LinkIo() = default;
    virtual std::uint32_t now() = 0;
    // Sends one datagram to the record's remote socket address (under the owner's send lock).
    virtual void sendDatagram(SocketRecord& record, const std::uint8_t* data, std::size_t size) = 0;
    // Queues a message for a peer reached through a relay terminal.
    virtual void queueRelay(SocketRecord& record, const Bytes& message) = 0;
    // The plain form of `n` scrambled short-frame bytes when the reader unscrambled them already
    // with `key` (it unscrambles a batch of datagrams together), else null.
    virtual const std::uint8_t* unscrambled(const std::uint8_t* scrambled, std::size_t n, const Key16& key) {
        (void)scrambled, (void)n, (void)key;
        return nullptr;
    }
};

// Handles one opened message; returns >0 handled, 0 not applicable, <0 invalid. A reply (a built
// message) is sent reliably on the same record.
using Dispatcher = std::function<int(SocketRecord& record, const std::uint8_t* message, std::size_t size,
                                     Bytes& reply)>;

// Appends received bytes to the record's stream and parses every complete frame in it
// (caller holds the record's lock). `wholeMessage` parses relayed whole messages.
void FeedStream(SocketRecord& record, const std::uint8_t* data, std::size_t size, bool wholeMessage, LinkIo& io);

// Delivers complete messages in order, purges, asks for resends and dispatches the message queue
// (caller holds the record's lock). Returns the number of messages handled without error.
int HandlePack(SocketRecord& record, LinkIo& io, const Dispatcher& dispatch);

// Sends a built message in long frames; returns the total length.
std::size_t SendFragments(SocketRecord& record, Bytes& message, bool reliable, LinkIo& io);

// Sends a message in long frames of at most `fragmentSize` bytes without keeping copies.
void SendFramesUnrecorded(SocketRecord& record, Bytes& message, std::size_t fragmentSize, LinkIo& io);

// Formats "%s:%u" of an address and port.
std::string AddressKey(const std::string& address, std::uint16_t port);

}  // namespace qlterminal
