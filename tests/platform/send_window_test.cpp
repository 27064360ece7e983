// The sender's window: growth per acknowledgement, one halving per flight of losses, the floor and
// the receiver's limit, and the resend time-out from the round trip.

#include <gtest/gtest.h>

#include "platform/send_window.h"

using platform::kMinimumWindow;
using platform::SendWindow;

namespace {

// Windows are counted in blocks: 64 KiB of 1024-byte blocks is the 64 that start() is expected to
// pick.
constexpr std::uint32_t kInitialWindow = 64;  // 64 KiB of 1 KiB blocks

// A window started with a receiver limit of 3072 blocks and 1024-byte blocks unless a test passes
// a smaller limit.
SendWindow started(std::uint32_t limit = 3072) {
    SendWindow w;
    w.start(limit, 1024);
    return w;
}

// Every acknowledgement carries the same round-trip sample; 0 stands for a loopback-like trip.
void acknowledge(SendWindow& w, int n, std::int64_t sampleMs = 0) {
    for (int i = 0; i < n; ++i) w.acknowledged(sampleMs);
}

}  // namespace

TEST(SendWindow, OpensByOneBlockPerAcknowledgementUpToTheReceiversLimit) {
    SendWindow w = started();
    EXPECT_EQ(w.window(), kInitialWindow);
    // room(n) is the window minus n blocks in flight, clamped at zero.
    EXPECT_EQ(w.room(10), kInitialWindow - 10);
    EXPECT_EQ(w.room(kInitialWindow + 5), 0u) << "more in flight than the window leaves no room";
    acknowledge(w, 100);
    // Before any loss the window grows by one block per acknowledgement: 64 + 100 = 164.
    EXPECT_EQ(w.window(), kInitialWindow + 100);
    acknowledge(w, 10000);
    EXPECT_EQ(w.window(), 3072u) << "never more than the receiver takes ahead";
    SendWindow small = started(10);
    EXPECT_EQ(small.window(), 10u) << "a small receiver's limit caps the first window too";
    SendWindow large;
    large.start(3072, 32256);
    // With 32256-byte blocks, the initial window drops to the floor kMinimumWindow.
    EXPECT_EQ(large.window(), kMinimumWindow) << "large blocks start with fewer of them";
}

TEST(SendWindow, LossesHalveOncePerFlightDownToTheFloor) {
    SendWindow w = started();
    // 1000 − 64 acknowledgements take the window from 64 to exactly 1000.
    acknowledge(w, 1000 - kInitialWindow);
    ASSERT_EQ(w.window(), 1000u);
    struct Step {
        const char* what;
        // order is the send order of the lost block and latest the highest order sent when the
        // loss was seen. A halving remembers latest, and only a loss with a higher order halves
        // again: 1000 → 500 at latest 2000; orders 1500 and 2000 are ignored; 2001 halves to 250.
        std::uint64_t order, latest;
        std::uint32_t window;
    } steps[] = {
        {"first loss halves", 10, 2000, 500},
        {"a loss from the same flight does not", 1500, 2100, 500},
        {"nor one sent exactly at the halving", 2000, 2200, 500},
        {"a loss sent after the halving does", 2001, 3000, 250},
    };
    for (auto s : steps) {
        w.lost(s.order, s.latest, false);
        EXPECT_EQ(w.window(), s.window) << s.what;
    }
    // Each loss here has an order above the previous latest (4000 > 3000, 4010 > 4005, …), so
    // every one halves, 250 → 125 → 62 …, until the floor holds.
    for (std::uint64_t flight = 4000; flight < 4100; flight += 10) w.lost(flight, flight + 5, true);
    EXPECT_EQ(w.window(), kMinimumWindow) << "repeated losses stop at the floor";
}

TEST(SendWindow, AfterALossGrowsAboutOneBlockPerWindowOfAcknowledgements) {
    SendWindow w = started();
    acknowledge(w, 200 - kInitialWindow);
    w.lost(1, 200, false);
    ASSERT_EQ(w.window(), 100u);
    // After a halving, growth is about 1/window per acknowledgement: 100 acknowledgements add just
    // under one block, two more reach 101, and 1010 more add roughly ten.
    acknowledge(w, 100);
    EXPECT_EQ(w.window(), 100u) << "just below 101 after 100 acknowledgements";
    acknowledge(w, 2);
    EXPECT_EQ(w.window(), 101u);
    acknowledge(w, 1010);
    EXPECT_GE(w.window(), 110u);
    EXPECT_LE(w.window(), 111u);
}

TEST(SendWindow, ResendTimeoutFollowsTheRoundTripAndBacksOffOnTimeOuts) {
    SendWindow w = started();
    EXPECT_EQ(w.resendTimeoutMs(), 1000u) << "before any round trip is known";
    acknowledge(w, 20, 0);
    // A zero round trip still gives a 200 ms minimum time-out.
    EXPECT_EQ(w.resendTimeoutMs(), 200u) << "a loopback round trip still waits the minimum";
    SendWindow far = started();
    acknowledge(far, 50, 400);
    EXPECT_EQ(far.roundTripMs(), 400u);
    EXPECT_GE(far.resendTimeoutMs(), 400u);
    EXPECT_LE(far.resendTimeoutMs(), 450u) << "a steady round trip adds little variation";
    const std::uint32_t base = far.resendTimeoutMs();
    far.lost(1, 10, true);
    EXPECT_EQ(far.resendTimeoutMs(), 2 * base) << "a time-out doubles the next";
    far.lost(11, 20, true);
    EXPECT_EQ(far.resendTimeoutMs(), 4 * base);
    // Each time-out doubles again; with base at least 400, twelve doublings pass 10000, so the cap
    // holds.
    for (int i = 0; i < 10; ++i) far.lost(30 + 10 * i, 40 + 10 * i, true);
    EXPECT_EQ(far.resendTimeoutMs(), 10000u) << "at most ten seconds";
    // A sample of −1 leaves the round-trip estimate as it was, so the time-out returns exactly to
    // base.
    acknowledge(far, 1, -1);
    EXPECT_EQ(far.resendTimeoutMs(), base) << "an acknowledgement ends the back-off";
}
