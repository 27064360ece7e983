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
    bool sendAll(std::string_view bytes) override {
        sent += bytes;
        return true;
    }
    bool recvExact(void* out, std::size_t size) override {
        if (size > answer_.size() - read) return false;
        std::memcpy(out, answer_.data() + read, size);
        read += size;
        return true;
    }
    std::string sent;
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
            ScriptedProxy proxy(c.answer.substr(0, cut));
            std::string error;
            EXPECT_FALSE(ProxyHandshake(proxy, ProxySettings{c.kind, "127.0.0.1", 1080, c.user, "pw"}, c.host, 8000, error));
            EXPECT_FALSE(error.empty());
        }
    }
}
