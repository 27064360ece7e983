#pragma once
// Time as the client counts it: a 32-bit millisecond tick that wraps after about 49.7 days, and
// OLE Automation dates (days since 1899-12-30, fraction = time of day) for stored timestamps.
// Logic that has timing rules takes a Clock so tests can move time by hand.

#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t tickMs() const = 0;  // milliseconds since an arbitrary start, wrapping
    virtual double oleNow() const = 0;         // local time as an OLE Automation date
};

// The system's monotonic tick and local wall time.
Clock& systemClock();

// A clock that only moves when told to (tests).
class ManualClock : public Clock {
public:
    explicit ManualClock(std::uint32_t startTick = 1000, double startOle = 46000.5)
        : tick_(startTick), ole_(startOle) {}
    std::uint32_t tickMs() const override { return tick_.load(); }
    double oleNow() const override { return ole_.load(); }
    void advance(std::uint32_t ms) {
        tick_ += ms;
        ole_ = ole_.load() + ms / 86400000.0;
    }
    void setTick(std::uint32_t tick) { tick_ = tick; }

private:
    std::atomic<std::uint32_t> tick_;
    std::atomic<double> ole_;
};

// Milliseconds from `earlier` to `later` on the wrapping 32-bit tick. An `earlier` that is in fact
// later (stamped by another thread after `later` was read) counts as no time, never as 49 days.
constexpr std::uint32_t tickElapsed(std::uint32_t earlier, std::uint32_t later) {
    const std::uint32_t d = later - earlier;
    return d > 0x80000000u ? 0 : d;
}

struct CivilTime {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// OLE Automation date <-> calendar time (no time zone involved; the value is local time).
double toOleDate(const CivilTime& t);
CivilTime fromOleDate(double ole);

}  // namespace platform
