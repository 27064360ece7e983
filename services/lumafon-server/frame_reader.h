#pragma once
// How a session takes frames off a client's byte stream: an 8-byte header, then, when its length
// field is acceptable, the payload and trailer. A damaged frame is dropped as the client's own
// reader drops it; an oversize length or a long run of damaged frames means the peer does not
// speak this protocol, and the connection is closed.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// The bytes a session has read and not yet handed on as frames. A frame larger than the buffer
// makes it grow to that frame's size (at most a whole frame buffer), and it shrinks back once
// used, so an idle session keeps only a small buffer.
class SessionStreamBuffer {
public:
    static constexpr std::size_t kIdleSize = 2048;
    enum class Outcome { Continue, Oversize, Damaged };  // the last two close the connection

    // Room for the next read.
    std::span<std::uint8_t> space() {
        if (buffer_.size() - filled_ < 512 && buffer_.size() < orvane::kFrameBufferSize)
            buffer_.resize(std::min(buffer_.size() * 2, orvane::kFrameBufferSize));
        return std::span(buffer_).subspan(filled_);
    }

    // `n` bytes were read into space(): every whole frame that passes its check goes to
    // `handle(frame)` in order, and the rest is kept for the next read.
    template <class Handle>
    Outcome take(std::size_t n, Handle&& handle) {
        filled_ += n;
        std::size_t at = 0;
        std::size_t partFrame = 0;  // the size of a frame only partly read
        while (filled_ - at >= orvane::kFrameHeaderSize) {
            auto rest = SessionFrameReader::bytesAfterHeader(buffer_.data() + at);
            if (!rest) return Outcome::Oversize;
            const std::size_t size = orvane::kFrameHeaderSize + *rest;
            if (filled_ - at < size) {
                partFrame = size;
                if (buffer_.size() < size) buffer_.resize(size);
                break;
            }
            std::span<const std::uint8_t> frame(buffer_.data() + at, size);
            at += size;
            switch (reader_.check(frame)) {
                case SessionFrameReader::Verdict::Handle: handle(frame); break;
                case SessionFrameReader::Verdict::Drop: break;
                case SessionFrameReader::Verdict::Close: return Outcome::Damaged;
            }
        }
        // A frame arriving in many small reads is not moved again on each of them.
        if (at > 0) {
            std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(at),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), buffer_.begin());
            filled_ -= at;
        }
        // Shrinking only well below the point where space() grows again, and never under a large
        // frame still arriving, keeps a session from reallocating on every read.
        if (filled_ <= kIdleSize / 2 && partFrame <= kIdleSize && buffer_.size() > kIdleSize) {
            buffer_.resize(kIdleSize);
            buffer_.shrink_to_fit();
        }
        return Outcome::Continue;
    }

    std::size_t capacity() const { return buffer_.size(); }
    std::size_t waiting() const { return filled_; }

private:
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kIdleSize);
    std::size_t filled_ = 0;
    SessionFrameReader reader_;
};

// The frames of one datagram to the server's UDP port, in order: `handle(payload)` for each, until
// the first that fails its check. Returns how many bytes the frames that passed took.
template <class Handle>
std::size_t ForEachDatagramFrame(std::span<const std::uint8_t> datagram, Handle&& handle) {
    std::size_t at = 0;
    while (at < datagram.size() &&
           orvane::CheckFrame(datagram.data() + at, static_cast<std::int64_t>(datagram.size() - at))) {
        const auto frameSize = static_cast<std::size_t>(orvane::FrameSize(datagram.data() + at));
        handle(datagram.subspan(at + orvane::kFrameHeaderSize, frameSize - orvane::kFrameOverhead));
        at += frameSize;
    }
    return at;
}

}  // namespace lumafon::server
