#pragma once
// Loopback ports for servers started by tests.

#include <chrono>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();

// A UDP port that was free a moment ago, chosen by the kernel from its ephemeral range (so tests
// running side by side do not meet there).
int freeUdpPort();

// True once something accepts connections on 127.0.0.1:port. For programs that say nothing when
// they are ready: there is no event to wait on, so it re-tries the connection.
bool waitForTcpPort(int port, std::chrono::milliseconds timeout);

}  // namespace testsupport
