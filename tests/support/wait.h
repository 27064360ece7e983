#pragma once
// Waiting for a condition that has nothing to wait on (a file another process writes, a count
// another thread raises without telling): re-checks on a short interval until a deadline.
// Where there is a pipe, a socket, a process or a condition variable, wait on that instead.

#include <chrono>
#include <functional>

namespace testsupport {

// True as soon as `condition` holds; false when the time-out passes first.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace testsupport
