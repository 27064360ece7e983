#pragma once
// Log lines of the transport. Lines go to the process-wide log writer; a sink can be installed
// instead (the service host prints to standard error, tests collect lines). At most
// kTransportLogBurst lines at once and kTransportLogLinesPerSecond on average get through; the
// number dropped is reported in a line of its own ("N log lines suppressed (too many)") before
// the next line that does.

#include <functional>
#include <string>

namespace qlterminal {

enum LogLevel { LOG_INFO = 0, LOG_WARN = 1, LOG_ERRO = 2 };

inline constexpr double kTransportLogLinesPerSecond = 50;
inline constexpr double kTransportLogBurst = 200;

// Formats and writes one line; messages longer than 990 characters are refused, as by the writer.
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Replaces the destination of transport lines; an empty function restores the default.
using LogSink = std::function<void(int level, const std::string& text)>;
void SetLogSink(LogSink sink);

}  // namespace qlterminal
