#include "terminal/transport/transport_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "terminal/log/log_writer.h"

namespace qlterminal {
namespace {

std::mutex gSinkMutex;
LogSink gSink;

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
    {
        std::lock_guard lock(gSinkMutex);
        if (gSink) {
            gSink(level, text);
            return;
        }
    }
    processLog().write(level, text);
}

}  // namespace qlterminal
