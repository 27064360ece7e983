/*
 * Tests how the client opens its TCP server link: directly, through SOCKS4, SOCKS4A and SOCKS5,
 * and through an HTTP CONNECT tunnel. They also cover how proxy URLs are parsed. Real proxy
 * daemons are used when they can be started, and the tests are skipped otherwise. Scripted
 * loopback servers pin down the exact request bytes, how far the answer is read, and time-outs.
 * Each successful connection is checked with expectEchoes, which sends bytes through an echo
 * server and expects them back with no leftover proxy bytes in front.
 */
#include "client/core/proxy_connect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/proxy_daemons.h"
#include "tests/support/loopback_server.h"
#include "tests/support/ports.h"
#include "tests/support/files.h"

using namespace orvane;
using namespace std::chrono_literals;
using testsupport::ProxyDaemon;

namespace {

// A loopback server that runs `serve` for each accepted connection on its own thread.
class LoopbackServer {
public:
    // Adapts the support server to a handler that takes only the descriptor. The stop flag is
    // ignored, and connections are served concurrently.
    explicit LoopbackServer(std::function<void(int)> serve)
        : server_([serve = std::move(serve)](int fd, const std::atomic<bool>&) { serve(fd); },
                  testsupport::LoopbackServer::Connections::Concurrent) {}
    int port() const { return server_.port(); }

private:
    testsupport::LoopbackServer server_;
};

// Echoes until the peer closes or an error occurs. MSG_NOSIGNAL turns a send to a closed peer into
// an error return rather than a SIGPIPE.
void echo(int fd) {
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
}

// Sends a probe through the connection and expects it back unchanged and with nothing in front.
void expectEchoes(int fd) {
    // A failed connect shows up here as a negative descriptor.
    ASSERT_GE(fd, 0);
    const std::string probe = "\xF0\xFE\x06\x00\x01\x00\x00\x00\x06\xF3\xFE";
    ASSERT_EQ(send(fd, probe.data(), probe.size(), MSG_NOSIGNAL), static_cast<ssize_t>(probe.size()));
    std::string got(probe.size(), '\0');
    std::size_t have = 0;
    // Reads until the full probe length arrives, because TCP may deliver it in pieces.
    while (have < got.size()) {
        ssize_t n = recv(fd, got.data() + have, got.size() - have, 0);
        ASSERT_GT(n, 0);
        have += static_cast<std::size_t>(n);
    }
    // Any proxy answer bytes the connector left unread would come back first and break this
    // equality.
    EXPECT_EQ(got, probe);
    close(fd);
}

int closedPort() {
    // A port nobody listens on: bound, then closed.
    return testsupport::freeTcpPort();
}

}  // namespace

TEST(ProxyConnect, ParsesTheCommandLineForms) {
    struct Case {
        const char* url;
        bool ok;
        ProxyKind kind;
        const char* host;
        int port;
        const char* user;
        const char* password;
    } cases[] = {
        {"socks4://10.0.0.1:1080", true, ProxyKind::Socks4, "10.0.0.1", 1080, "", ""},
        {"socks4a://proxy.lan:1081", true, ProxyKind::Socks4A, "proxy.lan", 1081, "", ""},
        {"socks5://127.0.0.1:9050", true, ProxyKind::Socks5, "127.0.0.1", 9050, "", ""},
        {"socks5://ann:se:cret@127.0.0.1:9050", true, ProxyKind::Socks5, "127.0.0.1", 9050, "ann", "se:cret"},
        {"http://127.0.0.1:808", true, ProxyKind::Http, "127.0.0.1", 808, "", ""},
        {"http://u:p@127.0.0.1:808", false, ProxyKind::None, "", 0, "", ""},
        {"ftp://127.0.0.1:21", false, ProxyKind::None, "", 0, "", ""},
        {"socks5://127.0.0.1", false, ProxyKind::None, "", 0, "", ""},
        {"socks5://127.0.0.1:0", false, ProxyKind::None, "", 0, "", ""},
        {"socks5://127.0.0.1:70000", false, ProxyKind::None, "", 0, "", ""},
        {"socks5://127.0.0.1:80x", false, ProxyKind::None, "", 0, "", ""},
    };
    // Host, port and credentials are compared only for URLs expected to parse.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ProxySettings p;
        ASSERT_EQ(ParseProxyUrl(c.url, p), c.ok);
        // Among the rejected forms: HTTP with credentials, unknown schemes, a missing port, port
        // 0, a port above 65535, and a port with trailing text. In a SOCKS5 password, only the
        // first colon separates user from password, so "se:cret" stays whole.
        if (!c.ok) continue;
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.password, c.password);
    }
}

