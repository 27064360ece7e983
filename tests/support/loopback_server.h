#pragma once
// A TCP server on 127.0.0.1 for tests: listens on a free port and hands each accepted connection
// to a handler. The accept loop waits on the listener and a wake-up pipe; stopping wakes it and
// shuts the open connections down, so handlers blocked in a read return.

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace testsupport {

class LoopbackServer {
public:
    // Runs on a server thread per connection; the server closes `fd` when it returns.
    using Handler = std::function<void(int fd, const std::atomic<bool>& stopping)>;
    enum class Connections { OneAtATime, Concurrent };

    explicit LoopbackServer(Handler handler, Connections mode = Connections::OneAtATime);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    // The client port of the last connection as the server saw it.
    int peerPort() const { return peerPort_.load(); }
    // Shuts the open connections down from the server's side (their handlers see the end).
    void dropConnections();

    // Writes all of `bytes`; false when the peer has gone.
    static bool sendAll(int fd, const void* bytes, std::size_t size);
    // Reads exactly `size` bytes; false at the end of the stream.
    static bool readExact(int fd, void* bytes, std::size_t size);

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    Connections mode_;
    int listener_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> peerPort_{0};
    std::mutex mutex_;  // guards open_ and workers_
    std::set<int> open_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

}  // namespace testsupport
