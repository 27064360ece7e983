#pragma once
// A message server stand-in on loopback for session tests: accepts connections, reads frames, and
// answers as the test scripts it (challenge or silence, refusal or lists). Frames it received are
// kept for inspection; frames can be pushed to the current connection at any time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/frame.h"

namespace sessiontest {

class ScriptedServer {
public:
    using Payload = std::vector<std::uint8_t>;
    // Called on the server thread for every payload received; `reply` sends a payload back.
    using Script = std::function<void(const Payload& payload, const std::function<void(const Payload&)>& reply)>;

    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listenFd_, 8);
        thread_ = std::thread([this] { acceptLoop(); });
    }
    ~ScriptedServer() {
        stopping_ = true;
        shutdown(listenFd_, SHUT_RDWR);
        close(listenFd_);
        {
            std::lock_guard lock(mutex_);
            if (clientFd_ >= 0) shutdown(clientFd_, SHUT_RDWR);
        }
        thread_.join();
    }

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    // The client's port as the server sees it.
    int peerPort() const { return peerPort_.load(); }

    void push(const Payload& payload) {
        std::lock_guard lock(mutex_);
        if (clientFd_ < 0) return;
        auto frame = orvane::BuildFrame(payload);
        ::send(clientFd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    // Closes the current connection from the server side.
    void dropClient() {
        std::lock_guard lock(mutex_);
        if (clientFd_ >= 0) shutdown(clientFd_, SHUT_RDWR);
    }

    std::vector<Payload> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<Payload> receivedOf(std::uint8_t code) const {
        std::vector<Payload> out;
        for (auto& p : received())
            if (!p.empty() && p[0] == code) out.push_back(p);
        return out;
    }

private:
    bool readExact(int fd, std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            ssize_t r = recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

    void acceptLoop() {
        while (!stopping_) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd = accept(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len);
            if (fd < 0) return;
            peerPort_ = ntohs(peer.sin_port);
            {
                std::lock_guard lock(mutex_);
                clientFd_ = fd;
            }
            ++connections_;
            std::vector<std::uint8_t> buf(8192);
            while (!stopping_) {
                if (!readExact(fd, buf.data(), 8)) break;
                std::uint32_t length = orvane::FramePayloadLength(buf.data());
                if (length + 10 >= 8192 || !readExact(fd, buf.data() + 8, length + 2)) break;
                if (!orvane::CheckFrame(buf.data(), length + 10)) continue;
                Payload payload(buf.begin() + 8, buf.begin() + 8 + length);
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(payload);
                }
                script_(payload, [this](const Payload& p) { push(p); });
            }
            std::lock_guard lock(mutex_);
            close(fd);
            clientFd_ = -1;
        }
    }

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> peerPort_{0};
    mutable std::mutex mutex_;  // guards clientFd_ and received_
    int clientFd_ = -1;
    std::vector<Payload> received_;
    std::thread thread_;
};

}  // namespace sessiontest
