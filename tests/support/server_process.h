#pragma once
// The real lumafon-server binary started for a test: its own temporary folder and database, an
// ephemeral port read from --port-file, stopped with SIGTERM at the end (SIGKILL after 15 s).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace lumafon::test {

std::filesystem::path ServerBinary();

// Runs the binary with arguments and waits; returns its exit status and its standard output.
int RunServerCommand(const std::vector<std::string>& args, std::string* output = nullptr);

class ServerProcess {
public:
    // Seeds the demo organisation unless the extra arguments say otherwise; `prepare` may fill the
    // database before the server starts; `wrap` runs the server through a command (e.g. prlimit).
    explicit ServerProcess(std::vector<std::string> extraArgs = {"--demo"},
                           const std::function<void(const std::filesystem::path& db)>& prepare = {},
                           const std::vector<std::string>& wrap = {});
    pid_t pid() const { return process_.pid(); }
    ~ServerProcess();

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path db() const { return dir_ / "server.db"; }
    bool alive();
    // SIGTERM and wait; the exit status (or -1 when it had to be killed).
    int stop(std::chrono::seconds grace = std::chrono::seconds(15));
    std::string log() const;
    // SIGKILL in the middle of whatever it does, and wait for the end (a crash).
    void kill();
    // Starts the server again on the same folder and database (after kill() or stop()); the port
    // may change.
    void restart();
    int admin(const std::vector<std::string>& args, std::string* output = nullptr) const;

private:
    void start();

    testsupport::TempDir dir_;
    std::vector<std::string> args_;
    std::vector<std::string> wrap_;
    testsupport::ChildProcess process_;
    std::uint16_t port_ = 0;
};

}  // namespace lumafon::test
