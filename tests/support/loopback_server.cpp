/*
 * Serves tests from a loopback port that the kernel picks. One thread polls the listener together
 * with a self-pipe, accepts each connection and hands it to the handler, either inline or on a
 * worker thread of its own. The open sockets and the workers are shared under mutex_. The
 * destructor wakes the poll through the pipe, shuts the sockets down, then joins the accept thread
 * before the workers.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

LoopbackServer::LoopbackServer(Handler handler, Connections mode) : handler_(std::move(handler)), mode_(mode) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 from the value-initialisation, so bind takes a free port, and
    // getsockname below reads back which one.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0)
        throw std::runtime_error("loopback server cannot listen");
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    // The thread starts last, after listener_ and both pipe ends are set, because acceptLoop reads
    // them.
    thread_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    char byte = 1;
    [[maybe_unused]] auto wrote = write(wakeWrite_, &byte, 1);
    // Shutting the sockets down makes handlers blocked in recv see the end of the stream; in
    // OneAtATime mode the accept thread runs serve itself and only then gets back to the poll that
    // sees the wake byte.
    dropConnections();
    thread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // This runs after thread_ is joined, so no new worker can be appended while the list is
        // taken.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
}

void LoopbackServer::dropConnections() {
    std::lock_guard lock(mutex_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
}

void LoopbackServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        peerPort_ = ntohs(peer.sin_port);
        {
            std::lock_guard lock(mutex_);
            open_.insert(fd);
            // A connection accepted after the destructor's dropConnections has run is shut down
            // here, so its handler returns at once.
            if (stopping_) shutdown(fd, SHUT_RDWR);
        }
        ++connections_;
        if (mode_ == Connections::Concurrent) {
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        } else {
            serve(fd);
        }
    }
}

void LoopbackServer::serve(int fd) {
    handler_(fd, stopping_);
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    close(fd);
}

bool LoopbackServer::sendAll(int fd, const void* bytes, std::size_t size) {
    auto* p = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool LoopbackServer::readExact(int fd, void* bytes, std::size_t size) {
    auto* p = static_cast<char*>(bytes);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace testsupport
