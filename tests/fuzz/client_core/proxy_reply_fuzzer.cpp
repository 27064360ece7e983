// What a proxy sends the client: the answers of the SOCKS4, SOCKS4A, SOCKS5 and HTTP CONNECT
// handshakes and of the SOCKS5 UDP ASSOCIATE, and datagrams from a SOCKS5 UDP relay. The first byte picks the case; the rest is
// the proxy's byte stream (or the datagram).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "client/core/hxUdp/hx_udp_socket.h"
#include "client/core/proxy_handshake.h"

using namespace orvane;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// The proxy's side of the conversation, from the fuzz input; what the client sends is counted.
class ScriptedProxy final : public ProxyChannel {
public:
    explicit ScriptedProxy(std::span<const std::uint8_t> answer) : answer_(answer) {}
    bool sendAll(std::string_view bytes) override {
        sent += bytes.size();
        return true;
    }
    bool recvExact(void* out, std::size_t size) override {
        if (size > answer_.size() - read) return false;
        std::memcpy(out, answer_.data() + read, size);
        read += size;
        return true;
    }
    std::size_t read = 0;
    std::size_t sent = 0;

private:
    std::span<const std::uint8_t> answer_;
};

struct Case {
    ProxyKind kind;
    const char* user;
    const char* host;
    bool udpAssociate = false;
};

constexpr Case kCases[] = {
    {ProxyKind::Socks4, "", "192.0.2.7"},
    {ProxyKind::Socks4A, "ops", "im.example.test"},
    {ProxyKind::Socks5, "", "192.0.2.7"},
    {ProxyKind::Socks5, "ops", "im.example.test"},
    {ProxyKind::Http, "", "im.example.test"},
    {ProxyKind::Socks5, "", "0.0.0.0", true},
    {ProxyKind::Socks5, "ops", "0.0.0.0", true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::size_t pick = data[0] % (std::size(kCases) + 1);
    if (pick == std::size(kCases)) {
        if (auto relayed = ParseRelayHeader(rest)) {
            require(relayed->payload.data() == rest.data() + ThxUDPSocket::kRelayHeader);
            require(relayed->payload.size() == rest.size() - ThxUDPSocket::kRelayHeader);
        }
        return 0;
    }
    const Case& c = kCases[pick];
    ProxySettings proxy;
    proxy.kind = c.kind;
    proxy.host = "127.0.0.1";
    proxy.user = c.user;
    proxy.password = c.user[0] ? "secret" : "";
    ScriptedProxy channel(rest);
    std::string error;
    Socks5Address relay;
    const bool ok = c.udpAssociate ? Socks5UdpAssociate(channel, proxy, c.host, 6000, relay, error)
                                   : ProxyHandshake(channel, proxy, c.host, 8000, error);
    require(ok == error.empty());
    require(channel.read <= rest.size());
    if (ok && c.udpAssociate) {
        require(relay.type == 1 || relay.type == 3 || relay.type == 4);
        require(relay.address.size() == (relay.type == 1 ? 4u : relay.type == 4 ? 16u : relay.address.size()));
        require(relay.address.size() <= 255);
    }
    if (ok && c.kind == ProxyKind::Http) {
        const std::string status(reinterpret_cast<const char*>(rest.data()), rest.size() < 12 ? rest.size() : 12);
        require(status == "HTTP/1.0 200" || status == "HTTP/1.1 200");
    }
    return 0;
}
