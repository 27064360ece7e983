#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/qt/qt_main_loop.h"
#include "gui_test_main.h"

namespace {

using namespace std::chrono_literals;

TEST(QtMainLoop, PostedTasksRunOnTheGuiThreadInOrder) {
    auto loop = platform::makeQtMainLoop();
    std::vector<int> seen;
    std::atomic<bool> allOnMain{true};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            loop->post([&, i] {
                allOnMain = allOnMain && loop->isMainThread();
                seen.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(guitest::waitFor([&] { return seen.size() == 100; }));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnMain);
}

TEST(QtMainLoop, InvokeFromAWorkerWaitsForTheHandlerAndCarriesItsError) {
    auto loop = platform::makeQtMainLoop();
    std::atomic<int> stage{0};
    std::atomic<bool> threw{false};
    std::thread worker([&] {
        loop->invoke([&] { stage = 1; });
        stage = 2;  // only after the handler returned
        try {
            loop->invoke([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
    });
    // The main thread pumps, as the stop routine does while a reader waits in a hand-over.
    ASSERT_TRUE(guitest::waitFor([&] {
        loop->pump();
        return threw.load();
    }));
    worker.join();
    EXPECT_EQ(stage, 2);
}

TEST(QtMainLoop, PumpRunsPendingWorkButNotWorkQueuedMeanwhile) {
    auto loop = platform::makeQtMainLoop();
    int first = 0, second = 0;
    loop->post([&] {
        ++first;
        loop->post([&] { ++second; });
    });
    loop->pump();
    EXPECT_EQ(first, 1);
    ASSERT_TRUE(guitest::waitFor([&] { return second == 1; }));
    EXPECT_EQ(first, 1);
}

// A task posted while a round runs, with others still queued behind it, must still run, and so must
// everything posted after it (a lost round once stalled every later post, such as a page loaded
// off the main thread).
TEST(QtMainLoop, WorkPostedDuringARoundRunsWithoutAPump) {
    auto loop = platform::makeQtMainLoop();
    std::vector<int> seen;
    loop->post([&] {
        seen.push_back(1);
        loop->post([&] { seen.push_back(3); });
    });
    loop->post([&] { seen.push_back(2); });
    ASSERT_TRUE(guitest::waitFor([&] { return seen.size() == 3; }, 2000));
    std::thread worker([&] { loop->post([&] { seen.push_back(4); }); });
    worker.join();
    ASSERT_TRUE(guitest::waitFor([&] { return seen.size() == 4; }, 2000));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(QtMainLoop, PumpingInsideATaskRunsTheTasksQueuedBehindIt) {
    auto loop = platform::makeQtMainLoop();
    bool handled = false, handledWhileStopping = false;
    loop->post([&] {  // the stop routine: pumps until the hand-over has run (or gives up)
        guitest::waitFor([&] {
            loop->pump();
            return handled;
        }, 2000);
        handledWhileStopping = handled;
    });
    loop->post([&] { handled = true; });  // the hand-over, queued before either runs
    loop->pump();
    EXPECT_TRUE(handledWhileStopping);
}

TEST(QtMainLoop, TimersFireOnceOrRepeatUntilStoppedAndErrorsAreIgnored) {
    auto loop = platform::makeQtMainLoop();
    int once = 0, repeating = 0, failing = 0;
    loop->startTimer(20ms, false, [&] { ++once; });
    auto id = loop->startTimer(10ms, true, [&] { ++repeating; });
    loop->startTimer(10ms, false, [&] {
        ++failing;
        throw std::runtime_error("ignored");
    });
    ASSERT_TRUE(guitest::waitFor([&] { return repeating >= 3 && once == 1; }));
    loop->stopTimer(id);
    const int stoppedAt = repeating;
    guitest::waitFor([] { return false; }, 100);
    EXPECT_EQ(repeating, stoppedAt);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(failing, 1);
}

TEST(QtMainLoop, TimersStartedFromAWorkerRunOnTheGuiThread) {
    auto loop = platform::makeQtMainLoop();
    std::atomic<bool> fired{false}, onMain{false};
    std::thread worker([&] {
        loop->startTimer(5ms, false, [&] {
            onMain = loop->isMainThread();
            fired = true;
        });
    });
    worker.join();
    ASSERT_TRUE(guitest::waitFor([&] { return fired.load(); }));
    EXPECT_TRUE(onMain);
}

}  // namespace
