#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(OleDate, KnownValues) {
    struct Case {
        CivilTime t;
        double ole;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
        {{2026, 12, 15, 6, 0, 0, 0}, 46371.25},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
    };
    for (auto& c : cases) {
        EXPECT_DOUBLE_EQ(toOleDate(c.t), c.ole) << c.ole;
        auto back = fromOleDate(c.ole);
        EXPECT_EQ(back.year, c.t.year);
        EXPECT_EQ(back.month, c.t.month);
        EXPECT_EQ(back.day, c.t.day);
        EXPECT_EQ(back.hour, c.t.hour);
    }
}

TEST(OleDate, MillisecondsSurviveARoundTrip) {
    CivilTime t{2024, 2, 29, 23, 59, 59, 999};
    auto back = fromOleDate(toOleDate(t));
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.second, 59);
    EXPECT_EQ(back.millisecond, 999);
}

TEST(Tick, ElapsedSurvivesTheWrap) {
    EXPECT_EQ(tickElapsed(0xFFFFFF00u, 0x00000100u), 0x200u);
    ManualClock clock(0xFFFFFFF0u);
    auto start = clock.tickMs();
    clock.advance(0x20);
    EXPECT_EQ(tickElapsed(start, clock.tickMs()), 0x20u);
}

// A watchdog reads the tick, then another thread stamps a record: the stamp is a little later than
// the watchdog's "now" and must count as just heard, not as silent for 49 days.
TEST(Tick, AStampTakenAfterNowCountsAsNoTime) {
    EXPECT_EQ(tickElapsed(1005u, 1000u), 0u);
    EXPECT_EQ(tickElapsed(0x00000010u, 0xFFFFFFF0u), 0u);  // the stamp is past the wrap, now is not
    EXPECT_EQ(tickElapsed(1000u, 1000u + 0x7FFFFFFFu), 0x7FFFFFFFu);
}
