#pragma once
// What both audio backends share: the bounded queue of blocks waiting to be played, and a worker
// thread that can be woken and stopped at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"

namespace platform::audio {

class BlockQueue {
public:
    // False when kMaxWaitingBlocks + 1 blocks wait already.
    bool push(std::span<const std::uint8_t> block) {
        {
            std::lock_guard lock(mutex_);
            if (blocks_.size() > kMaxWaitingBlocks) return false;
            blocks_.emplace_back(block.begin(), block.end());
        }
        wake_.notify_one();
        return true;
    }
    // The oldest block, waiting at most `wait` (or until stopped).
    std::optional<std::vector<std::uint8_t>> pop(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, wait, [this] { return stopped_ || !blocks_.empty(); });
        if (blocks_.empty()) return std::nullopt;
        auto block = std::move(blocks_.front());
        blocks_.pop_front();
        return block;
    }
    std::optional<std::vector<std::uint8_t>> tryPop() { return pop(std::chrono::milliseconds(0)); }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            blocks_.clear();
        }
        wake_.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        stopped_ = false;
        blocks_.clear();
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::vector<std::uint8_t>> blocks_;
    bool stopped_ = false;
};

// A thread running `body(stopFlag)` until stop(); `sleepUntil` returns early when stopped.
class Worker {
public:
    ~Worker() { stop(); }
    void start(std::function<void(Worker&)> body) {
        stop();
        {
            std::lock_guard lock(mutex_);
            stopping_ = false;
        }
        thread_ = std::thread([this, body = std::move(body)] { body(*this); });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }
    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }
    // False when stopped meanwhile.
    bool sleepUntil(std::chrono::steady_clock::time_point at) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_until(lock, at, [this] { return stopping_; });
    }
    bool running() const { return thread_.joinable(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The output side of a backend: the queue of blocks waiting and the thread that plays them.
class Playout {
public:
    // Starts the player thread on an empty queue; `body` takes blocks from `queue`.
    void begin(std::function<void(Worker&)> body) {
        queue.reset();
        worker.start(std::move(body));
        open_ = true;
    }
    bool play(std::span<const std::uint8_t> block) { return open_ && queue.push(block); }
    bool running() const { return worker.running(); }
    void stop() {
        open_ = false;
        queue.stop();
        worker.stop();
    }

    BlockQueue queue;

private:
    Worker worker;
    std::atomic<bool> open_{false};
};

}  // namespace platform::audio
