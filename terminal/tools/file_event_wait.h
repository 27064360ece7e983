#pragma once
// Waits for the library's file events (file transfers and cabinet answers share one queue) on an
// eventfd the library counts them on, so a tool sleeps until there is something to take with
// QLFILE_QueryRequest instead of asking again and again.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "QLTerminal.h"

namespace quorlan_tools {

class FileEventWait {
public:
    using Clock = std::chrono::steady_clock;

    explicit FileEventWait(UdpInstance* in) : in_(in), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ >= 0) QLFILE_SetEventFd(in_, fd_);
    }
    ~FileEventWait() {
        if (fd_ < 0) return;
        QLFILE_SetEventFd(in_, -1);
        ::close(fd_);
    }
    FileEventWait(const FileEventWait&) = delete;
    FileEventWait& operator=(const FileEventWait&) = delete;
    // False when no eventfd could be made (out of descriptors); the tool cannot wait then.
    bool ok() const { return fd_ >= 0; }

    // Returns when an event was queued since the last call or `until` came (Clock::time_point::max()
    // waits without end). The count is taken, so the caller then takes every queued event: one
    // queued after that sets the count again.
    void waitUntil(Clock::time_point until) {
        pollfd p{fd_, POLLIN, 0};
        int rc;
        do rc = ::poll(&p, 1, timeoutMs(until));
        while (rc < 0 && errno == EINTR);
        std::uint64_t count;
        if (rc > 0) [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
    }

private:
    static int timeoutMs(Clock::time_point until) {
        if (until == Clock::time_point::max()) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
    }

    UdpInstance* in_;
    int fd_;
};

}  // namespace quorlan_tools
