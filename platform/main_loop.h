#pragma once
// The main-thread stand-in for window messages: work posted from any thread runs on the one
// thread that owns windows and shared lists; invoke() hands work over and waits for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class MainLoop {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    virtual ~MainLoop() = default;

    // Queues a task for the main thread. Data the task owns (captured by move) is freed after it ran,
    // whatever it did.
    virtual void post(Task task) = 0;

    // Runs the task on the main thread and waits until it returns. An exception thrown by the task is
    // rethrown in the caller. Called on the main thread, the task runs at once. The default posts the
    // task and waits for it.
    virtual void invoke(Task task);

    // Timers run on the main thread; a repeating timer keeps its period until stopped.
    virtual TimerId startTimer(std::chrono::milliseconds interval, bool repeat, Task task) = 0;
    virtual void stopTimer(TimerId id) = 0;

    // Runs what is pending now (posted tasks, hand-overs, due timers) and returns without waiting;
    // the stand-in for "process window messages" inside a blocking wait. Main thread only.
    virtual void pump() = 0;

    virtual bool isMainThread() const = 0;

    // Runs the loop on the calling thread, which becomes the main thread, until quit().
    virtual int run() = 0;
    virtual void quit(int code = 0) = 0;
};

// The plain thread implementation used by orvane-cli, the servers and the tests.
std::unique_ptr<MainLoop> makeThreadMainLoop();

// Runs a thread main loop on a thread of its own for the lifetime of this object (tests, tools).
class BackgroundMainLoop {
public:
    BackgroundMainLoop();
    ~BackgroundMainLoop();
    BackgroundMainLoop(const BackgroundMainLoop&) = delete;
    BackgroundMainLoop& operator=(const BackgroundMainLoop&) = delete;
    MainLoop& loop() { return *loop_; }

private:
    std::unique_ptr<MainLoop> loop_;
    struct Runner;
    std::unique_ptr<Runner> runner_;
};

}  // namespace platform
