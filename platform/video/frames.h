#pragma once
// Camera pictures as the conversations send them: 160 x 120 pixels of 24-bit RGB (top row first,
// R G B per pixel), about six a second. FrameRing holds the pictures the capture hands on without
// allocating per frame; FrameQueue is the locked list of pictures waiting for the compressor.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace platform::video {

inline constexpr int kWidth = 160;
inline constexpr int kHeight = 120;
inline constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 3;
static_assert(kFrameBytes == 57600);
inline constexpr std::chrono::milliseconds kFrameInterval{166};
inline constexpr std::size_t kRingSlots = 10;
inline constexpr std::size_t kQueueFrames = 10;
// A captured picture larger than this is not taken.
inline constexpr std::size_t kMaxSourceBytes = 3 * 1024 * 1024;

// For each of the 160 x 120 output pixels, the index of the source pixel it shows: steps of
// width/160 and height/120 accumulated and truncated, clamped to the last column and row.
class NearestPixelMap {
public:
    NearestPixelMap(int sourceWidth, int sourceHeight);
    int sourceWidth() const { return width_; }
    int sourceHeight() const { return height_; }
    // Source pixel index of output pixel (x, y).
    std::size_t at(int x, int y) const { return rows_[y] * static_cast<std::size_t>(width_) + cols_[x]; }
    // Scales an RGB24 picture of the source size into `out` (kFrameBytes).
    void scale(std::span<const std::uint8_t> source, std::span<std::uint8_t> out) const;

private:
    int width_;
    int height_;
    std::array<int, kWidth> cols_{};
    std::array<int, kHeight> rows_{};
};

// Ten picture slots; a queued slot is never written over (see FrameQueue).
class FrameRing {
public:
    FrameRing() : slots_(kRingSlots * kFrameBytes) {}
    std::span<std::uint8_t> slot(std::size_t i) { return {slots_.data() + i * kFrameBytes, kFrameBytes}; }

private:
    std::vector<std::uint8_t> slots_;
};

// Pictures waiting for the compressor, oldest first, at most kQueueFrames. The capture pushes,
// the sender pops; a picture is copied into a free ring slot on push and out of it on pop, both
// under the lock, so a slot is never rewritten while it waits.
class FrameQueue {
public:
    // False (the picture dropped) when the queue is full, closed, or the picture has the wrong size.
    bool push(std::span<const std::uint8_t> frame);
    // Waits until at least `atLeast` pictures wait (or the queue is closed, or the timeout passes)
    // and copies the oldest into `out`. False without a picture.
    bool pop(std::span<std::uint8_t> out, std::size_t atLeast, std::chrono::milliseconds timeout);
    std::size_t size() const;
    // Wakes every waiter; later pushes are dropped.
    void close();

private:
    mutable std::mutex mutex_;  // guards everything below and the ring's contents
    std::condition_variable changed_;
    FrameRing ring_;
    std::deque<std::size_t> waiting_;  // ring slots, oldest first
    std::size_t nextSlot_ = 0;
    bool closed_ = false;
};

// The test pattern of the virtual camera for frame `counter`: eight colour bars scrolling one bar
// width every eight frames, a white square moving along the bottom, and the counter as 16 black or
// white 10 x 10 blocks across the top row band (most significant bit first).
void DrawTestPattern(std::uint32_t counter, std::span<std::uint8_t> out);
// The counter read back from a picture drawn by DrawTestPattern (after lossy coding too).
std::uint32_t ReadTestPatternCounter(std::span<const std::uint8_t> frame);

}  // namespace platform::video
