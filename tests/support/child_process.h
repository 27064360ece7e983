#pragma once
// Real processes for integration and end-to-end tests: started in a process group of their own
// (so everything they fork ends with them), standard output and error captured to files, ended
// by the destructor.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts `argv` (argv[0] a path or a name looked up in PATH) with extra environment entries
    // ("NAME=value"); output goes to `logPrefix`.out / .err when a prefix is given.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {},
                 const std::filesystem::path& logPrefix = {}, bool pipeStdin = false);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running();
    int pid() const { return pid_; }
    // Writes to the child's standard input (only with pipeStdin).
    bool write(const std::string& text);
    void closeStdin();
    // Ends the process group: SIGTERM, then SIGKILL after the grace time. Returns the exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    // Waits for the process to end by itself; -1 on time-out.
    int wait(std::chrono::milliseconds timeout);

private:
    int pid_ = -1;
    int stdinFd_ = -1;
    int status_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();

// True once something accepts connections on 127.0.0.1:port.
bool waitForTcpPort(int port, std::chrono::milliseconds timeout);

// Polls `condition` every 20 ms until it holds or the time-out passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A fresh temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace testsupport
