// The guard against password guessing over hours of simulated time: the bars grow and stop
// growing, old failures are forgotten, a known address stays open, and memory stays bounded.

#include <gtest/gtest.h>

#include "services/common/login_guard.h"

using lumafon::services::LoginGuard;
using namespace std::chrono_literals;

namespace {

const LoginGuard::Clock::time_point t0 = LoginGuard::Clock::time_point{} + 24h;

std::chrono::milliseconds waitMs(const LoginGuard& g, const std::string& name, const std::string& address,
                                 LoginGuard::Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(g.wait(name, address, at));
}

}  // namespace

TEST(LoginGuard, BarsDoubleWithEachFailureUpToTheirCap) {
    struct Case {
        const char* what;
        int failures;           // each made as soon as the last bar ran out
        std::chrono::seconds bar;  // after the last failure
    } cases[] = {
        {"free failures", 5, 0s},
        {"first bar", 6, 1s},
        {"doubled", 8, 4s},
        {"name cap", 12, 30s},
        {"past the cap", 20, 30s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginGuard g;
        auto now = t0;
        for (int i = 0; i < c.failures; ++i) {
            now += g.wait("alice", "10.0.0.1", now) + 1ms;
            g.failed("alice", "10.0.0.1", now);
        }
        EXPECT_EQ(waitMs(g, "alice", "10.0.0.1", now), c.bar);
        // Another address meets the bar on the name too; another name does not.
        EXPECT_EQ(waitMs(g, "alice", "10.0.0.2", now), c.bar);
        EXPECT_EQ(waitMs(g, "bob", "10.0.0.2", now), 0ms);
    }
}

TEST(LoginGuard, AnAddressIsBarredAcrossNamesAndAKnownAddressOnlyByItsOwnBar) {
    LoginGuard g;
    auto now = t0;
    g.succeeded("alice", "10.0.0.9", now);
    // 21 failures from one address over 21 names: the address is barred, the names are not.
    for (int i = 0; i < 21; ++i) g.failed("user" + std::to_string(i), "10.0.0.1", now);
    EXPECT_EQ(waitMs(g, "someone", "10.0.0.1", now), 1000ms);
    EXPECT_EQ(waitMs(g, "user0", "10.0.0.2", now), 0ms);
    // Alice's name barred by a stranger: still open at her known address, not elsewhere.
    for (int i = 0; i < 8; ++i) g.failed("alice", "10.0.0.1", now += 50s);
    EXPECT_GT(waitMs(g, "alice", "10.0.0.3", now), 0ms);
    EXPECT_EQ(waitMs(g, "alice", "10.0.0.9", now), 0ms);
}

TEST(LoginGuard, ASuccessClearsTheNameAndQuietTimeClearsEverything) {
    LoginGuard g;
    auto now = t0;
    for (int i = 0; i < 6; ++i) g.failed("alice", "10.0.0.1", now);
    g.succeeded("alice", "10.0.0.2", now + 2s);
    EXPECT_EQ(waitMs(g, "alice", "10.0.0.3", now + 2s), 0ms);
    // The address keeps its count after the success, but loses it after 15 quiet minutes.
    for (int i = 0; i < 20; ++i) g.failed("x" + std::to_string(i), "10.0.0.7", now);
    g.succeeded("x0", "10.0.0.7", now);
    g.failed("x0", "10.0.0.7", now + 1s);
    EXPECT_GT(waitMs(g, "y", "10.0.0.7", now + 1s), 0ms);
    now += 20min;
    g.failed("x0", "10.0.0.7", now);
    EXPECT_EQ(waitMs(g, "y", "10.0.0.7", now), 0ms);
}

TEST(LoginGuard, RemembersAtMostItsLimitAndTheStalestGivesWay) {
    LoginGuard g(LoginGuard::kNameRule, LoginGuard::kAddressRule, 100);
    auto now = t0;
    for (int i = 0; i < 6; ++i) g.failed("victim", "10.0.0.1", now);
    EXPECT_GT(waitMs(g, "victim", "10.0.0.2", now), 0ms);
    // A flood of new names later pushes out the stalest entry (the victim's), never grows past 100.
    for (int i = 0; i < 1000; ++i) g.failed("n" + std::to_string(i), "10.1." + std::to_string(i), now += 1ms);
    EXPECT_EQ(waitMs(g, "victim", "10.0.0.2", now), 0ms);
}
