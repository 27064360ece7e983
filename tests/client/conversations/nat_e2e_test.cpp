// Peer links across NAT routers: lumafon-server on the public segment of a nat-lab, orvane-cli
// clients in the private LANs behind it. Two clients behind two cone NATs punch through and chat
// directly between the routers' public addresses; two clients behind one NAT find each other at
// their LAN addresses. Skipped where network namespaces cannot be made (not root, no iptables).

#include "nat_lab.h"
#include "tests/support/orvane_cli_fixture.h"

namespace orvane::e2e {
namespace {

const std::vector<std::string> kNetnsExec = {"/usr/sbin/ip", "netns", "exec"};

class NatEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        std::string why;
        lab = natlab::Lab::create({}, &why);
        if (!lab && natlab::Lab::lastSetupCode() != natlab::kCannotMakeNamespaces) FAIL() << why;
        if (!lab) GTEST_SKIP() << "network namespaces cannot be made here: " << why;
        serverHost = lab->addr("HOST");
        startServer(in("HOST"));
    }
    void TearDown() override {
        // The processes go first, then the namespaces (also after a failed assertion).
        EndToEnd::TearDown();
        lab.reset();
    }
    std::vector<std::string> in(const std::string& role) const {
        auto wrap = kNetnsExec;
        wrap.push_back(lab->ns(role));
        return wrap;
    }
    // The `peer` line of `client` for its link to `number` once that link is direct.
    static std::string directLink(Process& client, const std::string& number) {
        std::string line;
        for (int i = 0; i < 50; ++i) {
            client.send("peers");
            line = client.waitFor({"peer ", "user=" + number});
            client.waitFor({"peers-end"});
            if (field(line, "relay") == "0") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return line;
    }

    std::unique_ptr<natlab::Lab> lab;
};

TEST_F(NatEndToEnd, ClientsBehindTwoNatsPunchThroughAndChatDirectly) {
    Process& a = login("10001", "123456", {}, in("T1"));
    Process& b = login("10002", "123456", {}, in("T3"));
    ASSERT_TRUE(chatUntilDirect(a, "10001", b, "10002")) << a.output() << b.output();

    // Each side reaches the other at its router's public address.
    std::string aLink = directLink(a, "10002"), bLink = directLink(b, "10001");
    EXPECT_EQ(field(aLink, "local").rfind(lab->addr("T1") + ":", 0), 0u) << aLink;
    EXPECT_EQ(field(aLink, "public").rfind(lab->addr("NAT1") + ":", 0), 0u) << aLink;
    EXPECT_EQ(field(aLink, "direct").rfind(lab->addr("NAT2") + ":", 0), 0u) << aLink;
    EXPECT_EQ(field(bLink, "direct").rfind(lab->addr("NAT1") + ":", 0), 0u) << bLink;
    EXPECT_EQ(field(aLink, "same-network"), "0");

    waitForStableRelayStats();
    const long relayedBefore = relayed("CMD_CHAT", 1, 2);
    a.send("chat 10002 穿过两个路由器");
    std::string got = b.waitFor({"chat from=10001", "text=穿过两个路由器"});
    ASSERT_NE(got, "") << b.output();
    EXPECT_EQ(field(got, "via"), "direct");
    EXPECT_NE(a.waitFor({"receipt from=10002"}), "") << a.output();
    waitForStableRelayStats();
    EXPECT_EQ(relayed("CMD_CHAT", 1, 2), relayedBefore);
}

TEST_F(NatEndToEnd, ClientsBehindOneNatUseTheirLanAddresses) {
    Process& a = login("10001", "123456", {}, in("T1"));
    Process& b = login("10002", "123456", {}, in("T2"));
    ASSERT_TRUE(chatUntilDirect(a, "10001", b, "10002")) << a.output() << b.output();

    std::string aLink = directLink(a, "10002"), bLink = directLink(b, "10001");
    EXPECT_EQ(field(aLink, "same-network"), "1") << aLink;
    EXPECT_EQ(field(bLink, "same-network"), "1") << bLink;
    EXPECT_EQ(field(aLink, "direct").rfind(lab->addr("T2") + ":", 0), 0u) << aLink;
    EXPECT_EQ(field(bLink, "direct").rfind(lab->addr("T1") + ":", 0), 0u) << bLink;
}

}  // namespace
}  // namespace orvane::e2e
