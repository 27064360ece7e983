// Peer links end to end: lumafon-server, orvane-cli clients and udp-impair on loopback. A contact
// who disconnects loses its peer link, receipts lost on the direct path are made up for by the
// resend and the server, and a message nobody receipts fails after 30 s on the client's clock.

#include "tests/support/orvane_cli_fixture.h"
#include "tests/support/proxy_daemons.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

using PeerEndToEnd = EndToEnd;

const std::filesystem::path kUdpImpair = UDP_IMPAIR_PATH;

TEST_F(PeerEndToEnd, AContactWhoLogsOutLosesItsPeerLinkAndTheNextMessageTakesTheServer) {
    startServer();
    Process& a = login("10001");
    Process& b = login("10002");
    ASSERT_TRUE(chatUntilDirect(a, "10001", b, "10002")) << a.output() << b.output();

    b.send("logout");
    ASSERT_NE(b.waitFor({"logged-out"}), "") << b.output();
    ASSERT_NE(a.waitFor({"presence", "number=10002", "text=断开"}), "") << a.output();
    // The open conversation notices at once that its participant went offline.
    std::string window = a.waitFor({"chat-window", "notice="});
    EXPECT_NE(field(window, "notice"), "") << a.output();
    a.send("peers");
    EXPECT_NE(a.waitFor({"peers-end"}), "");
    EXPECT_EQ(a.output().find("peer user=10002"), std::string::npos) << "the link was freed\n" << a.output();

    b.send("login");
    ASSERT_NE(b.waitFor({"login-ok", "number=10002"}), "") << b.output();
    ASSERT_NE(a.waitFor({"presence", "number=10002", "text=联机"}), "") << a.output();
    // A link kept from before would send to the closed socket, and the message would only arrive
    // by the resend 5 to 15 s later; the fresh link is relayed and delivers it at once.
    a.send("chat 10002 又上线了");
    std::string got = b.waitFor({"chat from=10001", "text=又上线了"}, 4s);
    ASSERT_NE(got, "") << b.output();
    EXPECT_EQ(field(got, "via"), "server");
    EXPECT_NE(a.waitFor({"receipt from=10002"}), "") << a.output();
}

// udp-impair stands between the two clients like a pair of forwarded ports: datagrams to its
// listening port P reach the sender, datagrams to its upstream port U reach the receiver. Each
// client announces the port that leads to it as its endpoints (peer-announce), so the links know
// no other way to each other: they probe through the impairer and go direct to P and U, which is
// also where the other side's traffic comes from, so the links' sender checks accept it as they
// would behind a real port forward. The impairer drops every datagram from the receiver whose
// command byte (offset 8 of the frame) is CMD_CHAT_RECEIPT and passes everything else.
TEST_F(PeerEndToEnd, ReceiptsLostOnTheDirectPathAreMadeUpByResendAndServer) {
    startServer();
    Process& a = login("10003");
    // The receiver is not logged in yet: the sender's link exists, with its port known, before
    // the receiver hears of it.
    a.send("peer-announce 10004");
    std::string link;
    auto publicKnown = [&] { return !field(link, "public").empty() && field(link, "public") != ":0"; };
    for (int i = 0; i < 50 && !publicKnown(); ++i) {
        if (i) std::this_thread::sleep_for(100ms);
        link = peerLine(a, "10004");
    }
    ASSERT_TRUE(publicKnown()) << a.output();
    const std::string senderPort = field(link, "local").substr(field(link, "local").rfind(':') + 1);

    Process impair(kUdpImpair,
                   {"--target", "127.0.0.1:" + senderPort, "--bind", "127.0.0.1", "--upstream-port", "0",
                    "--up-drop-byte", "8=8"},
                   dir / "impair.err");
    std::string listening = impair.waitFor({"listening"}), upstream = impair.waitFor({"upstream"});
    ASSERT_NE(upstream, "");
    const std::string toSender = "127.0.0.1:" + listening.substr(listening.rfind(' ') + 1);
    const std::string toReceiver = "127.0.0.1:" + upstream.substr(upstream.rfind(' ') + 1);

    // The receiver's links announce U from the login on: a link made as soon as the sender's
    // endpoints arrive must not announce the receiver's own port first.
    Process& b = login("10004", "123456", {"--peer-announce", "10003=" + toReceiver});
    b.send("peer-announce 10003 " + toReceiver);  // the receiver's link announces U from the start
    a.send("peer-announce 10004 " + toSender);    // and now the receiver hears where the sender is
    std::string aLink, bLink;
    for (int i = 0; i < 100 && (field(aLink, "relay") != "0" || field(bLink, "relay") != "0"); ++i) {
        if (i) std::this_thread::sleep_for(200ms);
        aLink = peerLine(a, "10004");
        bLink = peerLine(b, "10003");
    }
    ASSERT_EQ(field(aLink, "direct"), toReceiver) << a.output();
    ASSERT_EQ(field(bLink, "direct"), toSender) << b.output();

    // Chats and their receipts pass the impairer both ways while it lets receipts through: the
    // receiver's chats come back with receipts at once.
    b.send("chat 10003 经过转发");
    std::string fromB = a.waitFor({"chat from=10004", "text=经过转发"});
    ASSERT_NE(fromB, "") << a.output();
    EXPECT_EQ(field(fromB, "via"), "direct");
    EXPECT_NE(b.waitFor({"receipt from=10003", "id=" + field(fromB, "id")}, 4s), "") << b.output();

    waitForStableRelayStats();
    const long chatsBefore = relayed("CMD_CHAT", 3, 4), receiptsBefore = relayed("CMD_CHAT_RECEIPT", 4, 3);
    const auto sent = std::chrono::steady_clock::now();
    a.send("chat 10004 回执会丢");
    std::string shown = b.waitFor({"chat from=10003", "text=回执会丢"});
    ASSERT_NE(shown, "") << b.output();
    EXPECT_EQ(field(shown, "via"), "direct");
    // The direct receipt is lost; the resend (5 to 10 s later) is a duplicate for the receiver,
    // whose receipt for it goes through the server.
    std::string receipt = a.waitFor({"receipt from=10004", "id=" + field(shown, "id")}, 40s);
    ASSERT_NE(receipt, "") << a.output();
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 4s) << "the receipt came before any resend";
    EXPECT_EQ(b.waitFor({"chat from=10003", "text=回执会丢"}, 2s), "") << "shown twice\n" << b.output();
    EXPECT_EQ(a.waitFor({"send-failed"}, 1s), "");

    waitForStableRelayStats();
    EXPECT_EQ(relayed("CMD_CHAT", 3, 4), chatsBefore) << "the resend went directly too";
    EXPECT_EQ(relayed("CMD_CHAT_RECEIPT", 4, 3), receiptsBefore + 1);
    impair.stop(SIGTERM);
    std::string counters = readBytes(dir / "impair.err");
    EXPECT_NE(counters.find("up: "), std::string::npos) << counters;
    EXPECT_EQ(counters.find("dropped=0 duplicated=0 reordered=0 delayed=0\ndown"), std::string::npos)
        << "the impairer dropped no receipt\n" << counters;
}

