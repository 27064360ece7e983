#include "platform/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

TEST(MainLoop, InvokeRunsOnTheMainThreadAndWaits) {
    BackgroundMainLoop background;
    auto& loop = background.loop();
    bool onMain = false;
    loop.invoke([&] { onMain = loop.isMainThread(); });
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(loop.isMainThread());
}

TEST(MainLoop, InvokeCarriesExceptionsBack) {
    BackgroundMainLoop background;
    EXPECT_THROW(background.loop().invoke([] { throw std::runtime_error("handler failed"); }), std::runtime_error);
    int after = 0;
    background.loop().invoke([&] { after = 1; });  // the loop goes on
    EXPECT_EQ(after, 1);
}

TEST(MainLoop, PostedDataIsFreedAfterTheTaskWhateverItDid) {
    BackgroundMainLoop background;
    auto data = std::make_shared<int>(5);
    std::weak_ptr<int> watch = data;
    background.loop().post([owned = std::move(data)] { throw std::runtime_error("ignored"); });
    background.loop().invoke([] {});
    EXPECT_TRUE(watch.expired());
}

TEST(MainLoop, PostsRunInOrder) {
    BackgroundMainLoop background;
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) background.loop().post([&seen, i] { seen.push_back(i); });
    background.loop().invoke([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MainLoop, TimersRepeatUntilStopped) {
    BackgroundMainLoop background;
    auto& loop = background.loop();
    std::atomic<int> ticks{0};
    std::promise<void> three;
    MainLoop::TimerId id = 0;
    loop.invoke([&] {
        id = loop.startTimer(5ms, true, [&] {
            if (++ticks == 3) three.set_value();
        });
    });
    three.get_future().wait();
    loop.invoke([&] { loop.stopTimer(id); });
    int stoppedAt = ticks;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks, stoppedAt);
}

// The stop routine of a reader waits on the main thread while pumping, so a hand-over that the
// reader started meanwhile still completes.
TEST(MainLoop, PumpingLetsAWaitingHandOverFinish) {
    auto loop = makeThreadMainLoop();
    std::atomic<bool> handled{false}, readerDone{false};
    std::thread reader([&] {
        loop->invoke([&] { handled = true; });
        readerDone = true;
    });
    while (!readerDone) {
        loop->pump();
        std::this_thread::sleep_for(1ms);
    }
    reader.join();
    EXPECT_TRUE(handled);
}

// The same when the hand-over was queued behind the task that stops the reader: the pump inside
// that task must reach it.
TEST(MainLoop, PumpingInsideATaskRunsTheTasksQueuedBehindIt) {
    auto loop = makeThreadMainLoop();
    bool handled = false, handledWhileStopping = false;
    loop->post([&] {  // the stop routine: pumps until the hand-over has run (or gives up)
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!handled && std::chrono::steady_clock::now() < deadline) {
            loop->pump();
            std::this_thread::sleep_for(1ms);
        }
        handledWhileStopping = handled;
    });
    loop->post([&] { handled = true; });  // the hand-over, queued before either runs
    loop->pump();
    EXPECT_TRUE(handledWhileStopping);
}
