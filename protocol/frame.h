#pragma once
// Frames of the server link and of client datagrams:
//   magic F0 FE | 16-bit payload sum | 32-bit payload length L | payload (code + data) | trailer F3 FE
// All integers little-endian; a frame is L + 10 bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane {

inline constexpr std::uint16_t FRAME_MAGIC = 0xFEF0;
inline constexpr std::uint16_t FRAME_TRAILER = 0xFEF3;
inline constexpr std::uint32_t RECORD_END_MARK = 0x0000FEF3;

inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::size_t kFrameOverhead = 10;
inline constexpr std::size_t kFrameBufferSize = 8192;
// A receiver holds a frame in an 8192-byte buffer and accepts only L + 10 < 8192.
inline constexpr std::uint32_t kMaxPayloadLength = kFrameBufferSize - kFrameOverhead - 1;  // 8181

// Sum of the payload bytes as unsigned bytes, kept in 16 bits.
std::uint16_t PayloadSum(const std::uint8_t* payload, std::size_t length);

// Builds a frame in place: `buffer` holds the payload at its start and must have room for
// length + 10 bytes. Returns the frame size.
std::size_t BuildFrame(std::uint8_t* buffer, std::size_t length);

// Convenience: a new buffer holding the frame of `payload`.
std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> payload);

// True when the buffer starts with a whole, well-formed frame: magic, a length field below 8182,
// `available` (a signed count) covering L + 10 bytes, the trailer, and a matching payload sum.
bool CheckFrame(const std::uint8_t* buffer, std::int64_t available);

// Length field + 10. Only meaningful for a buffer that holds at least a header.
std::uint64_t FrameSize(const std::uint8_t* buffer);

// The payload length field of a header.
std::uint32_t FramePayloadLength(const std::uint8_t* header);

}  // namespace orvane
