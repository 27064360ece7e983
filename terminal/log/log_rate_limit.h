#pragma once
// Keeps a log from flooding when a stranger sends junk: a token bucket lets `burst` lines through
// at once and `perSecond` on average; lines beyond are counted, and the count is reported before
// the next line that gets through.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qlterminal {

class LogRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    LogRateLimit(double perSecond, double burst) : perSecond_(perSecond), burst_(burst), tokens_(burst) {}

    // Whether a line may be written at `now`. When it may, `suppressed` is the number of lines
    // dropped since the last one written (report it first).
    bool allow(Clock::time_point now, std::uint64_t& suppressed) {
        if (last_ != Clock::time_point{})
            tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * perSecond_);
        last_ = now;
        if (tokens_ < 1) {
            ++dropped_;
            return false;
        }
        tokens_ -= 1;
        suppressed = dropped_;
        dropped_ = 0;
        return true;
    }

private:
    double perSecond_, burst_, tokens_;
    Clock::time_point last_{};
    std::uint64_t dropped_ = 0;
};

}  // namespace qlterminal
