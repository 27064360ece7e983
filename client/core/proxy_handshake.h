#pragma once
// The proxy handshakes of the server-link connect (SOCKS4 and SOCKS4A, SOCKS5 with or without user
// name and password, HTTP CONNECT) and the SOCKS5 UDP ASSOCIATE of the peer link's socket, over
// any byte stream, so that what a proxy answers is read by code that needs no socket. Each returns
// true when the tunnel (or relay) is open and nothing of the proxy's answer is left unread;
// otherwise `error` says why.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/core/proxy_connect.h"

namespace orvane {

class ProxyChannel {
public:
    virtual ~ProxyChannel() = default;
    virtual bool sendAll(std::string_view bytes) = 0;
    // Exactly `size` bytes, or false when the stream ended, failed or ran out of time.
    virtual bool recvExact(void* out, std::size_t size) = 0;
};

bool Socks4Handshake(ProxyChannel& channel, const ProxySettings& proxy, const std::string& host, int port,
                     std::string& error);
bool Socks5Handshake(ProxyChannel& channel, const ProxySettings& proxy, const std::string& host, int port,
                     std::string& error);
// The address a SOCKS5 proxy names in its reply: `type` 1 (IPv4, `address` its 4 bytes), 3 (a host
// name) or 4 (IPv6, 16 bytes); the port in host order.
struct Socks5Address {
    std::uint8_t type = 0;
    std::string address;
    std::uint16_t port = 0;
};

// UDP ASSOCIATE for a UDP socket bound at `localIp`:`localPort` (dotted IPv4): the greeting, the
// user name and password when `proxy.user` is set, the request, and the reply naming the address
// the proxy relays datagrams on (`relay`). The connection must stay open while the relay is used.
bool Socks5UdpAssociate(ProxyChannel& channel, const ProxySettings& proxy, const std::string& localIp, int localPort,
                        Socks5Address& relay, std::string& error);
bool HttpConnectHandshake(ProxyChannel& channel, const std::string& host, int port, std::string& error);

// The handshake `proxy.kind` asks for; true at once for ProxyKind::None.
bool ProxyHandshake(ProxyChannel& channel, const ProxySettings& proxy, const std::string& host, int port,
                    std::string& error);

}  // namespace orvane
