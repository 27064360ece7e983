/*
 * Runs posted tasks and timers on one thread. ThreadMainLoop keeps tasks in a TaskQueue and timers
 * in a map guarded by a mutex. run repeatedly executes one round of queued tasks and due timers,
 * then sleeps on a condition variable until a post, a new timer, quit or the earliest deadline
 * wakes it. invoke runs a task on the loop's thread and waits for it, carrying any exception back
 * to the caller. BackgroundMainLoop starts such a loop on a thread of its own and stops it when
 * destroyed.
 */
#include "platform/main_loop.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/task_queue.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class ThreadMainLoop final : public MainLoop {
public:
    void post(Task task) override {
        tasks_.push(std::move(task));
        // Taken so that the notification cannot fall between run()'s check and its wait.
        std::lock_guard lock(mutex_);
        wake_.notify_one();
    }

    // Ids count up from 1 and are not reused; the first run is one interval from now, and the
    // notify lets run() recompute its wait.
    TimerId startTimer(std::chrono::milliseconds interval, bool repeat, Task task) override {
        std::lock_guard lock(mutex_);
        TimerId id = ++lastTimerId_;
        // Held by shared_ptr so runPending can call the task after releasing the lock, even if the
        // timer is stopped in between.
        timers_[id] = Timer{Clock::now() + interval, interval, repeat, std::make_shared<Task>(std::move(task))};
        wake_.notify_one();
        return id;
    }

    // Unknown or finished ids are ignored; a task already collected as due in the current round
    // still runs.
    void stopTimer(TimerId id) override {
        std::lock_guard lock(mutex_);
        timers_.erase(id);
    }

    void pump() override { runPending(); }

    // Before run() is called this is the thread that built the loop.
    bool isMainThread() const override {
        return mainThread_.load() == std::this_thread::get_id();
    }

    int run() override {
        mainThread_ = std::this_thread::get_id();
        for (;;) {
            // Each pass runs a round before looking at quit, so a quit request ends the loop only
            // after the current round.
            runPending();
            std::unique_lock lock(mutex_);
            if (quitting_) {
                // Reset so the same loop can be run again.
                quitting_ = false;
                return exitCode_;
            }
            if (!tasks_.empty()) continue;  // posted while the last round ran
            auto next = nextDeadline();
            // A spurious or early wake-up only causes another round.
            if (next)
                wake_.wait_until(lock, *next);
            else
                wake_.wait(lock);
        }
    }

    void quit(int code) override {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
            exitCode_ = code;
        }
        wake_.notify_one();
    }

private:
    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds interval;
        bool repeat;
        std::shared_ptr<Task> task;
    };

    std::optional<Clock::time_point> nextDeadline() const {
        std::optional<Clock::time_point> next;
        for (auto& [id, timer] : timers_)
            if (!next || timer.due < *next) next = timer.due;
        return next;
    }

    // Runs the tasks queued before this call (see TaskQueue::runRound) and the timers due now.
    void runPending() {
        tasks_.runRound();

        auto now = Clock::now();
        std::vector<std::shared_ptr<Task>> due;
        {
            std::lock_guard lock(mutex_);
            for (auto it = timers_.begin(); it != timers_.end();) {
                if (it->second.due <= now) {
                    due.push_back(it->second.task);
                    if (it->second.repeat) {
                        // Rescheduled from now rather than from the old deadline, so a late round
                        // delays later runs instead of firing a burst.
                        it->second.due = now + it->second.interval;
                        ++it;
                    } else {
                        it = timers_.erase(it);
                    }
                } else {
                    ++it;
                }
            }
        }
        // Run outside the lock so tasks can start or stop timers without deadlock.
        for (auto& task : due) runGuarded(*task);
    }

    TaskQueue tasks_;
    std::mutex mutex_;  // guards timers_, quitting_, exitCode_; taken around the wait for tasks
    std::condition_variable wake_;
    std::map<TimerId, Timer> timers_;
    TimerId lastTimerId_ = 0;
    bool quitting_ = false;
    int exitCode_ = 0;
    // Starts as the constructing thread; run() moves it to the thread that runs the loop.
    std::atomic<std::thread::id> mainThread_{std::this_thread::get_id()};
};

}  // namespace

// On the loop's thread the task runs at once, since waiting for itself would never end; elsewhere
// it is posted and the caller blocks until it finishes, with any exception rethrown by
// result.get().
void MainLoop::invoke(Task task) {
    if (isMainThread()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    post([task = std::move(task), done] {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    result.get();
}

std::unique_ptr<MainLoop> makeThreadMainLoop() { return std::make_unique<ThreadMainLoop>(); }

struct BackgroundMainLoop::Runner {
    std::thread thread;
};

BackgroundMainLoop::BackgroundMainLoop() : loop_(makeThreadMainLoop()), runner_(std::make_unique<Runner>()) {
    std::promise<void> started;
    auto ready = started.get_future();
    // The first posted task runs only after run() has recorded this thread, so the constructor
    // returns once isMainThread answers for the background thread.
    runner_->thread = std::thread([this, &started] {
        loop_->post([&started] { started.set_value(); });
        loop_->run();
    });
    ready.get();
}

BackgroundMainLoop::~BackgroundMainLoop() {
    // Quit first, then join, so the thread has left run() before the loop is destroyed.
    loop_->quit();
    runner_->thread.join();
}

}  // namespace platform
