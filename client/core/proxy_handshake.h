#pragma once
// The proxy handshakes of the server-link connect (SOCKS4 and SOCKS4A, SOCKS5 with or without user
// name and password, HTTP CONNECT) over any byte stream, so that what a proxy answers is read by
// code that needs no socket. Each returns true when the tunnel is open and nothing of the proxy's
// answer is left unread; otherwise `error` says why.

#include <cstddef>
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
bool HttpConnectHandshake(ProxyChannel& channel, const std::string& host, int port, std::string& error);

// The handshake `proxy.kind` asks for; true at once for ProxyKind::None.
bool ProxyHandshake(ProxyChannel& channel, const ProxySettings& proxy, const std::string& host, int port,
                    std::string& error);

}  // namespace orvane
