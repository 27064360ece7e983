#pragma once
// The network side of the message server: a TCP acceptor with one ClientSession per connection and
// a UDP port on the same number, run by a small fixed pool of threads over one Asio io_context.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/lumafon-server/message_hub.h"

namespace lumafon::server {

struct ServerOptions {
    std::string bindAddress = "0.0.0.0";
    std::uint16_t port = 7785;  // 0: any free port that is free for both TCP and UDP
    unsigned threads = 2;
    // Bytes a session may have waiting for its client; a client that does not read is closed past it.
    // A login's lists stream out as the client reads them and do not count.
    std::size_t maxQueuedBytes = 256 * 1024;
    std::chrono::milliseconds sweepInterval{1000};
};

class MessageServer {
public:
    using Log = std::function<void(const std::string&)>;

    // Binds at once; throws std::system_error when the address or port cannot be bound.
    MessageServer(MessageHub& hub, ServerOptions options, Log log);
    ~MessageServer();

    std::uint16_t port() const;
    // Serves until stop(); runs the thread pool and returns when every thread has ended.
    void run();
    // Refuses logins in progress, closes every connection and ends run() soon after. Thread-safe,
    // also from a signal handler's Asio callback.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumafon::server
