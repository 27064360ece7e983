/*
 * Starts a quorlan-host with accounts for alice and bob before each test and stops it afterwards.
 * Each test gets its own temporary folder with an in/ subfolder that the receiver saves into.
 * receiver() and sender() launch quorlan-file with those accounts against the current port and
 * wait for the login line. They must therefore come after any impair or impairCounting call,
 * because those calls replace port with that of a udp-impair forwarding to the host.
 * sendAndCompare strings the steps together for one file and checks the result byte for byte.
 */
#pragma once
// quorlan-host and two quorlan-file processes (a sender "alice" and a receiver "bob") on loopback,
// with helpers to start them, route them through udp-impair and compare files.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "host_process.h"

namespace fs = std::filesystem;

namespace file_e2e {

class FileTransferE2E : public ::testing::Test {
protected:
    // The in/ folder must exist before a receiver is pointed at it. Accounts are given as
    // name:password, matching the credentials that receiver() and sender() pass.
    void SetUp() override {
        fs::create_directories(dir / "in");
        host = std::make_unique<e2e::Host>(std::vector<std::string>{"alice:secret-a", "bob:secret-b"});
        port = host->port();
    }
    void TearDown() override {
        // Stops the host before its test folder is removed.
        host.reset();
        fs::remove_all(dir);
    }

    fs::path makeFile(const std::string& name, std::size_t size) {
        const fs::path p = dir / name;
        std::vector<char> bytes(size);
        // Seeded with the size, so a given size yields the same bytes on every run.
        std::mt19937 random(static_cast<unsigned>(size));
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    static std::string content(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        // Reads the whole file; a file that cannot be opened reads as an empty string.
        return {std::istreambuf_iterator<char>(f), {}};
    }

    std::unique_ptr<e2e::Process> receiver(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {e2e::programPath("quorlan-file"), "receive", "--port", std::to_string(port),
                                         "--name", "bob", "--password", "secret-b", "--into", (dir / "in").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto p = std::make_unique<e2e::Process>(argv);
        // waitFor yields the matched line itself, so any login line other than "login 0" fails the
        // test; the process is still returned.
        EXPECT_EQ(p->waitFor("login "), "login 0");
        EXPECT_EQ(p->waitFor("ready"), "ready");
        return p;
    }
    std::unique_ptr<e2e::Process> sender(const fs::path& file, const std::vector<std::string>& extra = {},
                                         const std::vector<std::string>& env = {}) {
        // Passes --timeout 240; any extra arguments come after the file, which follows the fixed
        // options.
        std::vector<std::string> argv = {e2e::programPath("quorlan-file"), "send", "--port", std::to_string(port),
                                         "--name", "alice", "--password", "secret-a", "--to", "bob", "--timeout", "240",
                                         file.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto p = std::make_unique<e2e::Process>(argv, env);
        EXPECT_EQ(p->waitFor("login "), "login 0");
        // Returns once logged in; the caller waits for "done" itself.
        return p;
    }

    // Unique per process id and test name. current_test_info is read while the fixture is being
    // constructed, when the test is already the current one.
    fs::path dir = fs::temp_directory_path() / ("file-e2e-" + std::to_string(getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::unique_ptr<e2e::Host> host;
    // Starts as the host's port. impair and impairCounting overwrite it, so only processes started
    // after them go through udp-impair.
    std::uint16_t port = 0;

    // Puts udp-impair in front of the host: terminals that log in through it reach the host and
    // each other only through its impaired ports.
    std::unique_ptr<e2e::Process> impairEverything() {
        return impair({"--loss", "0.05", "--dup", "0.05", "--reorder", "0.05"});
    }
    // The same with the given impairments only.
    std::unique_ptr<e2e::Process> impair(const std::vector<std::string>& impairments) {
        // Port 0 leaves the choice to udp-impair, which reports it on its listening line; the seed
        // is fixed.
        std::vector<std::string> argv{UDP_IMPAIR_PATH, "--target", "127.0.0.1:" + std::to_string(port), "--bind",
                                      "127.0.0.1", "--port", "0", "--seed", "7"};
        argv.insert(argv.end(), impairments.begin(), impairments.end());
        auto impair = std::make_unique<e2e::Process>(argv);
        const std::string listening = impair->waitFor("listening ");
        EXPECT_FALSE(listening.empty());
        if (!listening.empty()) port = static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(' ') + 1)));
        return impair;
    }

    // udp-impair in front of the host as above, its counters kept: `stopAndCount` ends it and reads
    // them back.
    std::unique_ptr<testsupport::ChildProcess> impairCounting(const std::vector<std::string>& impairments) {
        std::vector<std::string> argv{UDP_IMPAIR_PATH, "--target", "127.0.0.1:" + std::to_string(port), "--bind",
                                      "127.0.0.1", "--port", "0", "--seed", "7"};
        argv.insert(argv.end(), impairments.begin(), impairments.end());
        // Errors are merged into the output and read by lines, so the counter lines can still be
        // found after the process is stopped.
        auto impair = std::make_unique<testsupport::ChildProcess>(
            argv, testsupport::ChildOptions().mergeErrors().readLines());
        const std::string listening = impair->waitLine(testsupport::startsWith("listening ")).value_or("");
        EXPECT_FALSE(listening.empty());
        if (!listening.empty()) port = static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(' ') + 1)));
        return impair;
    }
    // The counters of one direction ("up", "down", "peer") of an ended udp-impair, by name.
    static std::map<std::string, std::uint64_t> stopAndCount(testsupport::ChildProcess& impair,
                                                             const std::string& direction) {
        impair.stop();
        const auto line = impair.waitAnyLine(testsupport::startsWith(direction + ": "), std::chrono::seconds(5));
        std::map<std::string, std::uint64_t> counters;
        // Drops the direction and its colon, e.g. "down: sent=10 lost=1" gives sent=10 and lost=1.
        // Words without '=' are skipped, and if no line arrives within 5 seconds the map is empty.
        std::istringstream fields(line.value_or("").substr(direction.size() + 1));
        for (std::string field; fields >> field;)
            if (auto eq = field.find('='); eq != std::string::npos)
                counters[field.substr(0, eq)] = std::stoull(field.substr(eq + 1));
        return counters;
    }

    // Sends `file` from alice to bob and checks that it arrived unchanged.
    void sendAndCompare(const fs::path& file) {
        // The receiver is up, ready and set to take one file before the sender logs in.
        auto rx = receiver({"--count", "1"});
        auto tx = sender(file);
        ASSERT_FALSE(tx->waitFor("done ").empty()) << "the sender did not finish; it printed:\n"
                                                    << tx->tail() << "the receiver printed:\n" << rx->tail();
        ASSERT_FALSE(rx->waitFor("saved ").empty()) << rx->tail();
        EXPECT_EQ(tx->wait(), 0);
        // The received copy keeps the file name under in/.
        EXPECT_TRUE(content(file) == content(dir / "in" / file.filename())) << "received bytes differ";
        EXPECT_TRUE(std::none_of(fs::directory_iterator(dir / "in"), fs::directory_iterator(),
                                 [](const fs::directory_entry& e) { return e.path().extension() == ".tp1"; }))
            << "the journal is removed on completion";
    }
};

}  // namespace file_e2e