TEST(ProxyConnect, DirectConnectReachesTheServerAndFailsFastOnAClosedPort) {
    LoopbackServer server(echo);
    expectEchoes(ConnectDirect("127.0.0.1", server.port(), 5s).fd);
    // A refused connect must return promptly and carry an error text.
    auto refused = ConnectDirect("127.0.0.1", closedPort(), 5s);
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error.empty());
}

TEST(ProxyConnect, ThroughDanteWithoutPassword) {
    testsupport::TempDir dir;
    ProxyDaemon dante(ProxyDaemon::Kind::Socks, dir.path());
    // The test is skipped when the dante daemon cannot be started here, and the daemon's reason is
    // reported.
    if (!dante.started()) GTEST_SKIP() << dante.why();
    LoopbackServer server(echo);
    for (ProxyKind kind : {ProxyKind::Socks4, ProxyKind::Socks4A, ProxyKind::Socks5}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ProxySettings proxy{kind, "127.0.0.1", dante.port(), "", ""};
        // ConnectServerLink and ConnectOnce must both deliver a clean tunnel for each SOCKS
        // version.
        expectEchoes(ConnectServerLink(proxy, "127.0.0.1", server.port()).fd);
        // A name the client resolves (SOCKS4) or the proxy resolves (SOCKS5); dante has no SOCKS4A
        // names, the scripted test below covers those.
        if (kind != ProxyKind::Socks4A) expectEchoes(ConnectOnce(proxy, "localhost", server.port(), 10s).fd);
    }
}

TEST(ProxyConnect, Socks4aSendsTheHostNameForTheProxyToResolve) {
    std::string request;
    LoopbackServer proxy([&](int fd) {
        char ch;
        int zeros = 0;
        // The 8-byte header may contain zero bytes, so only zeros after it are counted. The first
        // ends the empty user id and the second ends the host name.
        while (zeros < 2 && recv(fd, &ch, 1, 0) == 1) {
            request.push_back(ch);
            if (ch == 0 && request.size() > 8) ++zeros;
        }
        const char granted[8] = {0, 90, 0, 0, 0, 0, 0, 0};
        send(fd, granted, sizeof granted, MSG_NOSIGNAL);
        echo(fd);
    });
    ProxySettings settings{ProxyKind::Socks4A, "127.0.0.1", proxy.port(), "", ""};
    expectEchoes(ConnectOnce(settings, "im.example", 7785, 10s).fd);
    EXPECT_EQ(request, std::string("\x04\x01\x1E\x69\0\0\0\x01\0im.example\0", 20));
}

TEST(ProxyConnect, DanteRefusingTheTargetIsAFailure) {
    testsupport::TempDir dir;
    ProxyDaemon dante(ProxyDaemon::Kind::Socks, dir.path());
    if (!dante.started()) GTEST_SKIP() << dante.why();
    for (ProxyKind kind : {ProxyKind::Socks4, ProxyKind::Socks5}) {
        ProxySettings proxy{kind, "127.0.0.1", dante.port(), "", ""};
        auto out = ConnectOnce(proxy, "127.0.0.1", closedPort(), 10s);
        EXPECT_FALSE(out.ok());
        // A SOCKS refusal must be reported with an error that contains "refused".
        EXPECT_NE(out.error.find("refused"), std::string::npos) << out.error;
    }
}

