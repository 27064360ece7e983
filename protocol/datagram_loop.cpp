/*
 * Splits a datagram into frames by each frame's length field, hands the accepted payloads to the
 * caller's handler and counts those handed over.
 */
#include "protocol/datagram_loop.h"

#include "protocol/command_catalogue.h"
#include "protocol/frame.h"

namespace orvane {

std::size_t ProcessDatagram(std::span<const std::uint8_t> datagram, const DatagramPayloadHandler& handle) {
    const std::uint8_t* at = datagram.data();
    std::int64_t remaining = static_cast<std::int64_t>(datagram.size());
    std::size_t handled = 0;
    while (remaining > 0 && CheckFrame(at, remaining)) {
        std::size_t size = static_cast<std::size_t>(FrameSize(at));
        std::span<const std::uint8_t> payload(at + kFrameHeaderSize, size - kFrameOverhead);
        at += size;
        remaining -= static_cast<std::int64_t>(size);
        // The frame is already stepped past, so a refused payload skips only itself. A handler
        // returning false stops the loop after its payload has been counted.
        if (!AcceptsPayload(Link::Datagram, payload.data(), payload.size())) continue;
        ++handled;
        if (!handle(payload)) break;
    }
    return handled;
}

}  // namespace orvane
