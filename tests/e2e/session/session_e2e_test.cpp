// Two or more orvane-cli processes against lumafon-server --demo on loopback: login, refusal,
// the demo organisation's tree, presence with notices, reconnect after a server restart, the
// "configuration changed" notice, every proxy kind, and a server that never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/cli_harness.h"
#include "tests/support/proxy_daemons.h"
#include "tests/support/files.h"

using namespace std::chrono_literals;
using e2e::CliProcess;
using e2e::ServerProcess;
using testsupport::ProxyDaemon;

namespace {

// Default password for loginArgs; tests pass another one to provoke a refusal.
constexpr const char* kDemoPassword = "123456";

std::vector<std::string> loginArgs(int port, const std::string& user, const std::string& password = kDemoPassword) {
    return {"--server", "127.0.0.1:" + std::to_string(port), "--user", user, "--password", password};
}

// A short reconnect interval so the tests need not wait a minute.
const std::string kQuickReconnect = "[\\Login]\nAutoConnectInterval=1\n";

class SessionE2E : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) dir.keep();  // the processes' logs stay for a look
    }
    // The server and every client in a test share this folder, so client names within one test
    // must differ.
    testsupport::TempDir dir{"session-e2e"};
};

}  // namespace

TEST_F(SessionE2E, DemoLoginTreeAndPresenceNoticesBetweenTwoClients) {
    ServerProcess server(dir.path());
    ASSERT_GT(server.port(), 0);
    CliProcess a(dir.path(), "a", loginArgs(server.port(), "10002"));
    // The whole download is in the tree by the time the login completes.
    ASSERT_TRUE(a.waitFor("tree", {{"users", "8"}})) << a.output();
    // The previous waitFor moved the cursor past the tree event, so this only finds a login-ok
    // written after it, which checks the order.
    auto ok = a.waitFor("login-ok");
    ASSERT_TRUE(ok) << a.output();
    EXPECT_EQ((*ok)["number"], "10002");
    EXPECT_EQ((*ok)["nickname"], "王芳");
    // Reference point for the ten-second window below.
    auto loggedInAt = std::chrono::steady_clock::now();

    // The demo organisation, with the own department opened.
    a.command("contacts");
    auto contacts = a.waitFor("contacts");
    ASSERT_TRUE(contacts);
    EXPECT_EQ((*contacts)["tree"],
              "- 总公司\n"
              "  - 研发部\n"
              "      王芳\n"
              "      刘洋\n"
              "      李娜\n"
              "  + 市场部\n"
              "      杨磊\n"
              "      陈静\n"
              "  + 客服部\n"
              "      黄强\n"
              "      赵敏\n"
              "    张伟\n"
              "+ 我的好友\n");

    CliProcess b(dir.path(), "b", loginArgs(server.port(), "10003"));
    ASSERT_TRUE(b.waitFor("login-ok")) << b.output();
    // Within ten seconds of A's login: the change shows, silently.
    ASSERT_TRUE(a.waitFor("presence", {{"number", "10003"}, {"text", "联机"}})) << a.output();
    // count starts after the presence event just consumed, so this checks that no notice followed
    // it.
    EXPECT_EQ(a.count("notice"), 0u);

    // Sleeps past ten and a half seconds after A's login, so the changes below fall outside that
    // window and are expected to bring notices and sounds.
    std::this_thread::sleep_until(loggedInAt + 10500ms);
    b.command("state 离开");
    ASSERT_TRUE(a.waitFor("presence", {{"number", "10003"}, {"text", "离开"}})) << a.output();
    ASSERT_TRUE(b.waitFor("presence", {{"number", "10003"}, {"text", "离开"}})) << b.output();  // own echo
    b.command("state 显示为脱机");
    auto off = a.waitFor("notice", {{"title", "系统信息"}});
    ASSERT_TRUE(off) << a.output();
    EXPECT_EQ((*off)["text"], "李娜 刚刚离线");
    b.command("state 联机");
    auto on = a.waitFor("notice", {{"title", "系统信息"}});
    ASSERT_TRUE(on) << a.output();
    EXPECT_EQ((*on)["text"], "李娜 刚刚上线");
    // events() returns everything from the start of the file, not from the cursor. Expecting
    // exactly out.wav then in.wav therefore also checks that no sound was played earlier.
    auto events = a.events();
    std::vector<std::string> sounds;
    for (auto& e : events)
        if (e["event"] == "sound") sounds.push_back(std::filesystem::path(e["path"]).filename().string());
    EXPECT_EQ(sounds, (std::vector<std::string>{"out.wav", "in.wav"}));

    // B leaves: A sees it disconnect.
    EXPECT_EQ(b.quit(), 0);
    // B's exit shows up at A as a presence change, not as a notice.
    ASSERT_TRUE(a.waitFor("presence", {{"number", "10003"}, {"text", "断开"}})) << a.output();
    EXPECT_EQ(a.quit(), 0);
}

