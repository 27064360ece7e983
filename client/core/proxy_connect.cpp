#include "client/core/proxy_connect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

int remainingMs(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void setBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Connects a non-blocking socket to one address, waiting until the deadline.
int connectAddress(const addrinfo* ai, SteadyClock::time_point deadline, std::string& error) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    setBlocking(fd, false);
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = std::strerror(errno);
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int r;
        do r = poll(&p, 1, remainingMs(deadline));
        while (r < 0 && errno == EINTR);
        if (r <= 0) {
            error = r == 0 ? "connect timed out" : std::strerror(errno);
            close(fd);
            return -1;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            error = std::strerror(soError);
            close(fd);
            return -1;
        }
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int connectHost(const std::string& host, int port, SteadyClock::time_point deadline, std::string& error) {
    if (host.empty() || port <= 0 || port > 65535) {
        error = "no host or port";
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = list; ai && fd < 0 && remainingMs(deadline) > 0; ai = ai->ai_next)
        fd = connectAddress(ai, deadline, error);
    freeaddrinfo(list);
    return fd;
}

bool sendAll(int fd, const void* data, std::size_t size, SteadyClock::time_point deadline) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd pf{fd, POLLOUT, 0};
        if (poll(&pf, 1, remainingMs(deadline)) <= 0) return false;
    }
    return true;
}

bool sendAll(int fd, std::string_view bytes, SteadyClock::time_point deadline) {
    return sendAll(fd, bytes.data(), bytes.size(), deadline);
}

// Reads exactly `size` bytes before the deadline.
bool recvExact(int fd, void* out, std::size_t size, SteadyClock::time_point deadline) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, remainingMs(deadline)) <= 0) return false;
    }
    return true;
}

