// What reaches quorlan-gateway from the network: RTP packets (with telephone events) on its call
// legs, and the engine's command blocks. The input is a run of packets, each prefixed by its
// length in one byte; every one is read both as an RTP packet and as a command block.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rtp_packet.h"
#include "terminal/netphone/signalling/gateway_blocks.h"

using namespace quorlan_gateway;
using namespace qlterminal::netphone;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KeyTracker keys;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        const std::size_t take = length < size - at ? length : size - at;
        const std::span<const std::uint8_t> packet(data + at, take);
        at += take;
        if (auto rtp = ParseRtp(packet)) {
            if (rtp->payload.data() < packet.data() || rtp->payload.data() + rtp->payload.size() > packet.data() + packet.size())
                __builtin_trap();
            ParseTelephoneEvent(rtp->payload);
            keys.take(*rtp);
        }
        if (auto block = DecodeBlock(packet.data(), packet.size())) {
            DecodePlaceCall(*block);
            DecodeProgress(*block);
            DecodeCallBody(*block);
        }
    }
    return 0;
}