TEST_F(SessionE2E, AWrongPasswordIsRefusedWithTheServersReason) {
    ServerProcess server(dir.path());
    CliProcess a(dir.path(), "a", loginArgs(server.port(), "10002", "wrong"));
    // The balloon is awaited first, so the login-refused event must come after it in the output.
    auto balloon = a.waitFor("balloon", {{"title", "登录失败"}});
    ASSERT_TRUE(balloon) << a.output();
    auto refused = a.waitFor("login-refused");
    ASSERT_TRUE(refused) << a.output();
    EXPECT_FALSE((*refused)["reason"].empty());
    EXPECT_EQ((*balloon)["text"], (*refused)["reason"]);
    ASSERT_TRUE(a.waitFor("logged-out"));
    // Only events after logged-out are counted here.
    EXPECT_EQ(a.count("login-ok"), 0u);
}

TEST_F(SessionE2E, TheClientComesBackAfterTheServerRestarts) {
    ServerProcess server(dir.path());
    // The registry text shortens the reconnect interval, so the client can return within the
    // 60-second wait below.
    CliProcess a(dir.path(), "a", loginArgs(server.port(), "10002"), kQuickReconnect);
    ASSERT_TRUE(a.waitFor("login-ok")) << a.output();
    server.stop();
    ASSERT_TRUE(a.waitFor("logged-out")) << a.output();
    // start rather than restart, since the server is already stopped; the same port keeps the
    // client's server address valid.
    server.start(server.port());
    ASSERT_TRUE(a.waitFor("login-ok", {}, 60s)) << a.output();
    EXPECT_EQ(a.quit(), 0);
}

TEST_F(SessionE2E, ConfigurationChangedLogsOutAndLogsInAgainOnYes) {
    ServerProcess server(dir.path());
    CliProcess a(dir.path(), "a", loginArgs(server.port(), "10002"));
    ASSERT_TRUE(a.waitFor("login-ok")) << a.output();
    // Sent before the change, so an answer is already queued when the message box comes up; the
    // test then expects a new login without any further command.
    a.command("answer yes");
    ASSERT_EQ(server.admin({"config-changed"}), 0);
    auto box = a.waitFor("message-box", {{"text", "系统配置改变,您需要重新登录."}});
    ASSERT_TRUE(box) << a.output();
    ASSERT_TRUE(a.waitFor("logged-out")) << a.output();
    ASSERT_TRUE(a.waitFor("login-dialog")) << a.output();
    ASSERT_TRUE(a.waitFor("login-ok")) << a.output();
}

