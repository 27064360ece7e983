// Terminals behind NAT routers in network namespaces made by the test: a direct connection through
// two cone NATs, a LAN link inside one network, and a relay terminal when the direct path is
// blocked. Skipped with the reason when namespaces cannot be made here.

#include <gtest/gtest.h>

#include "host_process.h"
#include "nat_lab.h"

namespace {

// Each test gets a fresh lab, a quorlan-host inside the HOST namespace with four accounts, and
// qlterminal-peer processes started in the namespaces that peer() names.
class NatLab : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Only the kCannotMakeNamespaces code turns a failed setup into a skip; every other
        // failure fails the test with its reason.
        lab = natlab::Lab::create({}, &why);
        if (!lab) {
            if (natlab::Lab::lastSetupCode() == natlab::kCannotMakeNamespaces)
                GTEST_SKIP() << "network namespaces cannot be made here: " << why;
            FAIL() << why;
        }
        // The directory holds the host's database, is named after the lab's prefix, and is removed
        // in TearDown.
        dir = std::filesystem::temp_directory_path() / ("quorlan-nat-" + lab->prefix());
        std::filesystem::create_directories(dir);
        host = std::make_unique<e2e::Process>(natlab::Lab::execArgs(
            lab->ns("HOST"), {e2e::programPath("quorlan-host"), "--db", (dir / "host.db").string(), "--port", "8899",
                              "--terminal", "t1:p1", "--terminal", "t2:p2", "--terminal", "t3:p3", "--terminal",
                              "relay:pr:2"}));
        // Peers are started only after the host reports it is listening, so their logins do not
        // race its start.
        ASSERT_FALSE(host->waitFor("quorlan-host listening").empty());
    }
    void TearDown() override {
        // Peers, then the host, are ended before the lab is reset, so processes running inside its
        // namespaces stop before the namespaces are torn down.
        peers.clear();
        host.reset();
        lab.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The returned reference stays valid when more peers are added, because the vector holds
    // unique_ptrs whose objects do not move.
    e2e::Process& peer(const std::string& role, const std::string& name, const std::string& password,
                       int terminalRole = 1) {
        peers.push_back(std::make_unique<e2e::Process>(natlab::Lab::execArgs(
            lab->ns(role), {e2e::programPath("qlterminal-peer"), "--host", lab->addr("HOST"), "--port", "8899",
                            "--name", name, "--password", password, "--role", std::to_string(terminalRole)})));
        return *peers.back();
    }
    std::unique_ptr<natlab::Lab> lab;
    std::filesystem::path dir;
    std::unique_ptr<e2e::Process> host;
    std::vector<std::unique_ptr<e2e::Process>> peers;
};

}  // namespace

TEST_F(NatLab, TerminalsBehindTwoNatsConnectDirectly) {
    auto& t1 = peer("T1", "t1", "p1");
    auto& t3 = peer("T3", "t3", "p3");
    ASSERT_EQ(t1.waitFor("login "), "login 0");
    ASSERT_EQ(t3.waitFor("login "), "login 0");
    // "connect 0 3 0" means the call returned 0, the status is 3 and the LAN flag is 0, since t1
    // and t3 sit behind different NATs.
    EXPECT_EQ(t1.ask("connect t3", "connect "), "connect 0 3 0");
    EXPECT_TRUE(e2e::eventually([&] { return t3.ask("status t1", "status ") == "status 3 0"; }));
    EXPECT_EQ(t1.ask("send t3 8 1400", "sent "), "sent 0");
    EXPECT_EQ(t3.ask("recv 10", "data"), "data 8 t1 1400 1");
}

TEST_F(NatLab, TerminalsInOneLanEndWithTheLanFlag) {
    auto& t1 = peer("T1", "t1", "p1");
    auto& t2 = peer("T2", "t2", "p2");
    ASSERT_EQ(t1.waitFor("login "), "login 0");
    ASSERT_EQ(t2.waitFor("login "), "login 0");
    // Only the result and status are compared right after connecting; the LAN flag is then waited
    // for on both sides.
    EXPECT_EQ(t1.ask("connect t2", "connect ").substr(0, 11), "connect 0 3");
    EXPECT_TRUE(e2e::eventually([&] { return t1.ask("status t2", "status ") == "status 3 1"; }));
    EXPECT_TRUE(e2e::eventually([&] { return t2.ask("status t1", "status ") == "status 3 1"; }));
    EXPECT_EQ(t2.ask("send t1 9 100", "sent "), "sent 0");
    EXPECT_EQ(t1.ask("recv 10", "data"), "data 9 t2 100 1");
}

TEST_F(NatLab, BlockedDirectPathGoesThroughARelayTerminal) {
    // The direct path is blocked before any peer starts, and the relay account logs in with role
    // 2, so the proxy connection yields status 4 and t3 checks only "status 4", whatever its LAN
    // flag.
    ASSERT_TRUE(lab->blockDirect());
    auto& relay = peer("RELAY", "relay", "pr", 2);
    auto& t1 = peer("T1", "t1", "p1");
    auto& t3 = peer("T3", "t3", "p3");
    ASSERT_EQ(relay.waitFor("login "), "login 0");
    ASSERT_EQ(t1.waitFor("login "), "login 0");
    ASSERT_EQ(t3.waitFor("login "), "login 0");
    EXPECT_EQ(t1.ask("proxy t3", "proxy "), "proxy 0 4");
    EXPECT_TRUE(e2e::eventually([&] { return t3.ask("status t1", "status ").substr(0, 8) == "status 4"; }));
    EXPECT_EQ(t1.ask("send t3 8 2000", "sent "), "sent 0");
    EXPECT_EQ(t3.ask("recv 10", "data"), "data 8 t1 2000 1");
}