TEST_F(PeerEndToEnd, AMessageToAPeerThatVanishedFailsAfterThirtySecondsWithItsHeading) {
    startServer();
    Process& a = login("10001", "123456", {"--manual-clock"});
    Process& b = login("10002");
    a.send("chat 10002 在吗");
    ASSERT_NE(b.waitFor({"chat from=10001", "text=在吗"}), "") << b.output();
    ASSERT_NE(a.waitFor({"receipt from=10002"}), "") << a.output();

    b.stop();  // killed: no logout, the server sees the connection drop
    ASSERT_NE(a.waitFor({"presence", "number=10002", "text=断开"}), "") << a.output();
    a.send("chat 10002 没人收");
    std::string sent = a.waitFor({"chat-sent", "to=10002", "text=没人收"});
    ASSERT_NE(sent, "");

    // 20 s on the client's clock: resent, not yet given up (the resend pass runs every 5 s).
    a.send("clock advance 20000");
    ASSERT_NE(a.waitFor({"clock tick="}), "");
    EXPECT_EQ(a.waitFor({"send-failed"}, 7s), "") << a.output();
    a.send("clock advance 11000");
    std::string failed = a.waitFor({"send-failed", "to=10002"}, 20s);
    ASSERT_NE(failed, "") << a.output();
    EXPECT_EQ(field(failed, "id"), field(sent, "id"));
    EXPECT_EQ(field(failed, "heading"), "【以下消息没有成功发送给收件人“王芳”（等待反馈超时）】");
    // Given up once: it is not resent or reported again.
    a.send("clock advance 60000");
    EXPECT_EQ(a.waitFor({"send-failed"}, 7s), "") << a.output();
}

// Dante started with a generated configuration: its UDP ASSOCIATE relay carries the proxied
// client's registrations, probes, chats and receipts; the TCP server link goes through it too.
TEST_F(PeerEndToEnd, AClientBehindASocks5UdpRelayReachesTheServerAndItsPeer) {
    using testsupport::ProxyDaemon;
    ProxyDaemon socks(ProxyDaemon::Kind::Socks, dir);
    ProxyDaemon socksAuth(ProxyDaemon::Kind::SocksWithPassword, dir);
    if (!socks.started() || !socksAuth.started()) GTEST_SKIP() << socks.why() << socksAuth.why();
    startServer();

    struct Case {
        const char* name;
        std::string proxy, proxied, other;
    } cases[] = {
        {"without password", "socks5://127.0.0.1:" + std::to_string(socks.port()), "10005", "10006"},
        {"with password",
         std::string("socks5://") + testsupport::kProxyUser + ":" + testsupport::kProxyPassword + "@127.0.0.1:" +
             std::to_string(socksAuth.port()),
         "10007", "10008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Process& a = login(c.proxied, "123456", {"--proxy", c.proxy});
        Process& b = login(c.other);
        ASSERT_TRUE(chatUntilDirect(a, c.proxied, b, c.other)) << a.output() << b.output();

        // The server saw the proxied link's registration come from Dante's relay port, not from
        // the link's own socket.
        a.send("peers");
        std::string link = a.waitFor({"peer ", "user=" + c.other});
        ASSERT_NE(link, "");
        auto portOf = [](const std::string& endpoint) { return endpoint.substr(endpoint.rfind(':') + 1); };
        EXPECT_NE(portOf(field(link, "public")), portOf(field(link, "local"))) << link;
        EXPECT_EQ(field(link, "relay"), "0") << link;

        a.send("chat " + c.other + " 经过代理");
        std::string got = b.waitFor({"chat from=" + c.proxied, "text=经过代理"});
        EXPECT_EQ(field(got, "via"), "direct") << b.output();
        EXPECT_NE(a.waitFor({"receipt from=" + c.other, "id=" + field(got, "id")}), "") << a.output();
        b.send("chat " + c.proxied + " 回到代理后面");
        got = a.waitFor({"chat from=" + c.other, "text=回到代理后面"});
        EXPECT_EQ(field(got, "via"), "direct") << a.output();
        EXPECT_NE(b.waitFor({"receipt from=" + c.proxied, "id=" + field(got, "id")}), "") << b.output();
    }
}

}  // namespace
}  // namespace orvane::e2e