TEST_F(SessionE2E, LoginAndPresenceThroughEveryProxyKind) {
    ServerProcess server(dir.path());
    ProxyDaemon socks(ProxyDaemon::Kind::Socks, dir.path());
    ProxyDaemon socksAuth(ProxyDaemon::Kind::SocksWithPassword, dir.path());
    ProxyDaemon http(ProxyDaemon::Kind::Http, dir.path());
    // Skips rather than fails when any proxy daemon cannot start, printing each one's reason.
    if (!socks.started() || !socksAuth.started() || !http.started())
        GTEST_SKIP() << socks.why() << socksAuth.why() << http.why();

    // A separate account watches presence, so each case shows that the proxied client reached the
    // server.
    CliProcess watcher(dir.path(), "watcher", loginArgs(server.port(), "10001"));
    ASSERT_TRUE(watcher.waitFor("login-ok")) << watcher.output();

    // socks4 reuses the unauthenticated SOCKS daemon. Each case logs in a different user so the
    // watcher's presence filter tells them apart.
    struct Case {
        const char* name;
        std::string proxy;
        const char* user;
    } cases[] = {
        {"socks5", "socks5://127.0.0.1:" + std::to_string(socks.port()), "10002"},
        {"socks5-password", std::string("socks5://") + testsupport::kProxyUser + ":" + testsupport::kProxyPassword +
                                "@127.0.0.1:" + std::to_string(socksAuth.port()),
         "10003"},
        {"socks4", "socks4://127.0.0.1:" + std::to_string(socks.port()), "10004"},
        {"http", "http://127.0.0.1:" + std::to_string(http.port()), "10005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = loginArgs(server.port(), c.user);
        args.push_back("--proxy");
        args.push_back(c.proxy);
        // c.name also names the client's folders and output file, so the cases never share them.
        CliProcess client(dir.path(), c.name, args);
        ASSERT_TRUE(client.waitFor("login-ok")) << client.output();
        ASSERT_TRUE(watcher.waitFor("presence", {{"number", c.user}, {"text", "联机"}})) << watcher.output();
        client.command("state 忙碌");
        ASSERT_TRUE(watcher.waitFor("presence", {{"number", c.user}, {"text", "忙碌"}})) << watcher.output();
        EXPECT_EQ(client.quit(), 0);
    }
}

// The password given for the authenticating SOCKS5 daemon does not match, so the client must
// report a connect failure and never emit connected.
TEST_F(SessionE2E, AProxyThatRefusesGivesConnectFailed) {
    ServerProcess server(dir.path());
    ProxyDaemon socksAuth(ProxyDaemon::Kind::SocksWithPassword, dir.path());
    if (!socksAuth.started()) GTEST_SKIP() << socksAuth.why();
    auto args = loginArgs(server.port(), "10002");
    args.push_back("--proxy");
    args.push_back(std::string("socks5://") + testsupport::kProxyUser + ":wrong@127.0.0.1:" +
                   std::to_string(socksAuth.port()));
    CliProcess a(dir.path(), "a", args);
    auto balloon = a.waitFor("balloon", {{"title", "连接失败"}});
    ASSERT_TRUE(balloon) << a.output();
    EXPECT_EQ((*balloon)["text"], "未能连接至服务器，请检查网络设置！");
    ASSERT_TRUE(a.waitFor("logged-out")) << a.output();
    EXPECT_EQ(a.count("connected"), 0u);
}

TEST_F(SessionE2E, AServerThatNeverSendsTheChallengeGivesNoAnswerAfterTwentySeconds) {
    // Accepts and then says nothing at all.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves port 0, so the kernel picks one and getsockname reads it back.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listener, 4);
    CliProcess client(dir.path(), "silent", loginArgs(ntohs(a.sin_port), "10002"));
    ASSERT_TRUE(client.waitFor("connected")) << client.output();
    auto connectedAt = std::chrono::steady_clock::now();
    auto balloon = client.waitFor("balloon", {{"title", "登录失败"}}, 60s);
    ASSERT_TRUE(balloon) << client.output();
    EXPECT_EQ((*balloon)["text"], "服务器无响应！");
    // The bound is 19 rather than 20 seconds because connectedAt is taken after the test reads the
    // event, which makes the measured time somewhat shorter than the client's real wait.
    EXPECT_GE(std::chrono::steady_clock::now() - connectedAt, 19s);
    ASSERT_TRUE(client.waitFor("logged-out"));
    close(listener);
}
