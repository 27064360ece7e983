// The supervision thread's own timing: rounds come at its pace and a stop does not wait for the
// pause between rounds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/core/system_worker.h"

namespace {

using namespace std::chrono_literals;

TEST(SystemWorker, RoundsComeAtItsPaceAndAStopEndsThePauseAtOnce) {
    platform::ManualClock clock;
    std::atomic<int> keepAlives{0};
    orvane::TThreadSystemWorker::Hooks hooks;
    hooks.sendKeepAlive = [&] {
        ++keepAlives;
        return true;
    };
    orvane::TThreadSystemWorker worker(clock, hooks);
    // Short pauses: rounds run while the clock moves (the first tick sends a keep-alive).
    worker.start(5ms);
    clock.advance(1000);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (worker.counter() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_GE(worker.counter(), 1u);
    EXPECT_EQ(keepAlives, 1);
    worker.stop();
    EXPECT_TRUE(worker.stopped());

    // A pause of a minute between rounds: the stop does not wait for it.
    worker.start(60s);
    std::this_thread::sleep_for(50ms);  // the thread is in its pause
    const auto start = std::chrono::steady_clock::now();
    worker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(worker.stopped());
}

}  // namespace
