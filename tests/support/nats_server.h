#pragma once
// nats-server for a test: started on a free port of 127.0.0.1, stopped and started again on the
// same port when a test takes it away mid-way, ended by the destructor.

#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

class NatsServer {
public:
    // Why nats-server cannot be started here, or nothing when it can.
    static std::optional<std::string> unavailable();

    // Starts it; throws std::runtime_error when it does not come up.
    NatsServer();
    ~NatsServer() = default;

    std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    bool running() { return process_.running(); }
    // Ends it at once (clients see their connection drop).
    void stop();
    // Starts it again on the same port.
    void start();

private:
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace testsupport
