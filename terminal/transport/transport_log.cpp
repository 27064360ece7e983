#include "terminal/transport/transport_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "terminal/log/log_rate_limit.h"
#include "terminal/log/log_writer.h"

namespace qlterminal {
namespace {

std::mutex gSinkMutex;  // the sink and the limit
LogSink gSink;
// Most of these lines are about datagrams from anyone: a flood of them must not fill the log.
LogRateLimit gLimit(kTransportLogLinesPerSecond, kTransportLogBurst);

void emit(int level, const char* text) {
    if (gSink) gSink(level, text);
    else processLog().write(level, text);
}

}  // namespace

void SetLogSink(LogSink sink) {
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}

void Log(int level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || n > 990) return;
    std::lock_guard lock(gSinkMutex);
    std::uint64_t suppressed = 0;
    if (!gLimit.allow(LogRateLimit::Clock::now(), suppressed)) return;
    if (suppressed) {
        char note[64];
        std::snprintf(note, sizeof note, "%llu log lines suppressed (too many)", static_cast<unsigned long long>(suppressed));
        emit(LOG_WARN, note);
    }
    emit(level, text);
}

}  // namespace qlterminal
