/*
 * Implements the window and time-out arithmetic of SendWindow; it sends nothing itself. The caller
 * calls start once per transfer, asks room before sending, and reports each block through
 * acknowledged or lost, which move the window and the round-trip estimate that resendTimeoutMs
 * reads.
 */
#include "platform/send_window.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {
constexpr std::uint32_t kMinTimeoutMs = 200;
constexpr std::uint32_t kMaxTimeoutMs = 10000;
constexpr std::uint32_t kFirstTimeoutMs = 1000;  // before any round trip is known
constexpr std::uint32_t kMaxTimeoutShift = 6;
}  // namespace

void SendWindow::start(std::uint32_t limit, std::uint32_t blockSize) {
    *this = SendWindow{};
    limit_ = std::max(limit, kMinimumWindow);
    // Example: 1200-byte blocks give 65536 / 1200 = 54 blocks, cut to the limit when that is
    // smaller; 64 KiB blocks give 1, raised to 4. A block size of 0 is treated as 1.
    const std::uint32_t initial = std::max(kMinimumWindow, kInitialWindowBytes / std::max(blockSize, 1u));
    window_ = std::min(initial, limit_);
}

std::uint32_t SendWindow::room(std::uint32_t inFlight) const {
    const auto w = static_cast<std::uint32_t>(window_);
    return inFlight >= w ? 0 : w - inFlight;
}

void SendWindow::acknowledged(std::int64_t sampleMs) {
    ++counts_.acknowledged;
    timeoutShift_ = 0;
    if (sampleMs >= 0) {
        // Samples are whole milliseconds; a loopback round trip reads as zero.
        const auto sample = static_cast<std::uint32_t>(std::min<std::int64_t>(sampleMs, kMaxTimeoutMs)) * 1000;
        if (smoothedUs_ == 0) {
            // At least 1, so a zero round trip is not taken for "no sample".
            smoothedUs_ = std::max<std::uint32_t>(sample, 1);
            variationUs_ = sample / 2;
        } else {
            const std::uint32_t diff = sample > smoothedUs_ ? sample - smoothedUs_ : smoothedUs_ - sample;
            // Example: smoothed 100000 us and sample 180000 us give a difference of 80000,
            // variation (3 * old + 80000) / 4 and smoothed 110000.
            variationUs_ = (3 * variationUs_ + diff) / 4;
            smoothedUs_ = std::max<std::uint32_t>((7 * smoothedUs_ + sample) / 8, 1);
        }
    }
    if (window_ < threshold_) window_ += 1;
    else window_ += 1 / window_;
    window_ = std::min<double>(window_, limit_);
}

void SendWindow::lost(std::uint64_t order, std::uint64_t latestOrder, bool timedOut) {
    ++counts_.lost;
    if (timedOut) timeoutShift_ = std::min(timeoutShift_ + 1, kMaxTimeoutShift);
    if (halved_ && order <= recoveryOrder_) return;
    halved_ = true;
    recoveryOrder_ = latestOrder;
    window_ = std::max<double>(window_ / 2, kMinimumWindow);
    threshold_ = window_;
}

std::uint32_t SendWindow::resendTimeoutMs() const {
    std::uint32_t ms = kFirstTimeoutMs;
    // Example: smoothed 50000 us and variation 10000 us give 90 + 1 = 91 ms, raised to 200; two
    // time-outs in a row make it 800.
    if (smoothedUs_ != 0) ms = std::max(kMinTimeoutMs, (smoothedUs_ + 4 * variationUs_) / 1000 + 1);
    return std::min(ms << timeoutShift_, kMaxTimeoutMs);
}

SendWindow::Counts SendWindow::takeCounts() { return std::exchange(counts_, Counts{}); }

}  // namespace platform
