#include "platform/main_loop.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class ThreadMainLoop final : public MainLoop {
public:
    void post(Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    TimerId startTimer(std::chrono::milliseconds interval, bool repeat, Task task) override {
        std::lock_guard lock(mutex_);
        TimerId id = ++lastTimerId_;
        timers_[id] = Timer{Clock::now() + interval, interval, repeat, std::make_shared<Task>(std::move(task))};
        wake_.notify_one();
        return id;
    }

    void stopTimer(TimerId id) override {
        std::lock_guard lock(mutex_);
        timers_.erase(id);
    }

    void pump() override { runPending(); }

    bool isMainThread() const override {
        return mainThread_.load() == std::this_thread::get_id();
    }

    int run() override {
        mainThread_ = std::this_thread::get_id();
        for (;;) {
            runPending();
            std::unique_lock lock(mutex_);
            if (quitting_) {
                quitting_ = false;
                return exitCode_;
            }
            if (!tasks_.empty()) continue;
            auto next = nextDeadline();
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

    // Runs as many tasks as were queued before this call, and the timers due now; work queued
    // while they run waits for the next round so that a pump inside a handler cannot recurse
    // without end. The tasks stay in the queue until their turn, so a pump inside one of them
    // runs the ones behind it (a hand-over the handler is waiting for among them).
    void runPending() {
        std::size_t count;
        {
            std::lock_guard lock(mutex_);
            count = tasks_.size();
        }
        for (; count > 0; --count) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) break;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            runGuarded(task);
            task = nullptr;  // what the task owned is freed before anything else runs
        }

        auto now = Clock::now();
        std::vector<std::shared_ptr<Task>> due;
        {
            std::lock_guard lock(mutex_);
            for (auto it = timers_.begin(); it != timers_.end();) {
                if (it->second.due <= now) {
                    due.push_back(it->second.task);
                    if (it->second.repeat) {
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
        for (auto& task : due) runGuarded(*task);
    }

    // An error that escapes an event handler is ignored, as a window's event handler would be.
    static void runGuarded(Task& task) {
        try {
            task();
        } catch (...) {
        }
    }

    std::mutex mutex_;  // guards tasks_, timers_, quitting_, exitCode_
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::map<TimerId, Timer> timers_;
    TimerId lastTimerId_ = 0;
    bool quitting_ = false;
    int exitCode_ = 0;
    std::atomic<std::thread::id> mainThread_{std::this_thread::get_id()};
};

}  // namespace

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
    runner_->thread = std::thread([this, &started] {
        loop_->post([&started] { started.set_value(); });
        loop_->run();
    });
    ready.get();
}

BackgroundMainLoop::~BackgroundMainLoop() {
    loop_->quit();
    runner_->thread.join();
}

}  // namespace platform
