#pragma once
// Real processes for integration and end-to-end tests: started in a process group of their own
// (so everything they fork ends with them), standard output read line by line or sent to a file,
// ended by the destructor, and killed by the kernel when the test process ends in any way (an
// abort, a crash). Every wait is on an event (the output pipe, the process's pidfd) with a
// deadline.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// How a child is started; set with the chained calls, e.g.
// ChildOptions().withEnv({"HOME=/tmp"}).errorsTo(log).pipeInput().readLines().killAtOnce().
struct ChildOptions {
    std::vector<std::string> env;      // extra "NAME=value" entries, replacing inherited ones
    std::filesystem::path stdoutFile;  // standard output goes here (a copy of it with readLines); empty: nowhere
    std::filesystem::path stderrFile;  // standard error goes here; empty: nowhere, unless inheritStderr
    bool inheritStderr = false;        // standard error into the test's own output
    bool mergeStderr = false;          // standard error joins standard output
    bool pipeStdin = false;            // write() and writeLine() reach the child's standard input
    bool lines = false;                // standard output is read line by line: waitLine(), lines()
    // The destructor's grace between SIGTERM and SIGKILL; zero kills at once.
    std::chrono::milliseconds stopGrace{3000};

    ChildOptions& withEnv(std::vector<std::string> entries) { return env = std::move(entries), *this; }
    ChildOptions& outputTo(std::filesystem::path file) { return stdoutFile = std::move(file), *this; }
    ChildOptions& errorsTo(std::filesystem::path file) { return stderrFile = std::move(file), *this; }
    ChildOptions& showErrors() { return inheritStderr = true, *this; }
    ChildOptions& mergeErrors() { return mergeStderr = true, *this; }
    ChildOptions& pipeInput() { return pipeStdin = true, *this; }
    ChildOptions& readLines() { return lines = true, *this; }
    ChildOptions& stopAfter(std::chrono::milliseconds grace) { return stopGrace = grace, *this; }
    ChildOptions& killAtOnce() { return stopAfter(std::chrono::milliseconds(0)); }
};

using LineMatch = std::function<bool(const std::string& line)>;
LineMatch startsWith(std::string prefix);
LineMatch containsAll(std::vector<std::string> parts);

class ChildProcess {
public:
    ChildProcess();
    // Starts `argv` (argv[0] a path or a name looked up in PATH).
    ChildProcess(std::vector<std::string> argv, ChildOptions options);
    // Output goes to `logPrefix`.out / .err when a prefix is given.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {},
                 const std::filesystem::path& logPrefix = {}, bool pipeStdin = false);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return started_; }
    bool running();
    int pid() const { return pid_; }
    // Writes to the child's standard input (only with pipeStdin).
    bool write(const std::string& text);
    bool writeLine(const std::string& line) { return write(line + "\n"); }
    void closeStdin();
    // Sends `sig` to the child's process group.
    void signal(int sig);
    // Ends the process group: SIGTERM, then SIGKILL after the grace time (zero: SIGKILL at once).
    // Returns the wait status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    // Waits for the process to end by itself; its wait status, or -1 on time-out.
    int wait(std::chrono::milliseconds timeout);

    // With readLines. The next line after the last one taken in order that matches; lines passed
    // over stay available to waitAnyLine. Nothing when the time runs out or the output ends.
    std::optional<std::string> waitLine(const LineMatch& match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The first line not taken yet, wherever it is, that matches.
    std::optional<std::string> waitAnyLine(const LineMatch& match,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until there are at least `count` lines; false on time-out or at the end of the output.
    bool waitForLines(std::size_t count, std::chrono::milliseconds timeout);
    // Every complete line so far, and the same joined with newlines.
    std::vector<std::string> lines() const;
    std::string output() const;

private:
    struct Output;
    std::optional<std::string> takeLine(const LineMatch& match, bool inOrder, std::chrono::milliseconds timeout);
    void reap(int status);

    int pid_ = -1;
    int pidFd_ = -1;
    int stdinFd_ = -1;
    int status_ = -1;
    bool started_ = false;
    std::chrono::milliseconds stopGrace_{3000};
    std::unique_ptr<Output> output_;
};

// The exit code in a wait status; -1 when the process ended by a signal or did not end.
int exitCode(int status);

// Runs a program to its end (no shell) and returns its exit code (-1 when it was killed or ran
// past the time-out); standard output and error, interleaved, go to `output`.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::vector<std::string>& env = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace testsupport
