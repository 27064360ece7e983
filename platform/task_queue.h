#pragma once
// The queue behind both main loops: tasks posted from any thread, run in rounds on the main thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// An error that escapes an event handler is ignored, as a window's event handler would be.
inline void runGuarded(const std::function<void()>& task) {
    try {
        task();
    } catch (...) {
    }
}

class TaskQueue {
public:
    using Task = std::function<void()>;

    void push(Task task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return tasks_.empty();
    }

    // Runs as many tasks as were queued before this call; work queued while they run waits for the
    // next round, so that a pump inside a handler cannot recurse without end. The tasks stay in the
    // queue until their turn, so a pump inside one of them runs the ones behind it (a hand-over the
    // handler is waiting for among them).
    void runRound() {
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
    }

private:
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
};

}  // namespace platform
