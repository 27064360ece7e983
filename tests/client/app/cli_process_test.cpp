// orvane-cli as a real process: help, start-up on an empty store, and the single-instance rule.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const std::filesystem::path kCli = std::filesystem::path(LUMAFON_PROGRAM_DIR) / "orvane-cli";

// A child process with its standard input and output on pipes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> all = {kCli.string()};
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
        EXPECT_EQ(::posix_spawn(&pid_, kCli.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdout_);
    }

    void send(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        ::close(stdin_);
        stdin_ = -1;
    }

    // Waits for a line that starts with `prefix`; the lines read on the way are kept.
    bool waitLine(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (; scanned_ < lines_.size(); ++scanned_)
                if (lines_[scanned_].rfind(prefix, 0) == 0) {
                    ++scanned_;
                    return true;
                }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) return false;
            partial_.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = partial_.find('\n')) != std::string::npos) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
        }
    }

    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output() const {
        std::string all;
        for (auto& l : lines_) all += l + "\n";
        return all;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    bool exited_ = false;
    std::vector<std::string> lines_;
    std::size_t scanned_ = 0;
    std::string partial_;
};

class CliProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("orvane_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "run");
        env = {"ORVANE_HOME=" + (dir / "home").string(), "ORVANE_REGISTRY=" + (dir / "im.ini").string(),
               "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string storeText() const {
        std::ifstream in(dir / "im.ini", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir;
    std::vector<std::string> env;
};

}  // namespace

TEST_F(CliProcess, HelpNamesTheCommandsAndOptions) {
    Child child({"--help"}, env);
    ASSERT_TRUE(child.waitLine("Usage: orvane-cli")) << child.output();
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    for (const char* word : {"--home", "--registry", "--json", "--answer", "quit"})
        EXPECT_NE(child.output().find(word), std::string::npos) << word;
}

TEST_F(CliProcess, FirstStartShowsTheLoginDialogAndQuitStoresTheBounds) {
    Child child({"--json"}, env);
    ASSERT_TRUE(child.waitLine("{\"event\":\"start\",\"decision\":\"login-dialog\"}")) << child.output();
    child.send("quit");
    ASSERT_TRUE(child.waitLine("{\"event\":\"exit\"")) << child.output();
    EXPECT_EQ(child.wait(), 0);
    auto text = storeText();
    EXPECT_NE(text.find("LoginState=联机"), std::string::npos) << text;
    EXPECT_NE(text.find("[\\FormStore]"), std::string::npos) << text;
}

TEST_F(CliProcess, SecondStartBringsTheFirstForwardAndLeavesTheStoreAlone) {
    Child first({}, env);
    ASSERT_TRUE(first.waitLine("start decision=login-dialog")) << first.output();
    auto before = storeText();
    auto stamp = std::filesystem::last_write_time(dir / "im.ini");

    Child second({"10001", "secret", "10.0.0.1"}, env);
    ASSERT_TRUE(second.waitLine("start decision=another-instance")) << second.output();
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(first.waitLine("bring-forward")) << first.output();
    EXPECT_EQ(storeText(), before);
    EXPECT_EQ(std::filesystem::last_write_time(dir / "im.ini"), stamp);

    first.closeInput();  // end of input ends the client like quit
    EXPECT_TRUE(first.waitLine("exit")) << first.output();
    EXPECT_EQ(first.wait(), 0);
}
