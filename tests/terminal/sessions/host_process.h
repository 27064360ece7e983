#pragma once
// Starts programs of the build for end-to-end tests and stops them again: quorlan-host on an
// ephemeral loopback port, and terminal peer processes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

inline std::string programPath(const char* name) { return std::string(LUMAFON_PROGRAM_DIR) + "/" + name; }

// A child process whose standard output is read line by line.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        int fds[2], in[2];
        if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) envText.push_back(*e);
        for (auto& e : env) envText.push_back(e);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        close(in[0]);
        out_ = fdopen(fds[0], "r");
        in_ = fdopen(in[1], "w");
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
    }
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Writes one line to the program's standard input.
    void writeLine(const std::string& line) {
        if (!in_) return;
        std::fputs((line + "\n").c_str(), in_);
        std::fflush(in_);
    }
    // Writes a command and returns the first answer line that starts with `prefix`.
    std::string ask(const std::string& command, const std::string& prefix) {
        writeLine(command);
        return waitFor(prefix);
    }

    // The next line of output, or "" at its end.
    std::string readLine() {
        char buf[4096];
        if (!out_ || !std::fgets(buf, sizeof buf, out_)) return {};
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }
    // Reads lines until one starts with `prefix`; returns it ("" when the output ended).
    std::string waitFor(const std::string& prefix) {
        for (;;) {
            std::string line = readLine();
            if (line.rfind(prefix, 0) == 0) return line;
            if (line.empty() && (!out_ || std::feof(out_))) return {};
        }
    }
    void signal(int sig) {
        if (pid_ > 0) kill(pid_, sig);
    }
    int wait() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop() {
        if (in_) {
            std::fclose(in_);
            in_ = nullptr;
        }
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
            for (int i = 0; i < 100; ++i) {
                int status;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        if (in_) {
            std::fclose(in_);
            in_ = nullptr;
        }
        if (out_) {
            std::fclose(out_);
            out_ = nullptr;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
};

// quorlan-host on 127.0.0.1 with an ephemeral port and a store in a fresh folder.
class Host {
public:
    explicit Host(const std::vector<std::string>& terminals, const std::vector<std::string>& env = {},
                  const std::vector<std::string>& extra = {}) {
        const std::string bind = "127.0.0.1";
        dir_ = std::filesystem::temp_directory_path() /
               ("quorlan-host-test-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        std::vector<std::string> argv = {programPath("quorlan-host"), "--db", (dir_ / "host.db").string(),
                                         "--port", "0", "--bind", bind};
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
    ~Host() {
        process_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::uint16_t port() const { return port_; }
    Process& process() { return *process_; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
    std::unique_ptr<Process> process_;
    std::uint16_t port_ = 0;
};

// Polls `done` every 20 ms until it holds or `seconds` pass.
template <class Pred>
bool eventually(Pred done, double seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace e2e
