/*
 * Implements the system clock and the conversions between calendar time and OLE Automation dates.
 * Both conversions pass through a day count from 1970-01-01: toOleDate subtracts the count for
 * 1899-12-30 and adds the time of day as a fraction, and fromOleDate adds it back and splits the
 * fraction into hours down to milliseconds. The system clock reads a monotonic tick and the local
 * wall time, the latter converted through toOleDate.
 */
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace platform {
namespace {

// Days from 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
long daysFromCivil(long y, unsigned m, unsigned d) {
    // Moves January and February into the previous year so each year starts in March and the leap
    // day falls last.
    y -= m <= 2;
    // Floor division by 400, also for negative years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: March 1 is 0, and February 1 is (153 * 11 + 2) / 5 + 0 = 337.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void civilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Day count of the OLE epoch, computed once at static initialization.
const long kOleEpochDays = daysFromCivil(1899, 12, 30);

class SystemClock final : public Clock {
public:
    // The steady clock in milliseconds cut to 32 bits, so it wraps the way Clock::tickMs promises.
    std::uint32_t tickMs() const override {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    double oleNow() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::tm local{};
        // Local broken-down time from the realtime clock; milliseconds come from the nanosecond
        // part.
        localtime_r(&ts.tv_sec, &local);
        CivilTime t{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)};
        return toOleDate(t);
    }
};

}  // namespace

// One instance for the whole program, created on first use.
Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

// OLE dates before the epoch count whole days backwards but the time of day forwards
// (-1.25 is 1899-12-29 06:00), so the fraction is always taken as a positive offset.
double toOleDate(const CivilTime& t) {
    long days = daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kOleEpochDays;
    double fraction = (t.hour * 3600000.0 + t.minute * 60000.0 + t.second * 1000.0 + t.millisecond) / 86400000.0;
    // 1899-12-29 06:00 gives days -1 and fraction 0.25, so -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

// Splits the value by truncation toward zero, so -1.25 gives whole -1 and fraction 0.25, undoing
// toOleDate.
CivilTime fromOleDate(double ole) {
    double whole = std::trunc(ole);
    double fraction = std::fabs(ole - whole);
    // Rounded to the nearest millisecond, so 0.9999999 of a day reaches 86400000 and carries over
    // below.
    long long ms = std::llround(fraction * 86400000.0);
    long days = static_cast<long>(whole);
    if (ms >= 86400000) {  // rounding reached the next day
        ms -= 86400000;
        days += ole >= 0 ? 1 : -1;
    }
    CivilTime t;
    civilFromDays(days + kOleEpochDays, t.year, t.month, t.day);
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

}  // namespace platform
