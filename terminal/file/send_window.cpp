/*
 * Keeps the sender's congestion window of blocks in flight and its resend timeout. start() resets
 * every member and sizes the first window from the block size. Each acknowledged() feeds a
 * round-trip sample into a smoothed estimate and grows the window. Each lost() halves the window
 * at most once per run of losses, and when the loss came from a timeout it also backs the timeout
 * off. room() tells how many more blocks may go out, and statistics() yields one log line per
 * second and clears the per-second counters.
 */
#include "terminal/file/send_window.h"

#include <algorithm>
#include <cstdio>

namespace qlterminal::file {

namespace {
constexpr std::uint32_t kMinTimeoutMs = 200;
constexpr std::uint32_t kMaxTimeoutMs = 10000;
constexpr std::uint32_t kFirstTimeoutMs = 1000;  // before any round trip is known
// From the 200 ms floor, six doublings give 12.8 s, so the 10 s cap takes over at or before the
// last shift.
constexpr std::uint32_t kMaxTimeoutShift = 6;
constexpr std::uint32_t kStatisticsEveryMs = 1000;
}  // namespace

void SendWindow::start(std::uint32_t nowMs, std::uint32_t limit, bool lan, std::uint32_t blockSize) {
    *this = SendWindow{};
    blockSize_ = blockSize;
    limit_ = std::max(limit, kMinimumWindow);
    lan_ = lan;
    // A block size of 0 is taken as 1; the first window holds kInitialWindowBytes' worth of
    // blocks, never below kMinimumWindow and never above the limit.
    const std::uint32_t initial = std::max(kMinimumWindow, kInitialWindowBytes / std::max(blockSize, 1u));
    window_ = std::min(initial, limit_);
    statsStart_ = nowMs;
}

std::uint32_t SendWindow::room(std::uint32_t inFlight) const {
    const auto w = static_cast<std::uint32_t>(window_);
    return inFlight >= w ? 0 : w - inFlight;
}

void SendWindow::acknowledged(std::uint32_t, std::int64_t sampleMs) {
    ++acked_;
    // Any acknowledgement ends the timeout backoff.
    timeoutShift_ = 0;
    if (sampleMs >= 0) {
        // Samples are whole milliseconds; a loopback round trip reads as zero.
        const auto sample = static_cast<std::uint32_t>(std::min<std::int64_t>(sampleMs, kMaxTimeoutMs)) * 1000;
        if (smoothedUs_ == 0) {
            // The floor of 1 µs keeps a zero first sample from looking like no estimate, since
            // smoothedUs_ == 0 means none yet.
            smoothedUs_ = std::max<std::uint32_t>(sample, 1);
            variationUs_ = sample / 2;
        } else {
            const std::uint32_t diff = sample > smoothedUs_ ? sample - smoothedUs_ : smoothedUs_ - sample;
            // The variation moves a quarter of the way and the mean an eighth of the way toward
            // each sample; e.g. mean 40,000 µs and sample 48,000 µs give a mean of 41,000.
            variationUs_ = (3 * variationUs_ + diff) / 4;
            smoothedUs_ = std::max<std::uint32_t>((7 * smoothedUs_ + sample) / 8, 1);
        }
    }
    // Below the threshold each acknowledgement adds a whole block; at or above it, roughly one
    // block per window's worth of acknowledgements.
    if (window_ < threshold_) window_ += 1;
    else window_ += 1 / window_;
    window_ = std::min<double>(window_, limit_);
}

void SendWindow::lost(std::uint64_t order, std::uint64_t latestOrder, bool timedOut) {
    ++losses_;
    if (timedOut) timeoutShift_ = std::min(timeoutShift_ + 1, kMaxTimeoutShift);
    // Losses of blocks whose order is no later than the latest order at the last halving belong to
    // the same event and don't halve again.
    if (halved_ && order <= recoveryOrder_) return;
    halved_ = true;
    recoveryOrder_ = latestOrder;
    window_ = std::max<double>(window_ / 2, kMinimumWindow);
    // The threshold drops with the window, so from here growth is the slow per-window kind.
    threshold_ = window_;
}

std::uint32_t SendWindow::resendTimeoutMs() const {
    std::uint32_t ms = kFirstTimeoutMs;
    // The timeout is mean plus four variations, in ms plus one; e.g. 50,000 µs and 10,000 µs give
    // 91, which is raised to 200, and two timeouts in a row make it 800.
    if (smoothedUs_ != 0) ms = std::max(kMinTimeoutMs, (smoothedUs_ + 4 * variationUs_) / 1000 + 1);
    return std::min(ms << timeoutShift_, kMaxTimeoutMs);
}

std::string SendWindow::statistics(std::uint32_t nowMs, std::uint32_t inFlight) {
    if (nowMs - statsStart_ < kStatisticsEveryMs) return {};
    char line[256];
    const std::uint32_t rate = sent_ ? static_cast<std::uint32_t>(std::uint64_t{acked_} * 100 / sent_) : 50;
    // The fields share names with RateControl's line, but here both uThisSecondSend and
    // MemoryBlockNum show the blocks in flight, and ResendInterval shows the resend timeout.
    std::snprintf(line, sizeof line,
                  "Send statistic uTotalSend[%u] uTotalGot[%u] uRate[%u] uThisSecondSend[%u] ResendInterval[%u] "
                  "ReturnDuration[%u] BlockLen[%u] MemoryBlockNum[%u] window[%u] lost[%u]%s",
                  sent_, acked_, rate, inFlight, resendTimeoutMs(), roundTripMs(), blockSize_, inFlight, window(),
                  losses_, lan_ ? " lan" : "");
    statsStart_ = nowMs;
    sent_ = acked_ = losses_ = 0;
    return line;
}

}  // namespace qlterminal::file
