/*
 * Builds and checks frames. A frame is a little-endian header (magic, a 16-bit byte sum of the
 * payload at offset 2, and a 32-bit payload length at offset 4), followed by the payload and a
 * trailer. CheckFrame validates a received buffer; FrameSize and FramePayloadLength read the
 * length field without checks of their own.
 */
#include "client/core/frame.h"

#include <cstring>

namespace orvane {
namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Blocks of up to 256 bytes are summed into 16-bit lanes (256 * 255 fits), which the compiler turns
// into wide vector adds; the block totals are then folded into 32 bits.
std::uint16_t PayloadSum(const std::uint8_t* payload, std::size_t length) {
    std::uint32_t total = 0;
    while (length > 0) {
        std::size_t block = length < 256 ? length : 256;
        // Each lane takes at most 16 bytes of a block, at most 4080 in total, so no lane wraps.
        std::uint16_t lanes[16] = {};
        std::size_t i = 0;
        for (; i + 16 <= block; i += 16)
            for (int lane = 0; lane < 16; ++lane) lanes[lane] = static_cast<std::uint16_t>(lanes[lane] + payload[i + lane]);
        for (std::uint16_t lane : lanes) total += lane;
        // A tail shorter than 16 bytes goes straight into the total: a 37-byte block puts 32 bytes
        // through the lanes and adds the last 5 directly.
        for (; i < block; ++i) total += payload[i];
        payload += block;
        length -= block;
    }
    // The result is the byte sum modulo 65536, so a wrap of the 32-bit total would not change it.
    // For example, bytes 0xFF and 0x02 give 257.
    return static_cast<std::uint16_t>(total);
}

std::size_t BuildFrame(std::uint8_t* buffer, std::size_t length) {
    // The payload starts at the beginning of the buffer, and the buffer must have room for length
    // plus kFrameOverhead bytes. memmove is needed because source and destination overlap.
    std::memmove(buffer + kFrameHeaderSize, buffer, length);
    put16(buffer, FRAME_MAGIC);
    put16(buffer + 2, PayloadSum(buffer + kFrameHeaderSize, length));
    put32(buffer + 4, static_cast<std::uint32_t>(length));
    put16(buffer + kFrameHeaderSize + length, FRAME_TRAILER);
    return length + kFrameOverhead;
}

std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(payload.size() + kFrameOverhead);
    put16(frame.data(), FRAME_MAGIC);
    put16(frame.data() + 2, PayloadSum(payload.data(), payload.size()));
    put32(frame.data() + 4, static_cast<std::uint32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(frame.data() + kFrameHeaderSize, payload.data(), payload.size());
    put16(frame.data() + kFrameHeaderSize + payload.size(), FRAME_TRAILER);
    return frame;
}

bool CheckFrame(const std::uint8_t* buffer, std::int64_t available) {
    // Each step reads only bytes already known to be present: the length only after the header is
    // confirmed, the trailer only after the whole frame is. A false result covers both an
    // incomplete frame and a corrupt one.
    if (available < static_cast<std::int64_t>(kFrameHeaderSize)) return false;
    if (le16(buffer) != FRAME_MAGIC) return false;
    std::uint32_t length = le32(buffer + 4);
    // A payload always starts with its command code, so L is at least 1.
    if (length == 0 || length > kMaxPayloadLength) return false;
    if (available < static_cast<std::int64_t>(length) + static_cast<std::int64_t>(kFrameOverhead)) return false;
    if (le16(buffer + kFrameHeaderSize + length) != FRAME_TRAILER) return false;
    return le16(buffer + 2) == PayloadSum(buffer + kFrameHeaderSize, length);
}

std::uint64_t FrameSize(const std::uint8_t* buffer) {
    return static_cast<std::uint64_t>(le32(buffer + 4)) + kFrameOverhead;
}

std::uint32_t FramePayloadLength(const std::uint8_t* header) { return le32(header + 4); }

}  // namespace orvane
