/*
 * Looks up offered picture sizes, scales pictures by nearest pixel, keeps the bounded queue of
 * pictures over its ring, and draws and reads back the virtual camera's test pattern. In the
 * queue, push copies a picture into a free ring slot under the mutex and notifies. pop waits on
 * the same condition until enough pictures wait, and close empties the queue and wakes every
 * waiter.
 */
#include "platform/video/frames.h"

#include <algorithm>
#include <cstring>

namespace platform::video {

// For example, 230400 bytes gives 320 x 240 and 57600 gives 160 x 120.
std::optional<PictureSize> PictureSizeOfBytes(std::size_t bytes) {
    for (const PictureSize& size : kPictureSizes)
        if (size.bytes() == bytes) return size;
    return std::nullopt;
}

// Source sizes below 1 count as 1, so every index stays inside the source.
NearestPixelMap::NearestPixelMap(int sourceWidth, int sourceHeight, PictureSize out)
    : width_(std::max(sourceWidth, 1)),
      height_(std::max(sourceHeight, 1)),
      out_(out),
      cols_(static_cast<std::size_t>(std::max(out.width, 0))),
      rows_(static_cast<std::size_t>(std::max(out.height, 0))) {
    // For example, a 100-wide source scaled to 160 gives a step of 0.625, so the columns are 0, 0,
    // 1, 1, 2, 3 and so on. A 320-wide source gives 0, 2, 4 up to 318. The clamp catches an
    // accumulated sum that would pass the last column.
    const double stepX = static_cast<double>(width_) / out_.width;
    const double stepY = static_cast<double>(height_) / out_.height;
    double at = 0;
    for (int x = 0; x < out_.width; ++x, at += stepX) cols_[x] = std::min(static_cast<int>(at), width_ - 1);
    at = 0;
    for (int y = 0; y < out_.height; ++y, at += stepY) rows_[y] = std::min(static_cast<int>(at), height_ - 1);
}

void NearestPixelMap::scale(std::span<const std::uint8_t> source, std::span<std::uint8_t> out) const {
    // If either buffer is too small, nothing is written.
    if (source.size() < std::size_t{3} * width_ * height_ || out.size() < out_.bytes()) return;
    std::uint8_t* to = out.data();
    for (int y = 0; y < out_.height; ++y)
        for (int x = 0; x < out_.width; ++x, to += 3) std::memcpy(to, source.data() + 3 * at(x, y), 3);
}

bool FrameQueue::push(std::span<const std::uint8_t> frame) {
    if (frame.size() != frameBytes_) return false;
    std::lock_guard lock(mutex_);
    // A full queue drops the new picture and keeps the older ones.
    if (closed_ || waiting_.size() >= kQueueFrames) return false;
    // With fewer than ten waiting, the next slot in turn that is not waiting is free.
    while (std::find(waiting_.begin(), waiting_.end(), nextSlot_) != waiting_.end())
        nextSlot_ = (nextSlot_ + 1) % kRingSlots;
    // kRingSlots equals kQueueFrames, so with fewer than ten waiting the search above always finds
    // a slot.
    std::memcpy(ring_.slot(nextSlot_).data(), frame.data(), frameBytes_);
    waiting_.push_back(nextSlot_);
    nextSlot_ = (nextSlot_ + 1) % kRingSlots;
    changed_.notify_all();
    return true;
}

bool FrameQueue::pop(std::span<std::uint8_t> out, std::size_t atLeast, std::chrono::milliseconds timeout) {
    if (out.size() < frameBytes_) return false;
    std::unique_lock lock(mutex_);
    // An atLeast of 0 counts as 1.
    changed_.wait_for(lock, timeout, [&] { return closed_ || waiting_.size() >= std::max<std::size_t>(atLeast, 1); });
    // The check is repeated because wait_for also returns on timeout. For example, atLeast 3 with
    // 2 pictures waiting returns false and leaves both queued.
    if (closed_ || waiting_.size() < std::max<std::size_t>(atLeast, 1)) return false;
    std::memcpy(out.data(), ring_.slot(waiting_.front()).data(), frameBytes_);
    waiting_.pop_front();
    return true;
}

std::size_t FrameQueue::size() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void FrameQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The waiting pictures are discarded. Nothing reopens the queue.
    waiting_.clear();
    changed_.notify_all();
}

namespace {

constexpr int kBars = 8;
// 160 / 8 gives bars 20 pixels wide. Sixteen 10-pixel blocks span the full 160 width.
constexpr int kBarWidth = kWidth / kBars;
constexpr int kCounterBits = 16;
constexpr int kBlock = 10;
constexpr std::uint8_t kBarColours[kBars][3] = {
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {40, 40, 40},
};

// Clips at the right and bottom edges.
void fill(std::span<std::uint8_t> out, int x0, int y0, int w, int h, const std::uint8_t* rgb) {
    for (int y = y0; y < y0 + h && y < kHeight; ++y)
        for (int x = x0; x < x0 + w && x < kWidth; ++x) std::memcpy(out.data() + 3 * (y * kWidth + x), rgb, 3);
}

}  // namespace

void DrawTestPattern(std::uint32_t counter, std::span<std::uint8_t> out) {
    if (out.size() < kFrameBytes) return;
    // For example, counter 17 gives shift 2, so bar 0 shows colour 2. Bars are drawn first, then
    // the counter band, then the square on top.
    const int shift = static_cast<int>((counter / 8) % kBars);
    for (int b = 0; b < kBars; ++b) fill(out, b * kBarWidth, 0, kBarWidth, kHeight, kBarColours[(b + shift) % kBars]);
    static constexpr std::uint8_t black[3] = {0, 0, 0};
    static constexpr std::uint8_t white[3] = {255, 255, 255};
    for (int bit = 0; bit < kCounterBits; ++bit) {
        // Only the low 16 bits are drawn, so 65536 reads back as 0.
        bool set = (counter >> (kCounterBits - 1 - bit)) & 1;
        fill(out, bit * kBlock, 0, kBlock, kBlock, set ? white : black);
    }
    // The square sits in the bottom 20 rows. For example, counter 40 puts it at x = 160 % 140 =
    // 20.
    fill(out, static_cast<int>((counter * 4) % (kWidth - 20)), kHeight - 20, 20, 20, white);
}

std::uint32_t ReadTestPatternCounter(std::span<const std::uint8_t> frame) {
    if (frame.size() < kFrameBytes) return 0;
    std::uint32_t counter = 0;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        // The block's centre pixel, its brightness against the middle grey.
        const std::uint8_t* p = frame.data() + 3 * ((kBlock / 2) * kWidth + bit * kBlock + kBlock / 2);
        // A channel sum above 384 reads as 1: white (765) gives 1 and black (0) gives 0. This
        // leaves a wide margin for lossy coding.
        counter = (counter << 1) | ((p[0] + p[1] + p[2]) > 3 * 128 ? 1u : 0u);
    }
    return counter;
}

}  // namespace platform::video
