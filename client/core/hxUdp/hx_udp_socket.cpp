/*
 * A UDP socket for peer traffic that runs either directly or through a SOCKS5 UDP association.
 * open binds to the configured port or the first free one in a range, and with a proxy it sets up
 * the association over a TCP control connection. setActive(true) then starts a thread that waits
 * on the socket and a stop eventfd and calls the receive callback, which reads with receive or
 * receiveMany. While a control connection exists, sending wraps each datagram in the relay header.
 * lock_ serialises use of the descriptors against their closing and guards the last source
 * address.
 */
#include "client/core/hxUdp/hx_udp_socket.h"

#include "client/core/proxy_handshake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace orvane {
namespace {

constexpr int kProxyTimeoutMs = 10000;
// Without a stop eventfd (none could be made) this bounds how long a stop waits for the receive
// thread; with one the thread sleeps until a datagram or the stop comes.
constexpr int kReceivePassMs = 200;

// Each retry after a signal waits the full time-out again. A hang-up or error counts as ready, so
// the following send or recv reports it.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int rc;
    do rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        if (!waitFor(fd, POLLOUT, kProxyTimeoutMs)) return false;
        // MSG_NOSIGNAL keeps a closed control connection from raising SIGPIPE; the failure shows
        // up as a failed send instead.
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool readExact(int fd, std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        if (!waitFor(fd, POLLIN, kProxyTimeoutMs)) return false;
        ssize_t r = ::recv(fd, data, n, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

int connectTcp(const sockaddr_in& to) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The non-blocking connect normally returns EINPROGRESS. Completion is learned by waiting for
    // writability and then reading SO_ERROR.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (!waitFor(fd, POLLOUT, kProxyTimeoutMs) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0 || error) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The proxy's control connection, read and written with the proxy time-out.
class ControlChannel final : public ProxyChannel {
public:
    explicit ControlChannel(int fd) : fd_(fd) {}
    bool sendAll(std::string_view bytes) override {
        return writeAll(fd_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    bool recvExact(void* out, std::size_t size) override {
        return readExact(fd_, static_cast<std::uint8_t*>(out), size);
    }

private:
    int fd_;
};

std::string ipText(const in_addr& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

// inet_pton accepts only dotted IPv4 text, so a host name fails here instead of being resolved.
bool ParseIpv4(const std::string& text, in_addr& out) { return ::inet_pton(AF_INET, text.c_str(), &out) == 1; }

ThxUDPSocket::~ThxUDPSocket() { setActive(false); }

void ThxUDPSocket::reportError(ErrorKind kind, int error) {
    if (onError_) onError_(*this, kind, error);
}

bool ThxUDPSocket::open() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // A file transfer's window of blocks in flight (up to 256 datagrams, about 600 KB of kernel
    // memory with their overhead) fits the queue; the default queue dropped the end of a burst.
    const int queueBytes = kReceiveQueueBytes;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    bool bound = false;
    // A configured port is tried on its own. With none, the ports from kFirstPort to kLastPort are
    // tried in turn and the first that binds is taken.
    if (port_ != 0) {
        local.sin_port = htons(static_cast<std::uint16_t>(port_));
        bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    } else {
        for (int p = kFirstPort; p <= kLastPort && !bound; ++p) {
            local.sin_port = htons(static_cast<std::uint16_t>(p));
            bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        }
    }
    socklen_t len = sizeof local;
    // getsockname gives the port actually bound. It is stored in port_, so a later open binds that
    // same port.
    if (!bound || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) < 0) {
        // errno is saved around close so that the caller, which reports it, sees the bind or
        // getsockname failure.
        int saved = errno;
        close();
        errno = saved;
        return false;
    }
    port_ = ntohs(local.sin_port);
    if (proxy_.useProxy && !associate()) {
        int saved = errno;
        close();
        // A failed association may leave errno at zero; ECONNREFUSED gives the reported error a
        // value.
        errno = saved ? saved : ECONNREFUSED;
        return false;
    }
    return true;
}

bool ThxUDPSocket::associate() {
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(static_cast<std::uint16_t>(proxy_.port));
    if (!ParseIpv4(proxy_.host, proxy.sin_addr)) return false;
    // A control connection that is still open is reused; only a missing one is connected anew.
    if (controlFd_ < 0) controlFd_ = connectTcp(proxy);
    if (controlFd_ < 0) return false;
    auto fail = [this] {
        ::close(controlFd_);
        controlFd_ = -1;
        return false;
    };

    // The association's greeting, request and reply are those of the server link's SOCKS5 connect.
    ProxySettings settings;
    settings.kind = ProxyKind::Socks5;
    settings.user = proxy_.user;
    // Surrounding spaces are trimmed from the user name, and a password is sent only with a
    // non-blank user.
    settings.user.erase(0, settings.user.find_first_not_of(' '));
    settings.user.erase(settings.user.find_last_not_of(' ') + 1);
    if (!settings.user.empty()) settings.password = proxy_.password;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
    ControlChannel channel(controlFd_);
    Socks5Address bound;
    std::string error;
    if (!Socks5UdpAssociate(channel, settings, ipText(local.sin_addr), ntohs(local.sin_port), bound, error))
        return fail();
    // IPv4 is the only kind this socket speaks.
    if (bound.type != 1 || bound.address.size() != 4) return fail();
    relay_ = sockaddr_in{};
    relay_.sin_family = AF_INET;
    std::memcpy(&relay_.sin_addr, bound.address.data(), 4);
    relay_.sin_port = htons(bound.port);
    // A proxy that answers "any address" relays on its own address.
    if (relay_.sin_addr.s_addr == htonl(INADDR_ANY)) relay_.sin_addr = proxy.sin_addr;
    return true;
}

void ThxUDPSocket::close() {
    // The descriptors are reset to -1 afterwards, so a second close does nothing.
    if (fd_ >= 0) ::close(fd_);
    if (controlFd_ >= 0) ::close(controlFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    fd_ = controlFd_ = stopFd_ = -1;
}

bool ThxUDPSocket::setActive(bool active) {
    // Asking for the current state does nothing and reports success.
    if (active == active_.load()) return true;
    if (active) {
        if (!open()) {
            reportError(OpenFailed, errno);
            return false;
        }
        // If no eventfd can be made, stopFd_ stays -1 and the receive thread falls back to timed
        // polls.
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        stopping_ = false;
        active_ = true;
        thread_ = std::thread([this] { receiveLoop(); });
        return true;
    }
    stopping_ = true;
    // Writing to the eventfd wakes the thread's poll at once, so join does not wait for a
    // time-out.
    if (stopFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(stopFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    // The socket is closed under lock_ after the thread has ended, so a send on another thread
    // either finishes first or finds fd_ at -1.
    std::lock_guard guard(lock_);
    close();
    active_ = false;
    return true;
}

void ThxUDPSocket::receiveLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // poll ignores a negative descriptor, so without an eventfd only the socket is watched, in
        // passes of kReceivePassMs.
        int rc = ::poll(fds, 2, stopFd_ >= 0 ? -1 : kReceivePassMs);
        // A stop request wins over pending datagrams, which are left unread.
        if (stopping_ || (rc > 0 && fds[1].revents)) break;
        if (rc <= 0 || !(fds[0].revents & POLLIN)) continue;
        try {
            if (onReceive_) onReceive_(*this);
        } catch (...) {
            // A failed pass must not end the receive thread.
        }
    }
}

bool ThxUDPSocket::send(const void* data, std::size_t length, int port, const std::string& ip) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // An address that is not dotted IPv4, or a port outside 1 to 65535, fails without any error
    // report.
    if (!ParseIpv4(ip, to.sin_addr) || port <= 0 || port > 65535) return false;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    std::lock_guard guard(lock_);
    if (fd_ < 0) return false;
    ssize_t sent;
    if (controlFd_ >= 0) {
        std::vector<std::uint8_t> wrapped(kRelayHeader + length);
        // Relay header: three zero bytes, then address type 1 (IPv4), the destination address, and
        // the port in network order. The wrapped datagram goes to the relay, not to the peer.
        wrapped[3] = 1;
        std::memcpy(wrapped.data() + 4, &to.sin_addr, 4);
        std::memcpy(wrapped.data() + 8, &to.sin_port, 2);
        std::memcpy(wrapped.data() + kRelayHeader, data, length);
        sent = ::sendto(fd_, wrapped.data(), wrapped.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&relay_),
                        sizeof relay_);
    } else {
        sent = ::sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    if (sent >= 0) return true;
    // The socket is non-blocking, so a full send queue drops the datagram without a report; other
    // errors go to the error callback.
    if (errno != EAGAIN && errno != EWOULDBLOCK) reportError(SendFailed, errno);
    return false;
}

bool ThxUDPSocket::sendMany(std::span<const std::vector<std::uint8_t>> datagrams, int port, const std::string& ip) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (!ParseIpv4(ip, to.sin_addr) || port <= 0 || port > 65535) return false;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    // Through the proxy, each datagram is wrapped and sent on its own. The loop goes on after a
    // failure and returns whether all were sent.
    if (controlFd_ >= 0) {
        bool all = true;
        for (const auto& d : datagrams) all = send(d.data(), d.size(), port, ip) && all;
        return all;
    }
    std::array<mmsghdr, kBatch> headers{};
    std::array<iovec, kBatch> vectors{};
    std::lock_guard guard(lock_);
    if (fd_ < 0) return false;
    for (std::size_t first = 0; first < datagrams.size();) {
        const std::size_t n = std::min(kBatch, datagrams.size() - first);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& d = datagrams[first + i];
            vectors[i] = {const_cast<std::uint8_t*>(d.data()), d.size()};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &to;
            headers[i].msg_hdr.msg_namelen = sizeof to;
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        // sendmmsg may take only part of a batch, and the next pass starts after the last datagram
        // it took: if a batch starts at 0 and 10 are taken, the next batch starts at 10.
        const int sent = ::sendmmsg(fd_, headers.data(), static_cast<unsigned>(n), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) reportError(SendFailed, errno);
            return false;
        }
        first += static_cast<std::size_t>(sent == 0 ? 1 : sent);  // the datagram that would not go is dropped
    }
    return true;
}

std::size_t ThxUDPSocket::receiveMany(std::uint8_t* buffers, std::size_t count, std::size_t* lengths, std::string* ips,
                                      int* ports) {
    // buffers is one block of count * kBufferSize bytes; datagram i lands at offset i *
    // kBufferSize.
    count = std::min(count, kBatch);
    // Reading stops at the first receive that returns false, an empty queue included, so the
    // result counts only accepted datagrams.
    if (controlFd_ >= 0) {
        // Through the proxy each datagram's relay header is checked on its own.
        std::size_t n = 0;
        while (n < count && receive(buffers + n * kBufferSize, kBufferSize, lengths[n], ips[n], ports[n])) ++n;
        return n;
    }
    // The socket is closed only after the receive thread ended, so the read needs no lock.
    std::array<mmsghdr, kBatch> headers{};
    std::array<iovec, kBatch> vectors{};
    std::array<sockaddr_in, kBatch> from{};
    for (std::size_t i = 0; i < count; ++i) {
        vectors[i] = {buffers + i * kBufferSize, kBufferSize};
        headers[i].msg_hdr.msg_name = &from[i];
        headers[i].msg_hdr.msg_namelen = sizeof from[i];
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    int got;
    // MSG_DONTWAIT makes an empty queue return at once with EAGAIN, which is not reported as an
    // error.
    do got = ::recvmmsg(fd_, headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) reportError(ReceiveFailed, errno);
        return 0;
    }
    for (int i = 0; i < got; ++i) {
        lengths[i] = headers[i].msg_len;
        ips[i] = ipText(from[i].sin_addr);
        ports[i] = ntohs(from[i].sin_port);
    }
    std::lock_guard guard(lock_);
    lastSource_ = {ips[got - 1], ports[got - 1]};
    return static_cast<std::size_t>(got);
}

bool ThxUDPSocket::receive(void* buffer, std::size_t size, std::size_t& length, std::string& ip, int& port) {
    // The lock is held for the whole read, so a stop cannot close the socket in the middle of the
    // call.
    std::lock_guard guard(lock_);
    if (fd_ < 0) return false;
    const bool relayed = controlFd_ >= 0;
    // The relay buffer has room for the header plus size bytes, so any payload it yields fits the
    // caller's buffer.
    std::vector<std::uint8_t> wrapped(relayed ? size + kRelayHeader : 0);
    // The loop ends on the first accepted datagram, or when the non-blocking socket has nothing
    // left; rejected datagrams are skipped.
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t got = relayed ? ::recvfrom(fd_, wrapped.data(), wrapped.size(), 0, reinterpret_cast<sockaddr*>(&from), &len)
                              : ::recvfrom(fd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) reportError(ReceiveFailed, errno);
            return false;
        }
        if (!relayed) {
            length = static_cast<std::size_t>(got);
            ip = ipText(from.sin_addr);
            port = ntohs(from.sin_port);
            lastSource_ = {ip, port};
            return true;
        }
        // Only the relay speaks for the proxy; anything else on the port could name any source.
        if (from.sin_addr.s_addr != relay_.sin_addr.s_addr || from.sin_port != relay_.sin_port) continue;
        auto relayed = ParseRelayHeader(std::span<const std::uint8_t>(wrapped.data(), static_cast<std::size_t>(got)));
        if (!relayed) continue;
        length = relayed->payload.size();
        std::memcpy(buffer, relayed->payload.data(), length);
        ip = ipText(relayed->source);
        port = relayed->port;
        lastSource_ = {ip, port};
        return true;
    }
}

std::optional<RelayedDatagram> ParseRelayHeader(std::span<const std::uint8_t> datagram) {
    constexpr std::size_t kHeader = ThxUDPSocket::kRelayHeader;
    // Anything shorter than the header is refused. Byte 2 must be zero, so fragmented relay
    // datagrams are rejected, and byte 3 must be 1, the IPv4 address type.
    if (datagram.size() < kHeader || datagram[0] != 0 || datagram[1] != 0 || datagram[2] != 0 || datagram[3] != 1)
        return std::nullopt;
    RelayedDatagram out;
    std::memcpy(&out.source, datagram.data() + 4, 4);
    std::uint16_t port;
    // Copying the port out avoids an unaligned 16-bit read from the datagram.
    std::memcpy(&port, datagram.data() + 8, 2);
    out.port = ntohs(port);
    // payload points into the caller's datagram and stays valid only as long as that buffer does.
    out.payload = datagram.subspan(kHeader);
    return out;
}

TPeerInfo ThxUDPSocket::lastSource() const {
    std::lock_guard guard(lock_);
    // Returns a copy taken under lock_, because the receive paths update it on the receive thread.
    return lastSource_;
}

}  // namespace orvane
