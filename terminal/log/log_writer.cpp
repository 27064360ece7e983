/*
 * Runs the process log. Any thread stamps lines and queues them in an NVXLine queue. A writer
 * thread, or close() itself when no writer runs, appends the lines to a per-day file named after
 * the base path, copies each line to the display mirror and once a day deletes files past the keep
 * period. init() must succeed before any line is accepted; close() refuses new lines, drains the
 * queue and destroys it. controlMutex_ serialises init and close, lifecycle_ guards running_ and
 * the queue's existence, and the C entry points all use one instance that is never destroyed.
 */
#include "terminal/log/log_writer.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

namespace qlterminal {

namespace {

// Two half-second waits make up each pause, so a pass runs about once a second unless closing cuts
// the waits short.
constexpr auto kWriterHalfPause = std::chrono::milliseconds(500);
constexpr auto kCloseStep = std::chrono::milliseconds(100);
constexpr int kExtraDaysDeleted = 10;
// Sizes every line buffer here; a stamped line never exceeds 1,024 bytes.
constexpr std::size_t kQueuedLineRoom = 1024;

std::tm localParts(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    // localtime_r writes into the caller's struct, so threads stamping lines at the same time
    // share no buffer.
    localtime_r(&seconds, &parts);
    return parts;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

const char* logLevelWord(int level) {
    switch (level) {
        case kLogInfo: return "INFO";
        case kLogWarn: return "WARN";
        case kLogError: return "ERRO";
        default: return "OTHE";
    }
}

LogFacility::LogFacility() : LogFacility(Options{}) {}

LogFacility::LogFacility(Options options) : options_(std::move(options)) {}

LogFacility::~LogFacility() { close(); }

std::chrono::system_clock::time_point LogFacility::now() const {
    // When options_.now is set it replaces the system clock for stamps, file names and day changes
    // alike.
    return options_.now ? options_.now() : std::chrono::system_clock::now();
}

std::string LogFacility::basePath() const {
    std::shared_lock lock(lifecycle_);
    return basePath_;
}

std::string LogFacility::fileNameFor(std::chrono::system_clock::time_point when) const {
    const std::tm t = localParts(when);
    char suffix[32];
    // The local date is appended as .YYYYMMDD with zero padding.
    std::snprintf(suffix, sizeof suffix, ".%.4d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return basePath_ + suffix;
}

int LogFacility::init(const char* basePath, int keepDays) {
    std::lock_guard control(controlMutex_);
    std::unique_lock lock(lifecycle_);
    // A second init while running reports success and keeps the first path and keep period.
    if (running_) return 0;
    if (basePath == nullptr || std::strlen(basePath) > kMaxLogBasePath) return -1;
    basePath_ = basePath;
    // The day's file is opened for append and closed at once, so an unwritable path fails init
    // before the queue or thread exists.
    std::unique_ptr<std::FILE, FileCloser> probe(std::fopen(fileNameFor(now()).c_str(), "ab"));
    if (!probe) return -1;
    probe.reset();
    keepDays_ = keepDays < kMinLogKeepDays ? kMinLogKeepDays : keepDays;
    // No day of the month is 0, so the first writer pass always runs the cleanup.
    lastDaySeen_ = 0;
    if (NVXLine_Init(&queue_, kLogQueueLimit, 0) != 0) return -1;
    closing_ = false;
    writerFinished_ = false;
    // Without a writer thread, queued lines wait for close() to write them.
    if (options_.runWriter) {
        try {
            writer_ = std::thread([this] { writerLoop(); });
        } catch (const std::system_error&) {
            // The queue is torn down again so that a later init can create a fresh one.
            NVXLine_DestroyMembers(&queue_);
            return -1;
        }
    }
    running_ = true;
    return 0;
}

int LogFacility::write(int level, const char* text) {
    if (text == nullptr) return -1;
    const std::size_t length = std::strlen(text);
    // Text over the limit is refused whole rather than cut.
    if (length > kMaxLogMessage) return -1;
    return queueLine(level, text, length);
}

int LogFacility::format(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = vformat(level, fmt, args);
    va_end(args);
    return result;
}

int LogFacility::vformat(int level, const char* fmt, va_list args) {
    if (fmt == nullptr || std::strlen(fmt) > kMaxLogMessage) return -1;
    // The expansion may be longer than the format; it is bounded here and cut to 1,020 bytes when
    // the line is written.
    char message[kQueuedLineRoom];
    const int n = std::vsnprintf(message, sizeof message, fmt, args);
    if (n < 0) return -1;
    // vsnprintf returns the full expansion length; when that did not fit, the 1,023 bytes actually
    // stored are used.
    const std::size_t length = static_cast<std::size_t>(n) < sizeof message ? static_cast<std::size_t>(n)
                                                                             : sizeof message - 1;
    return queueLine(level, message, length);
}

int LogFacility::queueLine(int level, const char* message, std::size_t length) {
    std::shared_lock lock(lifecycle_);
    // Lines that arrive once close() has begun are refused, so the drain can finish.
    if (!running_ || closing_) return -1;
    const auto stamp = now();
    const std::tm t = localParts(stamp);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(stamp.time_since_epoch()).count() % 1000;
    char line[kQueuedLineRoom];
    // The stamp prefix takes 26 bytes, which leaves 998 of the 1,024 for the message; a longer
    // message is cut to fit, and memcpy overwrites the terminator snprintf wrote.
    int prefix = std::snprintf(line, sizeof line, "[%s][%.4d%.2d%.2d%.2d%.2d%.2d.%.3d]", logLevelWord(level),
                               t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                               static_cast<int>(millis));
    if (prefix < 0) return -1;
    const std::size_t room = sizeof line - static_cast<std::size_t>(prefix);
    const std::size_t body = length < room ? length : room;
    std::memcpy(line + prefix, message, body);
    const auto total = static_cast<std::int32_t>(static_cast<std::size_t>(prefix) + body);
    NVXLine_Lock(&queue_);
    const std::int32_t added = NVXLine_AddTo(&queue_, line, total);
    NVXLine_Unlock(&queue_);
    return added == 0 ? 0 : -1;
}

int LogFacility::pendingLines() {
    std::shared_lock lock(lifecycle_);
    if (!running_) return 0;
    NVXLine_Lock(&queue_);
    const int count = NVXLine_GetCount(&queue_);
    NVXLine_Unlock(&queue_);
    return count;
}

void LogFacility::deleteOldFiles(std::chrono::system_clock::time_point current) {
    // E.g. with 30 days kept, the files from 31 to 40 days back are removed and older ones are
    // left alone.
    for (int back = keepDays_ + 1; back <= keepDays_ + kExtraDaysDeleted; ++back) {
        std::remove(fileNameFor(current - std::chrono::hours(24) * back).c_str());
    }
}

bool LogFacility::writerPass() {
    const auto current = now();
    const std::tm today = localParts(current);
    // Comparing only the day of the month with the last pass runs the cleanup at the first pass
    // and then once after each midnight.
    if (today.tm_mday != lastDaySeen_) {
        deleteOldFiles(current);
        lastDaySeen_ = today.tm_mday;
    }

    NVXLine_Lock(&queue_);
    const bool pending = NVXLine_GetCount(&queue_) > 0;
    NVXLine_Unlock(&queue_);
    // An empty queue ends the writer only while closing.
    if (!pending) return !closing_;

    // The file is opened before a line is taken, so a file that cannot be opened loses no line;
    // only a closing log gives its lines up then, so that closing always ends.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileNameFor(current).c_str(), "ab"));
    if (!file) {
        if (closing_) {
            NVXLine_Lock(&queue_);
            NVXLine_ClearMembers(&queue_);
            NVXLine_Unlock(&queue_);
            return false;
        }
        return true;
    }
    char line[kQueuedLineRoom];
    for (;;) {
        // On input, length is the buffer's room; on output, it is the taken line's length.
        std::int32_t length = sizeof line;
        NVXLine_Lock(&queue_);
        const std::int32_t taken = NVXLine_GetFrom(&queue_, line, &length);
        NVXLine_Unlock(&queue_);
        if (taken != 0) break;
        const std::size_t bytes = static_cast<std::size_t>(length) < kMaxLogLineBytes ? static_cast<std::size_t>(length)
                                                                                      : kMaxLogLineBytes;
        // Each line is cut to kMaxLogLineBytes and ended by CRLF, and the display mirror gets the
        // same cut text.
        std::fwrite(line, 1, bytes, file.get());
        std::fwrite("\r\n", 1, 2, file.get());
        mirror_.append(line, bytes);
    }
    // The file closes as it leaves scope here, flushing the pass's lines.
    return true;
}

void LogFacility::writerLoop() {
    for (;;) {
        for (int half = 0; half < 2 && !closing_; ++half) {
            std::unique_lock lock(wakeMutex_);
            wake_.wait_for(lock, kWriterHalfPause, [this] { return closing_.load(); });
        }
        // The loop ends only after a closing pass that found the queue empty or gave its lines up,
        // so lines queued before close() get their chance to be written.
        if (!writerPass() && closing_) break;
    }
    // close() polls this flag rather than joining at once, so it can run the wait hook between
    // polls.
    writerFinished_ = true;
}

void LogFacility::close() {
    std::lock_guard control(controlMutex_);
    if (!running_) return;
    {
        std::lock_guard wakeLock(wakeMutex_);
        // closing_ is set under wakeMutex_ so that the writer cannot check the predicate and then
        // miss the notify.
        closing_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) {
        // No lock is held while waiting: the hook may run handlers that log (and are refused).
        while (!writerFinished_) {
            std::this_thread::sleep_for(kCloseStep);
            // While the writer finishes, any hook that is set runs every 100 ms.
            if (auto hook = waitHook_.load()) hook();
        }
        if (writer_.joinable()) writer_.join();
    } else {
        // With no writer thread, close() runs passes itself until one reports the queue empty
        // while closing.
        while (writerPass()) {
        }
    }
    std::unique_lock lock(lifecycle_);
    if (!running_) return;  // closed from inside the wait hook
    // The queue is destroyed under the exclusive lock, so no queueLine or pendingLines call can
    // still be using it.
    NVXLine_DestroyMembers(&queue_);
    running_ = false;
    closing_ = false;
}

LogFacility& processLog() {
    // Never destroyed: the writer may still be stopping while the process exits.
    static LogFacility* log = new LogFacility;
    return *log;
}

int StartDefaultLog() {
    char exe[4096];
    // readlink does not terminate the path, so one byte is kept free for the terminator set below;
    // if the path cannot be read, the log goes in the current folder.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string folder = ".";
    if (n > 0) {
        exe[n] = '\0';
        folder.assign(exe);
        const std::size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    }
    // A program installed in a bin/ folder writes its log in the user's state folder.
    if (folder.ends_with("/bin")) {
        const char* state = std::getenv("XDG_STATE_HOME");
        const char* home = std::getenv("HOME");
        // XDG_STATE_HOME counts only when it is absolute; otherwise HOME is used, or /tmp without
        // it, under .local/state.
        if (state && *state == '/') folder = std::string(state) + "/lumafon";
        else folder = std::string(home && *home ? home : "/tmp") + "/.local/state/lumafon";
        std::error_code ec;
        // A folder that cannot be created is ignored here; init then fails when it cannot open the
        // file.
        std::filesystem::create_directories(folder, ec);
    }
    return processLog().init((folder + "/" + kDefaultLogName).c_str(), kDefaultLogKeepDays);
}

int LogText(int level, const char* text) { return processLog().write(level, text); }

int LogFormat(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = processLog().vformat(level, fmt, args);
    va_end(args);
    return result;
}

}  // namespace qlterminal

namespace {

// Pending lines are written when the library is unloaded or the process ends normally.
__attribute__((destructor)) void flushLogAtUnload() { qlterminal::processLog().close(); }

}  // namespace

extern "C" {

// Like the other entry points, returns 0 on success and -1 when init refuses.
QL_API std::int32_t NVX_UDP_LogInit(const char* base_path, std::int32_t days_to_keep) {
    return qlterminal::processLog().init(base_path, days_to_keep);
}

QL_API std::int32_t NVX_UDP_LogWrite(std::int32_t level, const char* text) {
    return qlterminal::processLog().write(level, text);
}

QL_API std::int32_t NVX_UDP_LogClose(void) {
    qlterminal::processLog().close();
    return 0;
}

QL_API std::int32_t NVX_UDP_SetDispEventControl(const NVXDispEventControl* control) {
    qlterminal::processLog().mirror().set(control);
    return 0;
}

}  // extern "C"
