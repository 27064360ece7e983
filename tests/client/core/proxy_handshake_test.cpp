/*
 * Checks the proxy handshakes in isolation through ScriptedProxy, a ProxyChannel that records what
 * is sent and hands out a fixed answer. ProxyHandshake opens a TCP tunnel for SOCKS4, SOCKS5 and
 * HTTP, and Socks5UdpAssociate opens a SOCKS5 UDP relay. For each scripted answer the tests check
 * that a whole answer succeeds, that the handshake reads exactly to its end, and that every
 * truncation fails with an error text. The UDP association tests also check the request bytes sent
 * and how refusals and unknown replies are handled.
 */
#include "client/core/proxy_handshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace orvane;

namespace {

// A proxy that answers with `answer` and then closes.
class ScriptedProxy final : public ProxyChannel {
public:
    explicit ScriptedProxy(std::string answer) : answer_(std::move(answer)) {}
    // Accepts every write and appends it to `sent`, so tests can inspect the full request.
    bool sendAll(std::string_view bytes) override {
        sent += bytes;
        return true;
    }
    // Hands out the answer in order and refuses any read longer than what remains, the way a
    // closed connection would.
    bool recvExact(void* out, std::size_t size) override {
        if (size > answer_.size() - read) return false;
        std::memcpy(out, answer_.data() + read, size);
        read += size;
        return true;
    }
    std::string sent;
    // The count of answer bytes consumed, which shows how far the handshake read.
    std::size_t read = 0;

private:
    std::string answer_;
};

struct Case {
    const char* name;
    ProxyKind kind;
    const char* user;
    const char* host;
    std::string answer;  // a whole answer that opens the tunnel
};

// Each answer opens the tunnel. The SOCKS5 replies name their bound address either as IPv4 or as a
// 3-byte name, so the reader must take that length from the answer. The HTTP answer carries an
// extra header line before the blank line.
const Case kCases[] = {
    {"SOCKS4", ProxyKind::Socks4, "", "192.0.2.7", std::string("\0\x5a\x1f\x40\xc0\x00\x02\x07", 8)},
    {"SOCKS5, IPv4 bound address", ProxyKind::Socks5, "", "192.0.2.7",
     std::string("\x05\x00\x05\x00\x00\x01\x0a\x00\x00\x01\x1f\x40", 12)},
    {"SOCKS5 with password, name bound address", ProxyKind::Socks5, "ops", "im.example.test",
     std::string("\x05\x02\x01\x00\x05\x00\x00\x03\x03pxy\x1f\x40", 14)},
    {"HTTP", ProxyKind::Http, "", "im.example.test", "HTTP/1.1 200 Connection established\r\nVia: p\r\n\r\n"},
};

}  // namespace

TEST(ProxyHandshake, WholeAnswerOpensTheTunnelAndIsReadToItsEnd) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Extra bytes follow the answer, so reading even one byte too many would show up in
        // `read`.
        ScriptedProxy proxy(c.answer + "FRAME");
        std::string error;
        EXPECT_TRUE(ProxyHandshake(proxy, ProxySettings{c.kind, "127.0.0.1", 1080, c.user, "pw"}, c.host, 8000, error))
            << error;
        EXPECT_EQ(proxy.read, c.answer.size()) << "the first frame behind the answer must stay in the tunnel";
    }
}

// An answer cut anywhere fails with a reason, whatever part of it was cut.
TEST(ProxyHandshake, AnswerCutShortFailsWithAReason) {
    for (const auto& c : kCases) {
        for (std::size_t cut = 0; cut < c.answer.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            // Every prefix shorter than the whole answer is tried, from empty up to one byte
            // short.
            ScriptedProxy proxy(c.answer.substr(0, cut));
            std::string error;
            EXPECT_FALSE(ProxyHandshake(proxy, ProxySettings{c.kind, "127.0.0.1", 1080, c.user, "pw"}, c.host, 8000, error));
            EXPECT_FALSE(error.empty());
        }
    }
}