TEST(ProxyConnect, ThroughDanteWithUserNameAndPassword) {
    testsupport::TempDir dir;
    ProxyDaemon dante(ProxyDaemon::Kind::SocksWithPassword, dir.path());
    if (!dante.started()) GTEST_SKIP() << dante.why();
    LoopbackServer server(echo);
    ProxySettings proxy{ProxyKind::Socks5, "127.0.0.1", dante.port(), testsupport::kProxyUser,
                        testsupport::kProxyPassword};
    expectEchoes(ConnectServerLink(proxy, "127.0.0.1", server.port()).fd);

    // Both a wrong password and an empty user name must fail against the password-protected
    // daemon.
    proxy.password = "wrong";
    auto wrong = ConnectOnce(proxy, "127.0.0.1", server.port(), 10s);
    EXPECT_FALSE(wrong.ok());
    proxy.user.clear();
    auto none = ConnectOnce(proxy, "127.0.0.1", server.port(), 10s);
    EXPECT_FALSE(none.ok());
}

TEST(ProxyConnect, ThroughTinyproxyConnectTunnel) {
    testsupport::TempDir dir;
    ProxyDaemon tiny(ProxyDaemon::Kind::Http, dir.path());
    if (!tiny.started()) GTEST_SKIP() << tiny.why();
    LoopbackServer server(echo);
    ProxySettings proxy{ProxyKind::Http, "127.0.0.1", tiny.port(), "", ""};
    expectEchoes(ConnectServerLink(proxy, "127.0.0.1", server.port()).fd);
    // A target the proxy cannot reach must make the tunnel fail.
    EXPECT_FALSE(ConnectServerLink(proxy, "127.0.0.1", closedPort()).ok());
}

// An HTTP proxy stand-in with a scripted answer, to pin down how the answer is read.
TEST(ProxyConnect, HttpProxyAnswersAreReadToTheEmptyLineAndNoFurther) {
    struct Case {
        const char* answer;
        bool ok;
    } cases[] = {
        {"HTTP/1.0 200\r\n\r\n", true},
        {"HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", true},
        {"HTTP/1.0 200\n\n", true},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", false},
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", false},
        {"SSH-2.0-OpenSSH\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::string request;
        LoopbackServer proxy([&](int fd) {
            char ch;
            while (request.find("\r\n\r\n") == std::string::npos && recv(fd, &ch, 1, 0) == 1) request.push_back(ch);
            std::string answer = c.answer;
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            echo(fd);
        });
        ProxySettings settings{ProxyKind::Http, "127.0.0.1", proxy.port(), "", ""};
        // Only a 200 status opens the tunnel, even when the lines end with a bare "\n". A non-HTTP
        // answer fails.
        auto out = ConnectServerLink(settings, "192.0.2.7", 7785);
        EXPECT_EQ(out.ok(), c.ok) << out.error;
        // A clean echo afterwards shows the reader stopped exactly at the blank line.
        if (out.ok()) expectEchoes(out.fd);
        // The request is an HTTP/1.0 CONNECT with a matching Host header and no other lines.
        EXPECT_EQ(request, "CONNECT 192.0.2.7:7785 HTTP/1.0\r\nHost: 192.0.2.7:7785\r\n\r\n");
    }
}

TEST(ProxyConnect, AProxyThatNeverAnswersTimesOut) {
    std::atomic<bool> release{false};
    // Holds the connection without ever answering until released.
    LoopbackServer silent([&](int) {
        while (!release) std::this_thread::sleep_for(10ms);
    });
    ProxySettings settings{ProxyKind::Socks5, "127.0.0.1", silent.port(), "", ""};
    auto start = std::chrono::steady_clock::now();
    auto out = ConnectOnce(settings, "127.0.0.1", 7785, 300ms);
    EXPECT_FALSE(out.ok());
    // The 300 ms limit must end the attempt well before the generous 5 s bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Lets the silent handler return, so the server can shut down.
    release = true;
}
