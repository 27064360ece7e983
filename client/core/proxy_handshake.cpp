#include "client/core/proxy_handshake.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

namespace orvane {
namespace {

// Reads one line ending in a line feed (the feed and a carriage return before it are dropped).
// Reads byte by byte so that nothing behind the proxy's answer is taken from the tunnel.
bool recvLine(ProxyChannel& channel, std::string& line) {
    constexpr std::size_t kMaxLine = 4096;
    line.clear();
    for (;;) {
        char c;
        if (!channel.recvExact(&c, 1)) return false;
        if (c == '\n') break;
        if (line.size() >= kMaxLine) return false;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool parseIPv4(const std::string& text, in_addr& out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }

bool resolveIPv4(const std::string& host, in_addr& out) {
    if (parseIPv4(host, out)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return true;
}

}  // namespace

bool Socks4Handshake(ProxyChannel& channel, const ProxySettings& proxy, const std::string& host, int port,
                     std::string& error) {
    std::string request;
    request.push_back(4);
    request.push_back(1);  // CONNECT
    request.push_back(static_cast<char>(port >> 8));
    request.push_back(static_cast<char>(port & 0xFF));
    in_addr address{};
    bool sendName = false;
    if (parseIPv4(host, address)) {
    } else if (proxy.kind == ProxyKind::Socks4A) {
        sendName = true;  // 0.0.0.1 asks the proxy to resolve the name that follows the user id
        address.s_addr = htonl(1);
    } else if (!resolveIPv4(host, address)) {
        error = "cannot resolve " + host;
        return false;
    }
    request.append(reinterpret_cast<const char*>(&address.s_addr), 4);
    request.append(proxy.user);
    request.push_back('\0');
    if (sendName) {
        request.append(host);
        request.push_back('\0');
    }
    std::uint8_t reply[8];
    if (!channel.sendAll(request) || !channel.recvExact(reply, sizeof reply)) {
        error = "SOCKS4 proxy did not answer";
        return false;
    }
    if (reply[1] != 90) {
        error = "SOCKS4 proxy refused (" + std::to_string(reply[1]) + ")";
        return false;
    }
    return true;
}

namespace {

constexpr std::uint8_t kSocks5Connect = 1;
constexpr std::uint8_t kSocks5UdpAssociate = 3;

// The method choice, then the user name and password when a user name is set. The UDP association
// offers "no authentication" beside the password method; the proxy must still choose the password.
bool socks5Greet(ProxyChannel& channel, const ProxySettings& proxy, bool offerBoth, std::string& error) {
    bool withPassword = !proxy.user.empty();
    std::string greeting = withPassword && offerBoth ? std::string{5, 2, 0, 2}
                                                     : std::string{5, 1, static_cast<char>(withPassword ? 2 : 0)};
    std::uint8_t choice[2];
    if (!channel.sendAll(greeting) || !channel.recvExact(choice, 2) || choice[0] != 5) {
        error = "SOCKS5 proxy did not answer";
        return false;
    }
    if (choice[1] != (withPassword ? 2 : 0)) {
        error = "SOCKS5 proxy accepts no offered method";
        return false;
    }
    if (!withPassword) return true;
    if (proxy.user.size() > 255 || proxy.password.size() > 255) {
        error = "SOCKS5 user or password too long";
        return false;
    }
    std::string auth{1};
    auth.push_back(static_cast<char>(proxy.user.size()));
    auth += proxy.user;
    auth.push_back(static_cast<char>(proxy.password.size()));
    auth += proxy.password;
    std::uint8_t status[2];
    if (!channel.sendAll(auth) || !channel.recvExact(status, 2)) {
        error = "SOCKS5 proxy did not answer the authentication";
        return false;
    }
    if (status[1] != 0) {
        error = "SOCKS5 proxy refused the user name or password";
        return false;
    }
    return true;
}

// One request (CONNECT or UDP ASSOCIATE for host:port) and its reply, read to its end; `bound` is
// the address the reply names.
bool socks5Request(ProxyChannel& channel, std::uint8_t command, const std::string& host, int port,
                   Socks5Address& bound, std::string& error) {
    std::string request{5, static_cast<char>(command), 0};
    in_addr address{};
    if (parseIPv4(host, address)) {
        request.push_back(1);
        request.append(reinterpret_cast<const char*>(&address.s_addr), 4);
    } else {
        if (host.size() > 255) {
            error = "host name too long";
            return false;
        }
        request.push_back(3);
        request.push_back(static_cast<char>(host.size()));
        request += host;
    }
    request.push_back(static_cast<char>(port >> 8));
    request.push_back(static_cast<char>(port & 0xFF));
    std::uint8_t head[4];
    if (!channel.sendAll(request) || !channel.recvExact(head, 4) || head[0] != 5) {
        error = command == kSocks5Connect ? "SOCKS5 proxy did not answer the connect"
                                          : "SOCKS5 proxy did not answer the UDP association";
        return false;
    }
    if (head[1] != 0) {
        error = "SOCKS5 proxy refused (" + std::to_string(head[1]) + ")";
        return false;
    }
    std::size_t length = 0;
    if (head[3] == 1) length = 4;
    else if (head[3] == 4) length = 16;
    else if (head[3] == 3) {
        std::uint8_t len;
        if (!channel.recvExact(&len, 1)) {
            error = "SOCKS5 proxy answer cut short";
            return false;
        }
        length = len;
    } else {
        error = "SOCKS5 proxy sent an unknown address type";
        return false;
    }
    std::vector<std::uint8_t> rest(length + 2);
    if (!channel.recvExact(rest.data(), rest.size())) {
        error = "SOCKS5 proxy answer cut short";
        return false;
    }
    bound.type = head[3];
    bound.address.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
    bound.port = static_cast<std::uint16_t>(rest[length] << 8 | rest[length + 1]);
    return true;
}

}  // namespace

bool Socks5Handshake(ProxyChannel& channel, const ProxySettings& proxy, const std::string& host, int port,
                     std::string& error) {
    // The bound address of a CONNECT is read and thrown away so the tunnel starts clean.
    Socks5Address bound;
    return socks5Greet(channel, proxy, false, error) && socks5Request(channel, kSocks5Connect, host, port, bound, error);
}

bool Socks5UdpAssociate(ProxyChannel& channel, const ProxySettings& proxy, const std::string& localIp, int localPort,
                        Socks5Address& relay, std::string& error) {
    in_addr local{};
    if (!parseIPv4(localIp, local)) {
        error = "the UDP socket has no IPv4 address";
        return false;
    }
    return socks5Greet(channel, proxy, true, error) &&
           socks5Request(channel, kSocks5UdpAssociate, localIp, localPort, relay, error);
}

bool HttpConnectHandshake(ProxyChannel& channel, const std::string& host, int port, std::string& error) {
    // A well-formed request: the Host header belongs before the blank line that ends it, or its
    // bytes would pass through the tunnel ahead of the first frame.
    std::string target = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n\r\n";
    if (!channel.sendAll(request)) {
        error = "HTTP proxy closed the connection";
        return false;
    }
    std::string status;
    if (!recvLine(channel, status)) {
        error = "HTTP proxy did not answer";
        return false;
    }
    // The whole header block is consumed up to its empty line, however many lines it has.
    constexpr int kMaxHeaderLines = 100;
    std::string line = status;
    for (int i = 0; !line.empty(); ++i) {
        if (i == kMaxHeaderLines || !recvLine(channel, line)) {
            error = "HTTP proxy answer cut short";
            return false;
        }
    }
    // Proxies that answer a 1.0 request with 1.1 have opened the tunnel just the same.
    if (status.compare(0, 12, "HTTP/1.0 200") != 0 && status.compare(0, 12, "HTTP/1.1 200") != 0) {
        error = "HTTP proxy refused: " + status;
        return false;
    }
    return true;
}

bool ProxyHandshake(ProxyChannel& channel, const ProxySettings& proxy, const std::string& host, int port,
                    std::string& error) {
    switch (proxy.kind) {
    case ProxyKind::None: return true;
    case ProxyKind::Socks4:
    case ProxyKind::Socks4A: return Socks4Handshake(channel, proxy, host, port, error);
    case ProxyKind::Socks5: return Socks5Handshake(channel, proxy, host, port, error);
    case ProxyKind::Http: return HttpConnectHandshake(channel, host, port, error);
    }
    return false;
}

}  // namespace orvane
