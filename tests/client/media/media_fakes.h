#pragma once
// Fakes the conversation tests share: wave devices that record what they are given, and a UDP
// socket on loopback standing for the peer's end of a conversation link (and for the server's UDP
// port, whose registrations it ignores).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio.h"

namespace orvane {

class FakeDevices : public platform::audio::Backend {
public:
    bool inputFails = false, outputFails = false;
    platform::audio::BlockFn onBlock, onPlayed;
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> played;
    int closes = 0;

    int deviceCount() override { return 1; }
    std::string name() const override { return "fake"; }
    bool openInput(int, platform::audio::BlockFn f) override {
        if (inputFails) return false;
        onBlock = std::move(f);
        return true;
    }
    void closeInput() override {
        onBlock = nullptr;
        ++closes;
    }
    bool openOutput(int, platform::audio::BlockFn f) override {
        if (outputFails) return false;
        onPlayed = std::move(f);
        return true;
    }
    bool play(std::span<const std::uint8_t> block) override {
        std::lock_guard lock(mutex);
        played.emplace_back(block.begin(), block.end());
        return true;
    }
    void closeOutput() override { onPlayed = nullptr; }
    std::size_t playedCount() {
        std::lock_guard lock(mutex);
        return played.size();
    }
};

class PeerSocket {
public:
    PeerSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~PeerSocket() { ::close(fd_); }
    int port() const { return port_; }
    // The next payload with `code` within the time limit; empty when none came.
    std::vector<std::uint8_t> next(std::uint8_t code, int waitMs = 2000) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return {};
            std::uint8_t buf[2048];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 10 && buf[8] == code) return std::vector<std::uint8_t>(buf + 8, buf + n - 2);
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace orvane
