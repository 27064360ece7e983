// Children of a test process end with it, however it ends.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <sys/wait.h>

#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

// Waits for a process that is not ours to end; its pidfd is taken while it still runs.
bool endsWithin(int pidFd, std::chrono::milliseconds timeout) {
    pollfd p{pidFd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

TEST(ChildProcess, AChildDiesWithATestThatAborts) {
    // The child is started from the main thread, and from a thread that has ended by the abort.
    for (const char* mode : {"main", "thread"}) {
        SCOPED_TRACE(mode);
        testsupport::ChildProcess probe({ABORT_WITH_CHILD, mode},
                                        testsupport::ChildOptions().readLines().killAtOnce());
        ASSERT_TRUE(probe.started());
        const auto line = probe.waitLine(testsupport::startsWith("child "), 30s);
        ASSERT_TRUE(line) << probe.output();
        const int pid = std::stoi(line->substr(6));
        const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(pidFd, 0) << "the child had already gone before its parent aborted";
        const int status = probe.wait(30s);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
        const bool ended = endsWithin(pidFd, 5s);
        if (!ended) syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);
        close(pidFd);
        EXPECT_TRUE(ended) << "the child of the aborted test still runs";
    }
}

TEST(ChildProcess, AProgramThatCannotStartIsReported) {
    testsupport::ChildProcess missing({"/nonexistent/lumafon-no-such-program"}, testsupport::ChildOptions());
    EXPECT_FALSE(missing.started());
    std::string output;
    EXPECT_EQ(testsupport::runProgram({"sh", "-c", "echo out; echo err >&2; exit 7"}, &output), 7);
    EXPECT_EQ(output, "out\nerr\n");
}

}  // namespace
