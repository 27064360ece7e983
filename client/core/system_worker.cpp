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
        while (!stopRequest_) {
            std::this_thread::sleep_for(sleep);
            if (stopRequest_) break;
            round();
        }
        stopped_ = true;
    });
}

void TThreadSystemWorker::stop(const std::function<void()>& pump) {
    if (!thread_.joinable()) return;
    stopRequest_ = true;
    while (!stopped_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (pump) pump();
    }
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
