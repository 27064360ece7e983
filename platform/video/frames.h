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
#include <optional>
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

// The size of the pictures sent: 160 x 120 unless the person chose a larger one.
struct PictureSize {
    int width = kWidth;
    int height = kHeight;
    std::size_t bytes() const { return std::size_t{3} * width * height; }
    bool operator==(const PictureSize&) const = default;
};
inline constexpr PictureSize kPictureSizes[] = {{160, 120}, {320, 240}, {640, 480}};
// The offered size whose RGB24 picture has this many bytes; none for any other count.
std::optional<PictureSize> PictureSizeOfBytes(std::size_t bytes);

// For each output pixel (160 x 120 unless told), the index of the source pixel it shows: steps of
// width/out-width and height/out-height accumulated and truncated, clamped to the last column and row.
class NearestPixelMap {
public:
    NearestPixelMap(int sourceWidth, int sourceHeight, PictureSize out = {});
    int sourceWidth() const { return width_; }
    int sourceHeight() const { return height_; }
    PictureSize outputSize() const { return out_; }
    // Source pixel index of output pixel (x, y).
    std::size_t at(int x, int y) const { return rows_[y] * static_cast<std::size_t>(width_) + cols_[x]; }
    // Scales an RGB24 picture of the source size into `out` (the output size's bytes).
    void scale(std::span<const std::uint8_t> source, std::span<std::uint8_t> out) const;

private:
    int width_;
    int height_;
    PictureSize out_;
    std::vector<int> cols_;
    std::vector<int> rows_;
};

// Ten picture slots; a queued slot is never written over (see FrameQueue).
class FrameRing {
public:
    explicit FrameRing(std::size_t frameBytes = kFrameBytes) : frameBytes_(frameBytes), slots_(kRingSlots * frameBytes) {}
    std::span<std::uint8_t> slot(std::size_t i) { return {slots_.data() + i * frameBytes_, frameBytes_}; }

private:
    std::size_t frameBytes_;
    std::vector<std::uint8_t> slots_;
};

// Pictures waiting for the compressor, oldest first, at most kQueueFrames. The capture pushes,
// the sender pops; a picture is copied into a free ring slot on push and out of it on pop, both
// under the lock, so a slot is never rewritten while it waits.
class FrameQueue {
public:
    // Pictures of `frameBytes` each (160 x 120 RGB24 unless told).
    explicit FrameQueue(std::size_t frameBytes = kFrameBytes) : frameBytes_(frameBytes), ring_(frameBytes) {}
    std::size_t frameBytes() const { return frameBytes_; }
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
    std::size_t frameBytes_;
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
