#include "client/core/system_worker.h"

#include <pthread.h>
#include <sched.h>

namespace orvane {

TThreadSystemWorker::TThreadSystemWorker(const platform::Clock& clock, Hooks hooks)
    : clock_(clock), hooks_(std::move(hooks)), lastTick_(clock.tickMs()) {}

TThreadSystemWorker::~TThreadSystemWorker() { stop(); }

void TThreadSystemWorker::start(std::chrono::milliseconds sleep) {
    if (thread_.joinable()) return;
    stopRequest_ = false;
    stopped_ = false;
    lastTick_ = clock_.tickMs();
    thread_ = std::thread([this, sleep] {
        // Time-critical where the system allows it; an unprivileged process keeps its priority.
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
        std::unique_lock l(lock_);
        while (!stopRequest_) {
            // Sleeps between rounds; the stop ends the sleep at once.
            if (wake_.wait_for(l, sleep, [this] { return stopRequest_.load(); })) break;
            l.unlock();
            round();
            l.lock();
        }
        stopped_ = true;
        wake_.notify_all();
    });
}

void TThreadSystemWorker::stop(const std::function<void()>& pump) {
    if (!thread_.joinable()) return;
    std::unique_lock l(lock_);
    stopRequest_ = true;
    wake_.notify_all();
    // A round in progress may wait for the main thread (its hooks post there); with a pump, the
    // main thread's work runs every 10 ms until the round has ended.
    while (!wake_.wait_for(l, std::chrono::milliseconds(10), [this] { return stopped_.load(); }))
        if (pump) {
            l.unlock();
            pump();
            l.lock();
        }
    l.unlock();
    thread_.join();
}

void TThreadSystemWorker::round() {
    std::uint32_t now = clock_.tickMs();
    if (platform::tickElapsed(lastTick_, now) < kWorkerTickMs) return;
    lastTick_ = now;
    std::uint32_t n = ++counter_;
    if (n % kKeepOpenEveryTicks == 1 && hooks_.sendPeerKeepOpens) {
        try {
            hooks_.sendPeerKeepOpens();
        } catch (...) {
        }
    }
    if (n % kKeepAliveEveryTicks == 1 && hooks_.sendKeepAlive && !hooks_.sendKeepAlive() && hooks_.linkLost)
        hooks_.linkLost();
    if (hooks_.lastReceiveTick && hooks_.linkLost) {
        // A frame read after `now` was taken makes the difference wrap; that is no silence.
        std::uint32_t silent = platform::tickElapsed(hooks_.lastReceiveTick(), now);
        if (silent < 0x80000000u && silent > kServerSilenceMs) hooks_.linkLost();
    }
}

}  // namespace orvane
