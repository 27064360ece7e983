/*
 * Keeps named repeating timers on the injected clock. poll first collects the timers that are due
 * and only then fires them, so their actions may start, stop or add timers during a round.
 */
#include "client/core/clock_timers.h"

#include <vector>

namespace orvane {

std::uint32_t ClockTimers::interval(const std::string& name) const {
    auto it = timers_.find(name);
    // An unknown name reads 0 here, although a timer created by any setter starts with 1000 ms.
    return it == timers_.end() ? 0 : it->second.interval;
}

void ClockTimers::start(const std::string& name) {
    Timer& t = timers_[name];
    t.running = true;
    t.startedAt = clock_.tickMs();
}

bool ClockTimers::running(const std::string& name) const {
    auto it = timers_.find(name);
    return it != timers_.end() && it->second.running;
}

void ClockTimers::poll() {
    std::uint32_t now = clock_.tickMs();
    std::vector<std::string> due;
    for (auto& [name, t] : timers_)
        if (t.running && platform::tickElapsed(t.startedAt, now) >= t.interval) due.push_back(name);
    for (const auto& name : due) {
        Timer& t = timers_[name];
        if (!t.running) continue;  // stopped by an earlier action of this round
        // Restarts from the poll time, not the due time: a 1000 ms timer started at 5000 and
        // polled at 6300 next falls due at 7300.
        t.startedAt = now;
        if (t.action) t.action();
    }
}

}  // namespace orvane
