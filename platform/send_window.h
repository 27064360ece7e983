#pragma once
// A sender's window over a datagram link: how many blocks may be unacknowledged at once, clocked
// by the acknowledgements (both file senders use it). It opens by one block per acknowledged block until the first loss (slow start),
// then by about one block per window's worth of acknowledgements; a loss halves it, at most once per
// round trip, so a transfer shares a slow link and settles below what the link's queue can hold. The
// resend time-out follows the smoothed round trip and its variation.

#include <cstdint>

namespace platform {

// The first window holds this many bytes (at least the minimum window): large blocks start with
// fewer blocks, so the first burst does not overrun a small queue on the path.
inline constexpr std::uint32_t kInitialWindowBytes = 64 * 1024;
inline constexpr std::uint32_t kMinimumWindow = 4;

class SendWindow {
public:
    // `limit`: the most blocks the receiver takes ahead of its first missing one.
    void start(std::uint32_t limit, std::uint32_t blockSize);

    // Blocks that may go out now, given `inFlight` sent and not yet acknowledged or declared lost.
    std::uint32_t room(std::uint32_t inFlight) const;
    // A block acknowledged for the first time; `sampleMs` its round trip when it was sent once
    // (a resent block's acknowledgement cannot tell which copy it answers).
    void acknowledged(std::int64_t sampleMs);
    // A block found lost (blocks sent after it acknowledged first) or timed out. `order` is the
    // position of its last sending, `latestOrder` that of the newest block sent. The window halves
    // once per flight: losses among blocks sent before the last halving do not halve it again.
    // A time-out also lengthens the next time-out until an acknowledgement arrives.
    void lost(std::uint64_t order, std::uint64_t latestOrder, bool timedOut);

    // The time after which an unacknowledged block is sent again.
    std::uint32_t resendTimeoutMs() const;
    std::uint32_t window() const { return static_cast<std::uint32_t>(window_); }
    std::uint32_t roundTripMs() const { return smoothedUs_ / 1000; }
    // Blocks sent, acknowledged and lost since the last call.
    struct Counts {
        std::uint32_t sent = 0, acknowledged = 0, lost = 0;
    };
    Counts takeCounts();
    void noteSent() { ++counts_.sent; }

private:
    double window_ = kMinimumWindow;
    double threshold_ = 1e12;  // slow start until the first loss
    std::uint32_t limit_ = kMinimumWindow;
    std::uint32_t smoothedUs_ = 0, variationUs_ = 0;  // 0: no sample yet
    std::uint64_t recoveryOrder_ = 0;  // blocks sent up to here were in flight at the last halving
    bool halved_ = false;
    std::uint32_t timeoutShift_ = 0;  // consecutive time-outs double the time-out
    Counts counts_;
};

}  // namespace platform
