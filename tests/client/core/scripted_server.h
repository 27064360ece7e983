#pragma once
// A message server stand-in on loopback for session tests: accepts connections one at a time,
// reads frames, and answers as the test scripts it (challenge or silence, refusal or lists).
// Frames it received are kept for inspection; frames can be pushed to the current connection at
// any time.

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "protocol/frame.h"
#include "tests/support/loopback_server.h"

namespace sessiontest {

class ScriptedServer {
public:
    using Payload = std::vector<std::uint8_t>;
    // Called on the server thread for every payload received; `reply` sends a payload back.
    using Script = std::function<void(const Payload& payload, const std::function<void(const Payload&)>& reply)>;

    explicit ScriptedServer(Script script)
        : script_(std::move(script)),
          server_([this](int fd, const std::atomic<bool>& stopping) { serve(fd, stopping); }) {}

    int port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    // The client's port as the server sees it.
    int peerPort() const { return server_.peerPort(); }

    void push(const Payload& payload) {
        std::lock_guard lock(mutex_);
        if (clientFd_ < 0) return;
        auto frame = orvane::BuildFrame(payload);
        testsupport::LoopbackServer::sendAll(clientFd_, frame.data(), frame.size());
    }
    // Closes the current connection from the server side.
    void dropClient() { server_.dropConnections(); }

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
    void serve(int fd, const std::atomic<bool>& stopping) {
        {
            std::lock_guard lock(mutex_);
            clientFd_ = fd;
        }
        std::vector<std::uint8_t> buf(8192);
        using testsupport::LoopbackServer;
        while (!stopping) {
            if (!LoopbackServer::readExact(fd, buf.data(), 8)) break;
            std::uint32_t length = orvane::FramePayloadLength(buf.data());
            if (length + 10 >= 8192 || !LoopbackServer::readExact(fd, buf.data() + 8, length + 2)) break;
            if (!orvane::CheckFrame(buf.data(), length + 10)) continue;
            Payload payload(buf.begin() + 8, buf.begin() + 8 + length);
            {
                std::lock_guard lock(mutex_);
                received_.push_back(payload);
            }
            script_(payload, [this](const Payload& p) { push(p); });
        }
        std::lock_guard lock(mutex_);
        clientFd_ = -1;
    }

    Script script_;
    mutable std::mutex mutex_;  // guards clientFd_ and received_
    int clientFd_ = -1;
    std::vector<Payload> received_;
    testsupport::LoopbackServer server_;  // last: it stops before the members its handler uses go
};

}  // namespace sessiontest
