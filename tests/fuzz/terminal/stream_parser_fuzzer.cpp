// Bytes from anywhere reach a connection record's stream parser: every frame must be bounded,
// every delivered message must be whole and consistent, and the queues must stay within limits.
// The first bytes choose the link (service host or terminal), the state and the chunking.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "terminal/transport/socket_record.h"
#include "terminal/transport/transport_log.h"

using namespace qlterminal;

namespace {

struct Io : LinkIo {
    std::uint32_t tick = 1;
    std::uint32_t now() override { return tick; }
    void sendDatagram(SocketRecord&, const std::uint8_t* d, std::size_t n) override {
        if (n < longframe::Overhead || getBE16(d) != PACK_MAGIC) std::abort();
    }
    void queueRelay(SocketRecord&, const Bytes&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = (SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size < 3) return 0;
    SocketRecord r;
    r.connectionId = "0123456789abcdef";
    r.linkType = data[0] & 1 ? LINK_SERVICE_HOST : 1;
    r.state = data[0] & 2 ? LinkState::Connected : LinkState::PendingConnected;
    r.relayFlag = data[0] & 4;
    r.hasDelivered = data[0] & 8;
    r.lastDeliveredSequence = data[1];
    const std::size_t chunk = 1 + data[2] * 8u;
    const bool whole = data[0] & 16;
    Io io;
    Dispatcher check = [](SocketRecord&, const std::uint8_t* m, std::size_t n, Bytes&) {
        if (n < msg::Overhead || std::size_t{MessagePayloadLength(m)} + msg::Overhead != n) std::abort();
        return MessageCommand(m) & 1 ? 1 : -1;
    };
    for (std::size_t at = 3; at < size; at += chunk) {
        const std::size_t n = std::min(chunk, size - at);
        FeedStream(r, data + at, n, whole, io);
        HandlePack(r, io, check);
        if (r.reorderQueue.size() > kRecordQueueLimit || r.messageQueue.size() > kRecordQueueLimit) std::abort();
        io.tick += 700;
    }
    return 0;
}
