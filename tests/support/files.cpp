/*
 * Implements the test file helpers: a self-removing temporary folder, whole-file reads and writes,
 * setting modification times, repeatable filler bytes, and two waits on a file another process
 * writes. Both waits watch the file's folder with inotify rather than the file, so its creation
 * and renames into place are seen. waitForFile reads the content again on every wake-up.
 * waitForQuietFile only restarts its quiet timer when an event names the file.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the pattern string
    // itself becomes the path.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors land in ec and are ignored, so the destructor never throws.
    if (!keep_ && !path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    // A missing or unreadable file leaves the stream failed and the result empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    // Errors creating folders are ignored; a failure shows only as the file not being written.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void setModified(const std::filesystem::path& path, long secondsFromNow) {
    timespec times[2];
    // Access and modification times both become now plus secondsFromNow, rounded down to a whole
    // second. Example: a call at 100.7 s with -60 sets both to 40.0 s.
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += secondsFromNow;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string patternBytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    // The same size and seed always give the same bytes. Each byte is bits 16 to 23 of a state
    // updated by a multiply-and-add, so neighbouring bytes and blocks differ.
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

std::optional<std::string> waitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                                       const std::function<bool(const std::string&)>& complete,
                                       const std::function<bool()>& stillUseful) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A file that exists but fails complete counts as not ready, so partly written text is read
    // again at the next wake-up.
    auto ready = [&]() -> std::optional<std::string> {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return std::nullopt;
        std::string text = readFile(path);
        if (complete && !complete(text)) return std::nullopt;
        return text;
    };
    // Watch the folder: the file may not exist yet, and writers often rename a finished file in.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Without inotify, watch stays negative and the loop below only re-checks every 200 ms.
    if (watch >= 0) inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY);
    std::optional<std::string> found;
    for (;;) {
        // The file is checked before the deadline, so a ready file is returned even with a zero
        // timeout.
        if ((found = ready())) break;
        if (stillUseful && !stillUseful()) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // The re-check interval only covers a writer that ends without a file event.
        pollfd p{watch, POLLIN, 0};
        // Poll with zero descriptors just sleeps; each wait lasts at most 200 ms or whatever is
        // left before the deadline.
        if (poll(&p, watch >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 200))) > 0) {
            char events[4096];
            // The events serve only to wake the loop: the non-blocking descriptor is drained so
            // the next poll sleeps again.
            while (read(watch, events, sizeof events) > 0) {
            }
        }
    }
    if (watch >= 0) close(watch);
    return found;
}

bool waitForQuietFile(const std::filesystem::path& path, std::chrono::milliseconds quiet,
                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int watch = inotify_init1(IN_CLOEXEC);
    auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Without a working watch it returns false at once, rather than taking silence for quiet.
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY) < 0) {
        if (watch >= 0) close(watch);
        return false;
    }
    const std::string name = path.filename().string();
    // The quiet period starts at the call, so a file left untouched, or missing, counts as quiet
    // once quiet has passed.
    auto quietUntil = std::chrono::steady_clock::now() + quiet;
    bool calm = false;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= quietUntil) {
            calm = true;
            break;
        }
        if (now >= deadline) break;
        auto until = std::min(quietUntil, deadline);
        // One millisecond is added so that rounding down to whole milliseconds cannot wake the
        // poll just short of the target.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        pollfd p{watch, POLLIN, 0};
        // A time-out or interrupted poll goes back to the top, where the clock decides the
        // outcome.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        alignas(inotify_event) char events[4096];
        ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            auto* e = reinterpret_cast<const inotify_event*>(events + at);
            // Only events naming this file push the end of the quiet period back. Each record is a
            // header plus len name bytes.
            if (e->len > 0 && name == e->name) quietUntil = std::chrono::steady_clock::now() + quiet;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(watch);
    return calm;
}

}  // namespace testsupport
