// The sender's rate control: resend interval from the round trip, budget changes per interval,
// spreading within the interval and the pause while acknowledgements lag.

#include <gtest/gtest.h>

#include "terminal/file/rate_control.h"

using qlterminal::file::RateControl;

// The cases pin the interval for each pair of round trip and LAN flag: a zero round trip gives
// 2000 ms whether on a LAN or not, 10 ms gives 1000 ms off a LAN but 500 ms on one, 400 ms on a
// LAN gives 800 ms, and 900 ms off a LAN gives 1800 ms.
TEST(RateControl, ResendIntervalFollowsTheRoundTrip) {
    struct Case {
        std::uint32_t rtt;
        bool lan;
        std::uint32_t interval;
    } cases[] = {{0, false, 2000}, {0, true, 2000}, {10, false, 1000}, {10, true, 500},
                 {400, true, 800}, {900, false, 1800}};
    for (auto c : cases) {
        RateControl r;
        r.roundTripMs = c.rtt;
        r.lan = c.lan;
        EXPECT_EQ(r.resendInterval(), c.interval) << c.rtt << " lan " << c.lan;
    }
}

TEST(RateControl, RoundTripIsTheLargestSampleCapped) {
    RateControl r;
    // The round trip is the largest sample plus one: after 40 the later 10 does not lower it, so
    // it reads 41.
    r.noteSample(40);
    r.noteSample(10);
    EXPECT_EQ(r.roundTripMs, 41u);
    // A sample of 60000 is capped, leaving the round trip at 10001.
    r.noteSample(60000);
    EXPECT_EQ(r.roundTripMs, 10001u);
}

TEST(RateControl, BudgetPerInterval) {
    struct Case {
        const char* what;
        std::uint32_t budget, sent, acked, resent, rtt;
        std::uint32_t newBudget, newRtt;
    } cases[] = {
        // 20 blocks/s of 1 KiB at a 1 s interval: a budget up to 20 doubles what was sent.
        {"slow start doubles", 10, 10, 10, 0, 10, 20, 10},
        {"beyond the gentle rate one and a half", 100, 100, 95, 0, 10, 150, 10},
        {"between 81 and 90 unchanged", 100, 100, 85, 0, 10, 100, 10},
        {"losses halve", 100, 100, 40, 0, 10, 51, 10},
        {"never below what got through", 100, 100, 80, 0, 10, 90, 10},
        {"nothing sent counts as 50 percent", 40, 0, 0, 0, 10, 21, 10},
        {"resends lower a long round trip", 100, 100, 85, 5, 600, 100, 580},
        {"resends keep a short round trip", 100, 100, 85, 5, 30, 100, 30},
    };
    // Each case starts from a fresh object with 1 KiB blocks and an interval that began at 0, so
    // evaluate measures elapsed time from 0.
    for (auto c : cases) {
        RateControl r;
        r.blockSize = 1024;
        r.roundTripMs = c.rtt;
        r.budget = c.budget;
        r.intervalStart = 0;
        r.sent = c.sent;
        r.acknowledged = c.acked;
        r.resent = c.resent;
        // One millisecond before the interval ends, evaluate returns an empty line; the later
        // checks show that the budget and counters are then evaluated only once.
        EXPECT_TRUE(r.evaluate(r.resendInterval() - 1).empty()) << c.what << ": not before the interval is over";
        // 5000 ms is past the interval of every case, so this call closes it, returns the
        // statistic line and applies the new budget and round trip.
        const std::string line = r.evaluate(5000);
        EXPECT_NE(line.find("Send statistic uTotalSend["), std::string::npos) << c.what;
        EXPECT_EQ(r.budget, c.newBudget) << c.what;
        EXPECT_EQ(r.roundTripMs, c.newRtt) << c.what;
        EXPECT_EQ(r.sent, 0u) << c.what << ": counters restart";
    }
}

TEST(RateControl, BudgetIsSpreadOverTheIntervalAndPausesWhileAcknowledgementsLag) {
    RateControl r;
    // With a 1000 ms interval and a budget of 1000, the share allowed grows by one block per
    // millisecond.
    r.roundTripMs = 10;  // interval 1000 ms
    r.budget = 1000;
    r.intervalStart = 0;
    EXPECT_EQ(r.allowance(100), 100u);
    // At 400 ms the share would be 400, but a single pass is capped at 200.
    EXPECT_EQ(r.allowance(400), 200u) << "at most 200 blocks per pass";
    r.sent = 300;
    r.acknowledged = 290;
    // The 300 already sent count against the share: 400 - 300 leaves 100.
    EXPECT_EQ(r.allowance(400), 100u);
    r.acknowledged = 250;
    EXPECT_EQ(r.allowance(400), 100u) << "before half the interval acknowledgements may lag";
    // At 600 ms, 250 of 300 acknowledged is below 7/8 (262.5), so nothing more goes out.
    EXPECT_EQ(r.allowance(600), 0u) << "after half the interval less than 7/8 acknowledged pauses";
    r.budget = 1;
    r.sent = 0;
    r.acknowledged = 0;
    // At 1 ms a budget of 1 would give well under one block, yet one block is still allowed.
    EXPECT_EQ(r.allowance(1), 1u) << "a budget below one per pass still goes out";
}
