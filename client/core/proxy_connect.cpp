/*
 * Opens a TCP connection to a server, either directly or through a SOCKS4, SOCKS4A, SOCKS5 or HTTP
 * proxy, with every step bounded by one deadline. Connecting, sending and receiving use
 * non-blocking sockets and poll. The proxy conversation runs through a channel object handed to
 * the shared handshake, and the socket is returned blocking once it succeeds. The file also parses
 * proxy URLs into settings.
 */
#include "client/core/proxy_connect.h"

#include "client/core/proxy_handshake.h"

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

// The result is clamped at 0, so a passed deadline makes poll return at once instead of waiting.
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
    // After a non-blocking connect, writability only means the attempt ended. SO_ERROR then gives
    // its actual result.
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
    // TCP_NODELAY is set so that small handshake and message frames are sent without delay.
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
    // Resolved addresses are tried in order until one connects or the deadline passes. error keeps
    // the last failure.
    for (addrinfo* ai = list; ai && fd < 0 && remainingMs(deadline) > 0; ai = ai->ai_next)
        fd = connectAddress(ai, deadline, error);
    freeaddrinfo(list);
    return fd;
}

bool sendAll(int fd, const void* data, std::size_t size, SteadyClock::time_point deadline) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer give an error return instead of a SIGPIPE.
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
        // A read of 0 means the peer closed before all bytes arrived.
        if (n == 0) return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, remainingMs(deadline)) <= 0) return false;
    }
    return true;
}

// The proxy conversation over the connected socket, every wait bounded by the one deadline.
class SocketChannel final : public ProxyChannel {
public:
    SocketChannel(int fd, SteadyClock::time_point deadline) : fd_(fd), deadline_(deadline) {}
    bool sendAll(std::string_view bytes) override { return orvane::sendAll(fd_, bytes, deadline_); }
    bool recvExact(void* out, std::size_t size) override { return orvane::recvExact(fd_, out, size, deadline_); }

private:
    int fd_;
    SteadyClock::time_point deadline_;
};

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
    // With a proxy, the TCP connection goes to the proxy, and the handshake then asks it for the
    // target.
    int fd = viaProxy ? connectHost(proxy.host, proxy.port, deadline, out.error)
                      : connectHost(targetHost, targetPort, deadline, out.error);
    if (fd < 0) return out;
    SocketChannel channel(fd, deadline);
    const bool ok = ProxyHandshake(channel, proxy, targetHost, targetPort, out.error);
    if (!ok) {
        close(fd);
        return out;
    }
    // A failed handshake closes the socket and keeps the handshake's error. On success, the error
    // text is cleared.
    setBlocking(fd, true);
    out.fd = fd;
    out.error.clear();
    return out;
}

// An HTTP proxy gets a single attempt with its own timeout. Every other kind is retried up to
// kSocksConnectAttempts times, stopping at the first success.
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
    // The last '@' is used, so a password may itself contain '@'. Credentials are accepted only
    // for SOCKS5, and the user name must not be empty.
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
    // Host and port are split at the last colon. The port must be one to five digits within 1 to
    // 65535.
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
