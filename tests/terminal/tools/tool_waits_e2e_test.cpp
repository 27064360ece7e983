// The command-line tools wait for the library's events instead of asking in a loop: quorlan-file
// sleeps until a file event or its next progress line, quorlan-cabinet until the cabinet answers.
// Real quorlan-host, quorlan-storage and tools on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "host_process.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Voluntary context switches of one thread: how often it went to sleep and was woken.
long voluntarySwitches(pid_t pid, pid_t tid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "voluntary_ctxt_switches:") {
            long n = -1;
            status >> n;
            return n;
        }
    return -1;
}

std::string contentOf(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(ToolWaits, IdleFileReceiverSleepsUntilAnOfferAndTakesItAtOnce) {
    testsupport::TempDir dir{"tool-waits-file"};
    fs::create_directories(dir.path() / "in");
    e2e::Host host({"alice:secret-a", "bob:secret-b"});
    const std::string port = std::to_string(host.port());
    e2e::Process receiver({e2e::programPath("quorlan-file"), "receive", "--port", port, "--name", "bob", "--password",
                           "secret-b", "--into", (dir.path() / "in").string(), "--count", "1"});
    ASSERT_EQ(receiver.waitFor("login "), "login 0");
    ASSERT_EQ(receiver.waitFor("ready"), "ready");

    // The main thread (the tool's loop) sleeps while nothing happens: a loop that asks every
    // 50 ms would be woken about 30 times in these 1.5 s.
    const pid_t pid = receiver.pid();
    const long before = voluntarySwitches(pid, pid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_LE(voluntarySwitches(pid, pid) - before, 3) << "the idle receiver's loop keeps waking up";

    const fs::path file = dir.path() / "small.bin";
    std::ofstream(file, std::ios::binary) << std::string(10000, 'x');
    e2e::Process sender({e2e::programPath("quorlan-file"), "send", "--port", port, "--name", "alice", "--password",
                         "secret-a", "--to", "bob", "--timeout", "60", file.string()});
    ASSERT_EQ(sender.waitFor("login "), "login 0");
    EXPECT_FALSE(sender.waitFor("done ").empty()) << sender.tail() << receiver.tail();
    EXPECT_FALSE(receiver.waitFor("saved ").empty()) << receiver.tail();
    EXPECT_EQ(receiver.wait(), 0);
    EXPECT_EQ(sender.wait(), 0);
    EXPECT_EQ(contentOf(dir.path() / "in" / "small.bin"), contentOf(file));
}

// quorlan-cabinet waits for each answer of the storage terminal: a directory made, a file put
// into it, listed and fetched back, each command one run of the tool.
TEST(ToolWaits, CabinetCommandsRunToTheirAnswers) {
    testsupport::TempDir dir{"tool-waits-cabinet"};
    fs::create_directories(dir.path() / "served" / "alice");
    e2e::Host host({"alice:a", "bob:b", "store:s:1:5"});
    const std::string port = std::to_string(host.port());
    e2e::Process storage({e2e::programPath("quorlan-storage"), "--port", port, "--name", "store", "--password", "s",
                          "--root", (dir.path() / "served").string()});
    ASSERT_FALSE(storage.waitFor("ready").empty()) << storage.tail();

    const fs::path local = dir.path() / "notes.txt";
    std::ofstream(local, std::ios::binary) << "cabinet notes\n";
    auto cabinet = [&](std::vector<std::string> command, std::string* output = nullptr) {
        std::vector<std::string> argv{e2e::programPath("quorlan-cabinet"), "--port", port, "--name", "alice",
                                      "--password", "a", "--timeout", "60"};
        argv.insert(argv.end(), command.begin(), command.end());
        return testsupport::runProgram(argv, output, {}, 90s);
    };
    ASSERT_EQ(cabinet({"mkdir", "\\alice\\pub"}), 0);
    ASSERT_EQ(cabinet({"put", local.string(), "\\alice\\pub\\notes.txt"}), 0);
    std::string listing;
    ASSERT_EQ(cabinet({"ls", "\\alice\\pub"}, &listing), 0);
    EXPECT_NE(listing.find("notes.txt"), std::string::npos) << listing;
    const fs::path back = dir.path() / "back.txt";
    ASSERT_EQ(cabinet({"get", "\\alice\\pub\\notes.txt", back.string()}), 0);
    EXPECT_EQ(contentOf(back), "cabinet notes\n");
    std::string missing;
    EXPECT_EQ(cabinet({"get", "\\alice\\pub\\none.txt", (dir.path() / "none.txt").string()}, &missing), 1) << missing;
}

}  // namespace