namespace {

struct AssociateCase {
    const char* name;
    const char* user;
    std::string answer;  // a whole answer that opens the relay
    std::uint8_t type;
    std::string address;
    std::uint16_t port;
};

// The relay ports are taken from the answers' last two bytes: 0x9c41 is 40001, 0x0438 is 1080,
// 0x1f40 is 8000. An all-zero IPv4 relay address is returned as-is.
const AssociateCase kAssociateCases[] = {
    {"IPv4 relay", "", std::string("\x05\x00\x05\x00\x00\x01\xc0\x00\x02\x09\x9c\x41", 12), 1,
     std::string("\xc0\x00\x02\x09", 4), 40001},
    {"with password, relay on any address", "ops",
     std::string("\x05\x02\x01\x00\x05\x00\x00\x01\x00\x00\x00\x00\x04\x38", 14), 1, std::string(4, '\0'), 1080},
    {"relay named by host", "", std::string("\x05\x00\x05\x00\x00\x03\x03pxy\x1f\x40", 12), 3, "pxy", 8000},
};

}  // namespace

TEST(Socks5UdpAssociate, ReplyNamesTheRelayAndIsReadToItsEnd) {
    for (const auto& c : kAssociateCases) {
        SCOPED_TRACE(c.name);
        // Trailing data checks that the reply is read exactly to its end.
        ScriptedProxy proxy(c.answer + "DATA");
        std::string error;
        Socks5Address relay;
        ASSERT_TRUE(Socks5UdpAssociate(proxy, ProxySettings{ProxyKind::Socks5, "127.0.0.1", 1080, c.user, "pw"},
                                       "0.0.0.0", 6001, relay, error))
            << error;
        EXPECT_EQ(proxy.read, c.answer.size());
        EXPECT_EQ(relay.type, c.type);
        EXPECT_EQ(relay.address, c.address);
        EXPECT_EQ(relay.port, c.port);
        // The request asks to associate the socket's own address and port.
        EXPECT_EQ(proxy.sent.substr(proxy.sent.size() - 10), std::string("\x05\x03\x00\x01\0\0\0\0\x17\x71", 10));
        // With a user, the greeting offers two methods, none and password; without one it offers
        // only none.
        EXPECT_EQ(proxy.sent.substr(0, c.user[0] ? 4 : 3), c.user[0] ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3))
            << "the association offers no authentication beside the password";
    }
}

TEST(Socks5UdpAssociate, ReplyCutAtEveryByteFailsWithAReason) {
    for (const auto& c : kAssociateCases) {
        for (std::size_t cut = 0; cut < c.answer.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            ScriptedProxy proxy(c.answer.substr(0, cut));
            std::string error;
            Socks5Address relay;
            EXPECT_FALSE(Socks5UdpAssociate(proxy, ProxySettings{ProxyKind::Socks5, "127.0.0.1", 1080, c.user, "pw"},
                                            "0.0.0.0", 6001, relay, error));
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(Socks5UdpAssociate, RefusalsAndUnknownAnswersFail) {
    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"no acceptable method", std::string("\x05\xff", 2)},
        {"association refused", std::string("\x05\x00\x05\x07\x00\x01\0\0\0\0\0\0", 12)},
        {"unknown address type", std::string("\x05\x00\x05\x00\x00\x09\0\0\0\0\0\0", 12)},
        {"wrong version", std::string("\x05\x00\x04\x00\x00\x01\0\0\0\0\0\0", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(c.answer);
        std::string error;
        Socks5Address relay;
        // Each answer fails at a different step: no acceptable method (0xff), a nonzero reply
        // code, address type 9, and reply version 4.
        EXPECT_FALSE(Socks5UdpAssociate(proxy, ProxySettings{ProxyKind::Socks5, "127.0.0.1", 1080, "", ""}, "0.0.0.0",
                                        6001, relay, error));
        EXPECT_FALSE(error.empty());
    }
}
