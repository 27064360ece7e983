#include "qlnetphone/transport_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qlterminal {
namespace {

std::mutex gSinkMutex;
LogSink gSink;

}  // namespace

void SetLogSink(LogSink sink) {
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}

// The default destination, replaced by the log writer of the library when it is linked in.
__attribute__((weak)) void WriteTransportLine(int level, const char* text);
__attribute__((weak)) void WriteTransportLine(int, const char*) {}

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
    WriteTransportLine(level, text);
}

}  // namespace qlterminal
