#pragma once
// Starts programs of the build for end-to-end tests and stops them again: quorlan-host on an
// ephemeral loopback port, and terminal peer processes.

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace e2e {

inline std::string programPath(const char* name) { return std::string(LUMAFON_PROGRAM_DIR) + "/" + name; }

// A child process whose standard output is read line by line, in order.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
        : child_(argv, testsupport::ChildOptions()
                             .withEnv(env)
                             .showErrors()
                             .pipeInput()
                             .readLines()
                             .stopAfter(std::chrono::seconds(5))) {
        if (!child_.started()) throw std::runtime_error("cannot start " + argv[0]);
    }

    // Writes one line to the program's standard input.
    void writeLine(const std::string& line) { child_.writeLine(line); }
    // Writes a command and returns the first answer line that starts with `prefix`.
    std::string ask(const std::string& command, const std::string& prefix) {
        writeLine(command);
        return waitFor(prefix);
    }

    // The next line of output, or "" at its end.
    std::string readLine() { return child_.waitLine([](const std::string&) { return true; }, kLimit).value_or(""); }
    // Reads lines until one starts with `prefix`; returns it ("" when the output ended).
    std::string waitFor(const std::string& prefix) {
        return child_.waitLine(testsupport::startsWith(prefix), kLimit).value_or("");
    }
    void signal(int sig) { child_.signal(sig); }
    // The last `count` lines the program printed, for failure messages.
    std::string tail(std::size_t count = 12) const {
        const std::vector<std::string> all = child_.lines();
        std::string text;
        for (std::size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) text += all[i] + "\n";
        return text;
    }
    int wait() { return testsupport::exitCode(child_.wait(kLimit)); }
    void stop() { child_.stop(std::chrono::seconds(5)); }
    pid_t pid() const { return child_.pid(); }

private:
    static constexpr std::chrono::seconds kLimit{120};
    testsupport::ChildProcess child_;
};

// quorlan-host on 127.0.0.1 with an ephemeral port and a store in a fresh folder.
class Host {
public:
    // `port` 0 takes an ephemeral port.
    explicit Host(const std::vector<std::string>& terminals, const std::vector<std::string>& env = {},
                  const std::vector<std::string>& extra = {}, std::uint16_t port = 0) {
        const std::string bind = "127.0.0.1";
        std::vector<std::string> argv = {programPath("quorlan-host"), "--db", (dir_ / "host.db").string(),
                                         "--port", std::to_string(port), "--bind", bind};
        argv.insert(argv.end(), extra.begin(), extra.end());
        for (auto& t : terminals) {
            argv.push_back("--terminal");
            argv.push_back(t);
        }
        process_ = std::make_unique<Process>(argv, env);
        std::string line = process_->waitFor("quorlan-host listening on UDP ");
        if (line.empty()) throw std::runtime_error("quorlan-host did not start");
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    }
    ~Host() { process_.reset(); }
    std::uint16_t port() const { return port_; }
    Process& process() { return *process_; }
    // Its store (for `quorlan-host admin --db`).
    std::filesystem::path db() const { return dir_ / "host.db"; }

private:
    testsupport::TempDir dir_{"quorlan-host-test"};
    std::unique_ptr<Process> process_;
    std::uint16_t port_ = 0;
};

// True as soon as `done` holds; false after `seconds`.
template <class Pred>
bool eventually(Pred done, double seconds = 30) {
    return testsupport::waitUntil(
        done, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)));
}

}  // namespace e2e
