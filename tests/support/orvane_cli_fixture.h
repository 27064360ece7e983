#pragma once
// Real processes for the end-to-end tests: lumafon-server on a free port with its demo
// organisation, and orvane-cli clients driven through their standard input and output.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/lumafon_server.h"

namespace orvane::e2e {

inline const std::filesystem::path kProgramDir = LUMAFON_PROGRAM_DIR;

// A child with standard input and output on pipes (standard error to a file); killed at the end.
class Process {
public:
    Process(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& errorFile, const std::vector<std::string>& env = {})
        : child_(withProgram(program, args), testsupport::ChildOptions()
                                                    .withEnv(env)
                                                    .errorsTo(errorFile)
                                                    .pipeInput()
                                                    .readLines()
                                                    .killAtOnce()) {
        EXPECT_TRUE(child_.started()) << "cannot start " << program;
    }

    void send(const std::string& line) { ASSERT_TRUE(child_.writeLine(line)) << "the child's input is closed"; }
    // Ends the child with `sig` (SIGTERM lets it say goodbye) and waits for it.
    void stop(int sig = SIGKILL) {
        child_.stop(sig == SIGKILL ? std::chrono::milliseconds(0) : std::chrono::milliseconds(60000));
    }

    // Waits for a line (not seen by an earlier wait) that contains every one of `parts`; returns it.
    std::string waitFor(const std::vector<std::string>& parts, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return child_.waitAnyLine(testsupport::containsAll(parts), limit).value_or("");
    }
    std::string output() const { return child_.output(); }

private:
    static std::vector<std::string> withProgram(const std::filesystem::path& program, std::vector<std::string> args) {
        args.insert(args.begin(), program.string());
        return args;
    }

    testsupport::ChildProcess child_;
};

// A folder of its own per test, a server on a free port, and clients that log in to it.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("orvane-e2e");
        dir = folder_->path();
    }
    void TearDown() override {
        clients.clear();
        server.reset();
        if (::testing::Test::HasFailure()) folder_->keep();  // the logs stay for a look
        folder_.reset();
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
        server = std::make_unique<testsupport::ChildProcess>();
        int listening = testsupport::startLumafonServer(
            *server,
            {"--db", (dir / "server.db").string(), "--port", "0", "--demo", "--bind", serverHost, "--stats-file",
             (dir / "relay-stats").string()},
            dir / "port", testsupport::ChildOptions().errorsTo(dir / "server.err").killAtOnce(), wrap);
        if (listening > 0) port = std::to_string(listening);
        ASSERT_FALSE(port.empty()) << "the server did not start: " << testsupport::readFile(dir / "server.err");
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
        testsupport::waitForQuietFile(dir / "relay-stats", std::chrono::milliseconds(2500), std::chrono::seconds(150));
    }

    std::string readStats() const { return testsupport::readFile(dir / "relay-stats"); }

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

    std::filesystem::path dir;
    std::string serverHost = "127.0.0.1";  // where the server listens and the clients connect
    std::string port;
    std::unique_ptr<testsupport::ChildProcess> server;
    std::vector<std::unique_ptr<Process>> clients;

private:
    std::optional<testsupport::TempDir> folder_;
};

inline std::string readBytes(const std::filesystem::path& p) { return testsupport::readFile(p); }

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
