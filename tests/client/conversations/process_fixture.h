#pragma once
// Real processes for the end-to-end tests: lumafon-server on a free port with its demo
// organisation, and orvane-cli clients driven through their standard input and output.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvane::e2e {

inline const std::filesystem::path kProgramDir = LUMAFON_PROGRAM_DIR;

// A child with standard input and output on pipes (standard error to a file).
class Process {
public:
    Process(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& errorFile, const std::vector<std::string>& env = {}) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all = {program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Process() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdout_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void send(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Ends the child with `sig` (SIGTERM lets it say goodbye) and waits for it.
    void stop(int sig = SIGKILL) {
        if (pid_ > 0) {
            ::kill(pid_, sig);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Waits for a line (not seen by an earlier wait) that contains every one of `parts`; returns it.
    std::string waitFor(const std::vector<std::string>& parts, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (std::size_t i = 0; i < lines_.size(); ++i) {
                if (used_[i]) continue;
                bool all = true;
                for (const auto& p : parts) all = all && lines_[i].find(p) != std::string::npos;
                if (all) {
                    used_[i] = true;
                    return lines_[i];
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readMore(static_cast<int>(left.count()))) return {};
        }
    }
    std::string output() const {
        std::string all;
        for (auto& l : lines_) all += l + "\n";
        return all;
    }

private:
    bool readMore(int timeoutMs) {
        pollfd p{stdout_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(stdout_, buf, sizeof buf);
        if (n <= 0) return false;
        partial_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            used_.push_back(false);
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::vector<std::string> lines_;
    std::vector<bool> used_;
    std::string partial_;
};

// A folder of its own per test, a server on a free port, and clients that log in to it.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("orvane_e2e_" + std::to_string(::getpid()) + "_" + (test ? test->name() : "bench"));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        clients.clear();
        server.reset();
        if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
    }

    // `wrap` runs the program through another (["/usr/sbin/ip", "netns", "exec", NS]).
    static std::unique_ptr<Process> spawn(const std::vector<std::string>& wrap, const std::filesystem::path& program,
                                          std::vector<std::string> args, const std::filesystem::path& errorFile,
                                          const std::vector<std::string>& env = {}) {
        if (wrap.empty()) return std::make_unique<Process>(program, args, errorFile, env);
        std::vector<std::string> all(wrap.begin() + 1, wrap.end());
        all.push_back(program.string());
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<Process>(wrap.front(), all, errorFile, env);
    }

    void startServer(const std::vector<std::string>& wrap = {}) {
        server = spawn(wrap, kProgramDir / "lumafon-server",
                       {"--db", (dir / "server.db").string(), "--port", "0", "--port-file", (dir / "port").string(),
                        "--demo", "--bind", serverHost, "--stats-file", (dir / "relay-stats").string()},
                       dir / "server.err");
        for (int i = 0; i < 300 && port.empty(); ++i) {
            std::ifstream in(dir / "port");
            std::getline(in, port);
            if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(port.empty()) << "the server did not start";
    }

    // How many times the server has relayed `command` ("CMD_CHAT") from one user id to another,
    // as its stats file last said (rewritten each second while the counts change).
    long relayed(const std::string& command, int from, int to) {
        std::ifstream in(dir / "relay-stats");
        std::string name;
        long sender = 0, receiver = 0, count = 0;
        while (in >> name >> sender >> receiver >> count)
            if (name == command && sender == from && receiver == to) return count;
        return 0;
    }
    // Waits until the stats file has stood still for two of the server's sweeps.
    void waitForStableRelayStats() {
        std::string last = readStats(), now;
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            now = readStats();
            if (now == last) return;
            last = now;
        }
    }

    Process& login(const std::string& user, const std::string& password = "123456",
                   const std::vector<std::string>& extraArgs = {}, const std::vector<std::string>& wrap = {}) {
        auto home = dir / user;
        std::filesystem::create_directories(home / "run");
        std::vector<std::string> args{"--home", home.string(), "--registry", (home / "im.ini").string(), "--server",
                                      serverHost + ":" + port, "--user", user, "--password", password};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        clients.push_back(spawn(wrap, kProgramDir / "orvane-cli", args, home / "cli.err",
                                {"XDG_RUNTIME_DIR=" + (home / "run").string()}));
        Process& c = *clients.back();
        EXPECT_NE(c.waitFor({"login-ok", "number=" + user}), "") << c.output();
        return c;
    }

    std::string readStats() {
        std::ifstream in(dir / "relay-stats", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir;
    std::string serverHost = "127.0.0.1";  // where the server listens and the clients connect
    std::string port;
    std::unique_ptr<Process> server;
    std::vector<std::unique_ptr<Process>> clients;
};

inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of `key=` in an event line (up to the next " key=" or the end).
inline std::string field(const std::string& line, const std::string& key) {
    auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    auto end = line.find('=', at);
    if (end == std::string::npos) return line.substr(at);
    end = line.rfind(' ', end);
    return line.substr(at, end - at);
}

// Chats both ways until each side reports the other's messages as direct (the links punched
// through); false when that does not happen within a generous number of rounds.
inline bool chatUntilDirect(Process& a, const std::string& aNumber, Process& b, const std::string& bNumber) {
    auto oneWay = [](Process& from, const std::string& fromNumber, Process& to, const std::string& toNumber) {
        for (int i = 0; i < 30; ++i) {
            std::string text = "punch" + std::to_string(i);
            from.send("chat " + toNumber + " " + text);
            std::string got = to.waitFor({"chat from=" + fromNumber, "text=" + text});
            if (got.empty() || from.waitFor({"receipt from=" + toNumber}).empty()) return false;
            if (field(got, "via") == "direct") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    };
    return oneWay(a, aNumber, b, bNumber) && oneWay(b, bNumber, a, aNumber);
}

// The `peer` line of `client` for its link to `number`, or "" (asks with the `peers` command).
inline std::string peerLine(Process& client, const std::string& number) {
    client.send("peers");
    std::string line = client.waitFor({"peer ", "user=" + number});
    client.waitFor({"peers-end"});
    return line;
}

}  // namespace orvane::e2e
