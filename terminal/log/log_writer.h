#pragma once
// The process-wide log: a queue of pending lines and one writer thread that appends them to the
// file of the day, deletes old files when the day changes and mirrors lines to a display callback.
// The library uses the one instance processLog(); tests make their own with a hand-set clock and
// run the writer's passes themselves.
//
// Life of the library's log: NVX_UDP_Init calls StartDefaultLog() (a failure there is ignored) and
// may hand its message pump to processLog().setWaitHook(); NVX_UDP_Destroy leaves the log running;
// NVX_UDP_LogClose() or unloading the library writes what is pending and stops the writer. Library
// code logs with LogFormat() (or LogText() for text that must not be read as a format).

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "terminal/log/display_mirror.h"
#include "qlterminal/nvx_containers.h"

namespace qlterminal {

enum : int { kLogInfo = 0, kLogWarn = 1, kLogError = 2 };

inline constexpr std::size_t kMaxLogBasePath = 502;
inline constexpr std::size_t kMaxLogMessage = 990;
inline constexpr std::size_t kMaxLogLineBytes = 1020;
inline constexpr std::int32_t kLogQueueLimit = 1024;
inline constexpr int kMinLogKeepDays = 5;
inline constexpr int kDefaultLogKeepDays = 31;
inline constexpr char kDefaultLogName[] = "Quorlan.log";

// "INFO", "WARN", "ERRO", or "OTHE" for any other level.
const char* logLevelWord(int level);

class LogFacility {
public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    struct Options {
        Now now;                 // wall clock; the system clock when empty
        bool runWriter = true;   // false: no thread, the owner calls writerPass()
    };

    LogFacility();
    explicit LogFacility(Options options);
    ~LogFacility();
    LogFacility(const LogFacility&) = delete;
    LogFacility& operator=(const LogFacility&) = delete;

    // 0, also when already running; -1 for a path too long, a file that cannot be opened, or a
    // writer that cannot be started.
    int init(const char* basePath, int keepDays);
    // Queues the text literally. 0 queued; -1 refused or dropped.
    int write(int level, const char* text);
    // Formats a message; the format itself is what must stay within 990 characters.
    int format(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    int vformat(int level, const char* fmt, va_list args);
    // Flushes and stops; waits in 100 ms steps, calling the wait hook between them.
    void close();

    bool running() const { return running_.load(); }
    std::string basePath() const;
    int keepDays() const { return keepDays_; }
    int pendingLines();
    DisplayMirror& mirror() { return mirror_; }

    // Called between the 100 ms steps of close() (the library's message pump).
    void setWaitHook(void (*hook)()) { waitHook_.store(hook); }

    // One pass of the writer: old files after a change of day, then every pending line. Returns
    // false when the log is closing and nothing is left to write.
    bool writerPass();

    // The file of a given day: base + "." + YYYYMMDD.
    std::string fileNameFor(std::chrono::system_clock::time_point when) const;

private:
    int queueLine(int level, const char* message, std::size_t length);
    void writerLoop();
    void deleteOldFiles(std::chrono::system_clock::time_point now);
    std::chrono::system_clock::time_point now() const;

    Options options_;
    DisplayMirror mirror_;

    // Serialises init() and close(); recursive because close() may be reached again from the wait
    // hook.
    std::recursive_mutex controlMutex_;
    // Exclusive for start and stop, shared for queuing: a queued line never meets a freed queue.
    mutable std::shared_mutex lifecycle_;
    std::atomic<bool> running_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> writerFinished_{false};
    std::string basePath_;
    int keepDays_ = 0;
    int lastDaySeen_ = 0;  // day of month at the last pass; 0 before the first
    NVXLine queue_{};
    std::thread writer_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<void (*)()> waitHook_{nullptr};
};

// The library's log, shared by every instance and by NVX_UDP_Log*.
LogFacility& processLog();

// Starts processLog() for 31 days: "Quorlan.log" beside the host program, or, when the program is
// installed in a bin/ folder (which is not the user's to write), in $XDG_STATE_HOME/lumafon
// (default ~/.local/state/lumafon).
int StartDefaultLog();

// Queues a line on processLog(): the text literally, or formatted.
int LogText(int level, const char* text);
int LogFormat(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qlterminal
