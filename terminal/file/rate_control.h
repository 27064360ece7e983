#pragma once
// The sender's rate control: a budget of blocks per resend interval, raised while nearly every
// sent block is acknowledged and lowered when acknowledgements fall behind; the resend interval
// follows the measured round trip.

#include <cstdint>
#include <string>

namespace qlterminal::file {

inline constexpr std::uint32_t kMaxBlocksPerPass = 200;

struct RateControl {
    std::uint32_t blockSize = 1024;
    bool lan = false;
    std::uint32_t roundTripMs = 0;  // 0 = no sample yet
    std::uint32_t budget = 0;       // blocks per interval; 0 = not started
    std::uint32_t intervalStart = 0;
    std::uint32_t sent = 0, acknowledged = 0, resent = 0;  // in the current interval

    std::uint32_t resendInterval() const;
    void start(std::uint32_t now);
    // Re-evaluates the budget once the interval is over; returns the statistics line to log, or "".
    std::string evaluate(std::uint32_t now);
    // Blocks that may go out in this pass.
    std::uint32_t allowance(std::uint32_t now) const;
    void noteSample(std::uint32_t sampleMs);
};

}  // namespace qlterminal::file
