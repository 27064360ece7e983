// quorlan-relay between two terminals behind symmetric NATs (every destination gets a fresh port,
// so no direct path can be punched): they connect through it (status 4), exchange data, and a file
// moves from one to the other. Skipped with the reason when namespaces cannot be made here.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host_process.h"
#include "nat_lab.h"

namespace {

// Each test gets its own lab, with a host and a relay running in their own namespaces, plus a
// scratch folder named after the lab's prefix.
class RelayNat : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        natlab::Options options;
        // With both NATs symmetric no direct path can be punched, so traffic between the terminals
        // has to go through the relay.
        options.nat1 = options.nat2 = "symmetric";
        lab = natlab::Lab::create(options, &why);
        if (!lab) {
            // Only a failure to make namespaces skips the test; any other lab failure fails it
            // with the reason.
            if (natlab::Lab::lastSetupCode() == natlab::kCannotMakeNamespaces)
                GTEST_SKIP() << "network namespaces cannot be made here: " << why;
            FAIL() << why;
        }
        dir = std::filesystem::temp_directory_path() / ("quorlan-relay-" + lab->prefix());
        std::filesystem::create_directories(dir / "in");
        // The host listens on fixed port 8899 with terminals given as name:password. The relay's
        // entry carries a third field.
        host = start("HOST", {e2e::programPath("quorlan-host"), "--db", (dir / "host.db").string(), "--port", "8899",
                              "--terminal", "t1:p1", "--terminal", "t3:p3", "--terminal", "relay:pr:3"});
        // An empty answer means the listening line never came, and the test stops here.
        ASSERT_FALSE(host->waitFor("quorlan-host listening").empty());
        relay = start("RELAY", {e2e::programPath("quorlan-relay"), "--host", lab->addr("HOST"), "--port", "8899",
                                "--name", "relay", "--password", "pr"});
        // The relay must log in with result 0 before any terminal starts, so it is ready when the
        // terminals ask for a relayed path.
        ASSERT_EQ(relay->waitFor("login "), "login 0");
    }
    // The peers go first, then the host and relay, and the lab last, so no process outlives the
    // namespaces it runs in.
    void TearDown() override {
        processes.clear();
        host.reset();
        relay.reset();
        lab.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Runs argv inside the namespace of the given role.
    std::unique_ptr<e2e::Process> start(const std::string& role, const std::vector<std::string>& argv) {
        return std::make_unique<e2e::Process>(natlab::Lab::execArgs(lab->ns(role), argv));
    }
    // Starts a qlterminal-peer and keeps it in processes. The returned reference stays valid
    // because the vector holds pointers, so growing it moves no Process.
    e2e::Process& peer(const std::string& role, const std::string& name, const std::string& password) {
        processes.push_back(start(role, {e2e::programPath("qlterminal-peer"), "--host", lab->addr("HOST"), "--port",
                                         "8899", "--name", name, "--password", password}));
        return *processes.back();
    }
    std::unique_ptr<natlab::Lab> lab;
    std::filesystem::path dir;
    std::unique_ptr<e2e::Process> host, relay;
    std::vector<std::unique_ptr<e2e::Process>> processes;
};

}  // namespace

TEST_F(RelayNat, TerminalsBehindSymmetricNatsTalkThroughTheRelay) {
    auto& t1 = peer("T1", "t1", "p1");
    auto& t3 = peer("T3", "t3", "p3");
    ASSERT_EQ(t1.waitFor("login "), "login 0");
    ASSERT_EQ(t3.waitFor("login "), "login 0");
    // The proxy request succeeds with status 4, the relayed connection.
    EXPECT_EQ(t1.ask("proxy t3", "proxy "), "proxy 0 4");
    // t3 may learn of the connection later than t1, so its status is polled until it starts with
    // "status 4".
    EXPECT_TRUE(e2e::eventually([&] { return t3.ask("status t1", "status ").substr(0, 8) == "status 4"; }));
    // What t1 sends arrives at t3 with the same two numbers and t1's name, and the same then works
    // from t3 back to t1.
    EXPECT_EQ(t1.ask("send t3 8 3000", "sent "), "sent 0");
    EXPECT_EQ(t3.ask("recv 10", "data"), "data 8 t1 3000 1");
    EXPECT_EQ(t3.ask("send t1 9 500", "sent "), "sent 0");
    EXPECT_EQ(t1.ask("recv 10", "data"), "data 9 t3 500 1");
}

TEST_F(RelayNat, AFileMovesThroughTheRelay) {
    const auto file = dir / "moved.bin";
    {
        std::ofstream out(file, std::ios::binary);
        // 300000 bytes whose values vary with the position, so a lost, doubled or reordered chunk
        // changes the received file.
        for (int i = 0; i < 300000; ++i) out.put(static_cast<char>(i * 7 + i / 251));
    }
    // The receiver is started first and must report ready before the sender starts, so the file
    // has somewhere to go.
    auto receiver = start("T3", {e2e::programPath("quorlan-file"), "receive", "--host", lab->addr("HOST"), "--port",
                                 "8899", "--name", "t3", "--password", "p3", "--into", (dir / "in").string(),
                                 "--count", "1"});
    ASSERT_EQ(receiver->waitFor("login "), "login 0");
    ASSERT_EQ(receiver->waitFor("ready"), "ready");
    // --relay sends the file through the relay, with 120 seconds allowed.
    auto sender = start("T1", {e2e::programPath("quorlan-file"), "send", "--host", lab->addr("HOST"), "--port", "8899",
                               "--name", "t1", "--password", "p1", "--to", "t3", "--relay", "--timeout", "120",
                               file.string()});
    ASSERT_EQ(sender->waitFor("login "), "login 0");
    EXPECT_EQ(sender->waitFor("connect "), "connect 0");
    EXPECT_FALSE(sender->waitFor("done ").empty());
    EXPECT_FALSE(receiver->waitFor("saved ").empty());
    auto content = [](const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    // The received copy must match the sent file byte for byte.
    EXPECT_TRUE(content(file) == content(dir / "in" / "moved.bin")) << "received bytes differ";
}
