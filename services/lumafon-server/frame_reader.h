#pragma once
// How a session takes frames off a client's byte stream: an 8-byte header, then, when its length
// field is acceptable, the payload and trailer. A damaged frame is dropped as the client's own
// reader drops it; an oversize length or a long run of damaged frames means the peer does not
// speak this protocol, and the connection is closed.

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/frame.h"

namespace lumafon::server {

class SessionFrameReader {
public:
    static constexpr int kMaxBadFramesInARow = 16;
    enum class Verdict { Handle, Drop, Close };

    // The number of bytes that follow this header (payload and trailer), or none when the length
    // field is too large to be a frame.
    static std::optional<std::size_t> bytesAfterHeader(const std::uint8_t* header) {
        std::uint32_t length = orvane::FramePayloadLength(header);
        if (length > orvane::kMaxPayloadLength) return std::nullopt;
        return std::size_t{length} + orvane::kFrameOverhead - orvane::kFrameHeaderSize;
    }

    // The verdict on a whole frame (header included).
    Verdict check(std::span<const std::uint8_t> frame) {
        if (orvane::CheckFrame(frame.data(), static_cast<std::int64_t>(frame.size()))) {
            badInARow_ = 0;
            return Verdict::Handle;
        }
        return ++badInARow_ >= kMaxBadFramesInARow ? Verdict::Close : Verdict::Drop;
    }

private:
    int badInARow_ = 0;
};

}  // namespace lumafon::server
