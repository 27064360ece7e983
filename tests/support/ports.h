#pragma once
// Loopback ports for servers started by tests.

#include <chrono>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();

// True once something accepts connections on 127.0.0.1:port. For programs that say nothing when
// they are ready: there is no event to wait on, so it re-tries the connection.
bool waitForTcpPort(int port, std::chrono::milliseconds timeout);

}  // namespace testsupport
