/*
 * Owns the socket of the server link. It frames and sends payloads under sendLock_, reads exact
 * byte counts for the reader thread without that lock, and can shut the socket down from any
 * thread. fd_ and connected_ are shared by senders, the reader and whoever stops the link.
 * disconnect() only shuts the socket down so that a blocked recv returns; close() then frees the
 * descriptor. A failed send posts a link-lost event, while a failed read only clears connected_.
 */
#include "client/core/server_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "protocol/frame.h"

namespace orvane {

ServerLink::~ServerLink() { close(); }

// Swapped under the send lock so no send writes to a descriptor being closed; attaching the same
// descriptor again does not close it.
void ServerLink::attach(int fd) {
    std::lock_guard lock(sendLock_);
    int old = fd_.exchange(fd);
    if (old >= 0 && old != fd) ::close(old);
    connected_ = fd >= 0;
}

bool ServerLink::send(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return false;
    // The frame is built outside the lock; small frames on the stack, large ones on the heap.
    std::uint8_t local[kFrameBufferSize];
    std::vector<std::uint8_t> large;
    std::uint8_t* frame = local;
    // Payloads whose frame would exceed the stack buffer get a heap buffer of exactly the frame
    // size.
    if (payload.size() + kFrameOverhead > sizeof local) {
        large.resize(payload.size() + kFrameOverhead);
        frame = large.data();
    }
    std::memcpy(frame, payload.data(), payload.size());
    // The payload sits at the start of the buffer, and BuildFrame returns the number of bytes to
    // send.
    std::size_t size = BuildFrame(frame, payload.size());

    bool failed = false;
    {
        std::lock_guard lock(sendLock_);
        int fd = fd_.load();
        // Checked under the lock, so close() cannot free the descriptor in the middle of this
        // write loop.
        if (fd < 0 || !connected_) return false;
        std::size_t written = 0;
        while (written < size) {
            // MSG_NOSIGNAL makes a peer that has closed yield EPIPE instead of a SIGPIPE that
            // would end the process.
            ssize_t n = ::send(fd, frame + written, size - written, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
    }
    // Posted after the lock is released; a failed send does not clear connected_ itself.
    if (failed) events_.postLinkLost();
    return !failed;
}

bool ServerLink::sendCommand(std::uint8_t code, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> payload(data.size() + 1);
    payload[0] = code;
    if (!data.empty()) std::memcpy(payload.data() + 1, data.data(), data.size());
    return send(payload);
}

bool ServerLink::readExact(std::uint8_t* buffer, std::size_t n) {
    int fd = fd_.load();
    if (fd < 0) return false;
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, buffer + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // End of stream or a broken connection: the link is down from now on.
        connected_ = false;
        return false;
    }
    return true;
}

void ServerLink::disconnect() {
    connected_ = false;
    int fd = fd_.load();
    // shutdown rather than close: a recv blocked in the reader returns at once, while the
    // descriptor number stays valid until close().
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ServerLink::close() {
    disconnect();
    std::lock_guard lock(sendLock_);
    // The lock waits for a send in progress before the descriptor is released.
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

std::string ServerLink::localAddress() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = fd_.load();
    // Empty when there is no socket, when getsockname fails, or when the socket is not IPv4.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

int ServerLink::localPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = fd_.load();
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
        return 0;
    return ntohs(addr.sin_port);
}

}  // namespace orvane
