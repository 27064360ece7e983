#pragma once
// Timers measured on the client's clock: the session's login, reconnect and away/busy timers run
// on platform::Clock so that tests can move time by hand. `poll()` fires what is due; the session
// calls it from a short main-loop timer, tests call it after advancing a ManualClock.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/clock.h"

namespace orvane {

class ClockTimers {
public:
    explicit ClockTimers(const platform::Clock& clock) : clock_(clock) {}

    // A repeating timer; (re)starting one counts its interval from now.
    void setAction(const std::string& name, std::function<void()> action) { timers_[name].action = std::move(action); }
    void setInterval(const std::string& name, std::uint32_t ms) { timers_[name].interval = ms; }
    std::uint32_t interval(const std::string& name) const;
    void start(const std::string& name);
    void stop(const std::string& name) { timers_[name].running = false; }
    bool running(const std::string& name) const;

    // Fires every running timer whose interval has passed (at most once per call each).
    void poll();

private:
    struct Timer {
        std::uint32_t interval = 1000;
        std::uint32_t startedAt = 0;
        bool running = false;
        std::function<void()> action;
    };
    const platform::Clock& clock_;
    std::map<std::string, Timer> timers_;
};

}  // namespace orvane
