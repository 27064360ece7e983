// orvane-cli as a real process: help, start-up on an empty store, and the single-instance rule.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

// The program directory comes from a build-time macro, so the tests run the orvane-cli binary of
// the same build.
const std::filesystem::path kCli = std::filesystem::path(LUMAFON_PROGRAM_DIR) / "orvane-cli";

// orvane-cli with its standard input and output on pipes.
class Child {
public:
    // The child starts at construction. A failed start is only recorded as a non-fatal test
    // failure, so the object still exists and later waits simply fail.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env)
        : process_(withProgram(args), testsupport::ChildOptions()
                                          .withEnv(env)
                                          .showErrors()
                                          .pipeInput()
                                          .readLines()
                                          .killAtOnce()) {
        EXPECT_TRUE(process_.started());
    }

    // ASSERT_TRUE inside a void helper ends only this helper, not the calling test.
    void send(const std::string& line) { ASSERT_TRUE(process_.writeLine(line)); }
    void closeInput() { process_.closeStdin(); }
    // Waits for a line, after the last one waited for, that starts with `prefix`.
    bool waitLine(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(30)) {
        // Only whether a matching line appeared within the limit is reported; the line itself is
        // discarded.
        return process_.waitLine(testsupport::startsWith(prefix), limit).has_value();
    }
    int wait() { return testsupport::exitCode(process_.wait(std::chrono::seconds(60))); }
    std::string output() const { return process_.output(); }

private:
    // The program path becomes the first element, ahead of the caller's arguments.
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), kCli.string());
        return args;
    }
    testsupport::ChildProcess process_;
};

class CliProcess : public ::testing::Test {
protected:
    // The home folder, store file and runtime folder all point into the test's temporary folder.
    // Each test therefore starts on an empty store.
    void SetUp() override {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "run");
        env = {"ORVANE_HOME=" + (dir / "home").string(), "ORVANE_REGISTRY=" + (dir / "im.ini").string(),
               "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    }

    std::string storeText() const { return testsupport::readFile(dir / "im.ini"); }

    testsupport::TempDir folder{"orvane-cli"};
    // Declared after folder so that it is initialised from the already-created temporary folder.
    const std::filesystem::path dir = folder.path();
    std::vector<std::string> env;
};

}  // namespace

TEST_F(CliProcess, HelpNamesTheCommandsAndOptions) {
    Child child({"--help"}, env);
    ASSERT_TRUE(child.waitLine("Usage: orvane-cli")) << child.output();
    // Closing standard input lets the process end after printing help.
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    for (const char* word : {"--home", "--registry", "--json", "--answer", "quit"})
        EXPECT_NE(child.output().find(word), std::string::npos) << word;
}

TEST_F(CliProcess, FirstStartShowsTheLoginDialogAndQuitStoresTheBounds) {
    Child child({"--json"}, env);
    // In --json mode the start decision arrives as one JSON object on its own line.
    ASSERT_TRUE(child.waitLine("{\"event\":\"start\",\"decision\":\"login-dialog\"}")) << child.output();
    child.send("quit");
    ASSERT_TRUE(child.waitLine("{\"event\":\"exit\"")) << child.output();
    EXPECT_EQ(child.wait(), 0);
    auto text = storeText();
    // The quit is expected to have written the login state and the form section into the store.
    EXPECT_NE(text.find("LoginState=联机"), std::string::npos) << text;
    EXPECT_NE(text.find("[\\FormStore]"), std::string::npos) << text;
}

TEST_F(CliProcess, SecondStartBringsTheFirstForwardAndLeavesTheStoreAlone) {
    Child first({}, env);
    ASSERT_TRUE(first.waitLine("start decision=login-dialog")) << first.output();
    auto before = storeText();
    // The write time is kept as well as the text, so a rewrite with identical content would still
    // be caught.
    auto stamp = std::filesystem::last_write_time(dir / "im.ini");

    // Although this instance is given login arguments, it must only hand over to the running one
    // and exit with 0.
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
