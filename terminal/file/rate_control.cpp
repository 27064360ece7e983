/*
 * Paces the sender in budgets of blocks per resend interval. start() opens the first interval with
 * a slow-start budget. allowance() spreads that budget over the interval as passes ask for blocks.
 * evaluate() closes each interval once it has run its length, resizes the budget from the share of
 * sent blocks that were acknowledged and clears the per-interval counters. noteSample() can only
 * widen the interval, and evaluate() narrows the round trip again only in intervals that had
 * resends.
 */
#include "terminal/file/rate_control.h"

#include <algorithm>
#include <cstdio>

namespace qlterminal::file {

namespace {
// Blocks per second that a slow start doubles up to.
std::uint32_t gentleRate(std::uint32_t blockSize) { return std::max<std::uint32_t>(1, 20480 / blockSize); }
}  // namespace

std::uint32_t RateControl::resendInterval() const {
    // With no sample the interval is 2000 ms; otherwise it is twice the round trip, but at least
    // 500 ms on a LAN and 1000 ms elsewhere, e.g. 300 ms on a WAN gives 1000.
    if (roundTripMs == 0) return 2000;
    return std::max<std::uint32_t>(2 * roundTripMs, lan ? 500 : 1000);
}

void RateControl::start(std::uint32_t now) {
    intervalStart = now;
    sent = acknowledged = resent = 0;
    // With the default 1024-byte block and no sample, 20 blocks/s over 2000 ms gives a budget of
    // 40.
    budget = std::max<std::uint32_t>(1, gentleRate(blockSize) * resendInterval() / 1000);
}

void RateControl::noteSample(std::uint32_t sampleMs) {
    // The +1 keeps a zero sample from leaving roundTripMs at 0, which means no sample yet.
    const std::uint32_t s = std::min<std::uint32_t>(sampleMs, 10000) + 1;
    roundTripMs = std::max(roundTripMs, s);
}

std::string RateControl::evaluate(std::uint32_t now) {
    const std::uint32_t interval = resendInterval();
    if (now - intervalStart < interval) return {};
    if (resent > 0 && roundTripMs > 30) roundTripMs -= roundTripMs / 30;
    // When nothing was sent the rate counts as 50, which is below 81, so an idle interval roughly
    // halves the budget.
    const std::uint32_t rate = sent ? static_cast<std::uint32_t>(std::uint64_t{acknowledged} * 100 / sent) : 50;
    if (rate > 90) {
        // At or below the slow-start size the budget doubles what was sent, and above it grows by
        // half; e.g. budget 40 with 40 sent and 38 acknowledged (95%) over 2000 ms gives 80.
        if (std::uint64_t{gentleRate(blockSize)} * interval / 1000 >= budget) budget = 2 * sent;
        else budget = sent + sent / 2;
    } else if (rate < 81) {
        budget = std::max(acknowledged, budget / 2 + 1);
    }
    // Between 81% and 90% the budget stays as it was, and in every case it ends at least 1 and at
    // least 9/8 of the blocks acknowledged.
    budget = std::max({budget, acknowledged * 9 / 8, 1u});
    char line[256];
    std::snprintf(line, sizeof line,
                  "Send statistic uTotalSend[%u] uTotalGot[%u] uRate[%u] uThisSecondSend[%u] ResendInterval[%u] "
                  "ReturnDuration[%u] BlockLen[%u] MemoryBlockNum[%u]",
                  sent, acknowledged, rate, budget, interval, roundTripMs, blockSize, resent);
    intervalStart = now;
    sent = acknowledged = resent = 0;
    return line;
}

std::uint32_t RateControl::allowance(std::uint32_t now) const {
    const std::uint32_t interval = resendInterval();
    const std::uint32_t elapsed = std::min(now - intervalStart, interval);
    // Wait for acknowledgements when most of what went out is still unanswered.
    if (elapsed > interval / 2 && std::uint64_t{acknowledged} * 8 < std::uint64_t{sent} * 7) return 0;
    // Rounded up, so that a budget below one block per pass still goes out within the interval.
    const std::uint64_t due = (std::uint64_t{budget} * elapsed + interval - 1) / interval;
    // E.g. budget 40 over a 2000 ms interval, 500 ms in, with 6 sent: due is 10, so 4 may go.
    if (due <= sent) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(due - sent, kMaxBlocksPerPass));
}

}  // namespace qlterminal::file