// Reads one line ending in a line feed (the feed and a carriage return before it are dropped).
// Reads byte by byte so that nothing behind the proxy's answer is taken from the tunnel.
bool recvLine(int fd, std::string& line, SteadyClock::time_point deadline) {
    constexpr std::size_t kMaxLine = 4096;
    line.clear();
    for (;;) {
        char c;
        if (!recvExact(fd, &c, 1, deadline)) return false;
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

bool socks4Handshake(int fd, const ProxySettings& proxy, const std::string& host, int port,
                     SteadyClock::time_point deadline, std::string& error) {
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
    if (!sendAll(fd, request, deadline) || !recvExact(fd, reply, sizeof reply, deadline)) {
        error = "SOCKS4 proxy did not answer";
        return false;
    }
    if (reply[1] != 90) {
        error = "SOCKS4 proxy refused (" + std::to_string(reply[1]) + ")";
        return false;
    }
    return true;
}

bool socks5Handshake(int fd, const ProxySettings& proxy, const std::string& host, int port,
                     SteadyClock::time_point deadline, std::string& error) {
    bool withPassword = !proxy.user.empty();
    std::string greeting{5, 1, static_cast<char>(withPassword ? 2 : 0)};
    std::uint8_t choice[2];
    if (!sendAll(fd, greeting, deadline) || !recvExact(fd, choice, 2, deadline) || choice[0] != 5) {
        error = "SOCKS5 proxy did not answer";
        return false;
    }
    if (choice[1] != (withPassword ? 2 : 0)) {
        error = "SOCKS5 proxy accepts no offered method";
        return false;
    }
    if (withPassword) {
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
        if (!sendAll(fd, auth, deadline) || !recvExact(fd, status, 2, deadline)) {
            error = "SOCKS5 proxy did not answer the authentication";
            return false;
        }
        if (status[1] != 0) {
            error = "SOCKS5 proxy refused the user name or password";
            return false;
        }
    }
    std::string request{5, 1, 0};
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
    if (!sendAll(fd, request, deadline) || !recvExact(fd, head, 4, deadline) || head[0] != 5) {
        error = "SOCKS5 proxy did not answer the connect";
        return false;
    }
    if (head[1] != 0) {
        error = "SOCKS5 proxy refused (" + std::to_string(head[1]) + ")";
        return false;
    }
    // The bound address that follows is read and thrown away so the tunnel starts clean.
    std::size_t rest = 0;
    if (head[3] == 1) rest = 4;
    else if (head[3] == 4) rest = 16;
    else if (head[3] == 3) {
        std::uint8_t len;
        if (!recvExact(fd, &len, 1, deadline)) return false;
        rest = len;
    } else {
        error = "SOCKS5 proxy sent an unknown address type";
        return false;
    }
    std::vector<std::uint8_t> skip(rest + 2);
    if (!recvExact(fd, skip.data(), skip.size(), deadline)) {
        error = "SOCKS5 proxy answer cut short";
        return false;
    }
    return true;
}

bool httpHandshake(int fd, const std::string& host, int port, SteadyClock::time_point deadline,
                   std::string& error) {
    // A well-formed request: the Host header belongs before the blank line that ends it, or its
    // bytes would pass through the tunnel ahead of the first frame.
    std::string target = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n\r\n";
    if (!sendAll(fd, request, deadline)) {
        error = "HTTP proxy closed the connection";
        return false;
    }
    std::string status;
    if (!recvLine(fd, status, deadline)) {
        error = "HTTP proxy did not answer";
        return false;
    }
    // The whole header block is consumed up to its empty line, however many lines it has.
    constexpr int kMaxHeaderLines = 100;
    std::string line = status;
    for (int i = 0; !line.empty(); ++i) {
        if (i == kMaxHeaderLines || !recvLine(fd, line, deadline)) {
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

}  // namespace

ConnectOutcome ConnectDirect(const std::string& host, int port, std::chrono::milliseconds timeout) {
    return ConnectOnce(ProxySettings{}, host, port, timeout);
}

ConnectOutcome ConnectOnce(const ProxySettings& proxy, const std::string& targetHost, int targetPort,
                           std::chrono::milliseconds timeout) {
    ConnectOutcome out;
    auto deadline = SteadyClock::now() + timeout;
    bool viaProxy = proxy.kind != ProxyKind::None;
    if (targetHost.empty() || targetPort <= 0 || targetPort > 65535) {
        out.error = "no server host or port";
        return out;
    }
    int fd = viaProxy ? connectHost(proxy.host, proxy.port, deadline, out.error)
                      : connectHost(targetHost, targetPort, deadline, out.error);
    if (fd < 0) return out;
    bool ok = true;
    switch (proxy.kind) {
    case ProxyKind::None: break;
    case ProxyKind::Socks4:
    case ProxyKind::Socks4A: ok = socks4Handshake(fd, proxy, targetHost, targetPort, deadline, out.error); break;
    case ProxyKind::Socks5: ok = socks5Handshake(fd, proxy, targetHost, targetPort, deadline, out.error); break;
    case ProxyKind::Http: ok = httpHandshake(fd, targetHost, targetPort, deadline, out.error); break;
    }
    if (!ok) {
        close(fd);
        return out;
    }
    setBlocking(fd, true);
    out.fd = fd;
    out.error.clear();
    return out;
}

ConnectOutcome ConnectServerLink(const ProxySettings& proxy, const std::string& targetHost, int targetPort) {
    if (proxy.kind == ProxyKind::Http) return ConnectOnce(proxy, targetHost, targetPort, kHttpProxyConnectTimeout);
    ConnectOutcome out;
    for (int attempt = 0; attempt < kSocksConnectAttempts && !out.ok(); ++attempt)
        out = ConnectOnce(proxy, targetHost, targetPort, kSocksConnectTimeout);
    return out;
}

bool ParseProxyUrl(const std::string& url, ProxySettings& out) {
    static const std::pair<std::string_view, ProxyKind> schemes[] = {
        {"socks4://", ProxyKind::Socks4}, {"socks4a://", ProxyKind::Socks4A},
        {"socks5://", ProxyKind::Socks5}, {"http://", ProxyKind::Http}};
    ProxySettings p;
    std::string rest;
    bool known = false;
    for (auto& [prefix, kind] : schemes)
        if (url.compare(0, prefix.size(), prefix) == 0) {
            p.kind = kind;
            rest = url.substr(prefix.size());
            known = true;
            break;
        }
    if (!known) return false;
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    auto at = rest.rfind('@');
    if (at != std::string::npos) {
        if (p.kind != ProxyKind::Socks5) return false;
        std::string credentials = rest.substr(0, at);
        rest = rest.substr(at + 1);
        auto colon = credentials.find(':');
        p.user = credentials.substr(0, colon);
        if (colon != std::string::npos) p.password = credentials.substr(colon + 1);
        if (p.user.empty()) return false;
    }
    auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    p.host = rest.substr(0, colon);
    std::string portText = rest.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    p.port = std::stoi(portText);
    if (p.port <= 0 || p.port > 65535) return false;
    out = p;
    return true;
}

}  // namespace orvane
