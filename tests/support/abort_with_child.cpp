// A test process that dies abruptly while a child it started still runs: starts `sleep` through
// ChildProcess (from a short-lived thread with "thread", which must not end the child), prints
// "child PID" and aborts, as a failed sanitizer check or a crash would.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "tests/support/child_process.h"

int main(int argc, char** argv) {
    const bool fromThread = argc > 1 && std::strcmp(argv[1], "thread") == 0;
    std::unique_ptr<testsupport::ChildProcess> child;
    auto start = [&] { child = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{"sleep", "600"}); };
    if (fromThread)
        std::thread(start).join();
    else
        start();
    if (!child->started()) return 2;
    std::printf("child %d\n", child->pid());
    std::fflush(stdout);
    // The child must outlive the thread that asked for it.
    if (fromThread && !child->running()) return 3;
    std::abort();
}
