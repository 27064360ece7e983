/*
 * Keeps one running process per instance name. acquire takes an exclusive, non-blocking flock on
 * "<name>.lock" in the runtime folder; the process that gets it binds a Unix stream socket
 * "<name>.sock" and starts a listener thread, while a process that finds the lock taken sends the
 * bring-forward message to that socket and gets nullptr. The listener polls the listening socket
 * together with an eventfd. The destructor signals that eventfd, joins the thread, then removes
 * the socket and closes the lock, so the returned object must live as long as the process should
 * stay the instance.
 */
#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

// Returns false when the path and its terminating NUL do not fit in sun_path. A path exactly
// sizeof sun_path characters long is rejected, because there is no room left for the NUL.
bool fillAddress(sockaddr_un& addr, const std::filesystem::path& path) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    auto text = path.string();
    if (text.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Sends the request to the running instance; it may still be setting up its socket, so a refused
// connection is tried again for a while.
void askToComeForward(const std::filesystem::path& socketPath) {
    sockaddr_un addr;
    if (!fillAddress(addr, socketPath)) return;
    // Tries again every 50 ms for up to 3 seconds, which is about 60 attempts. Each attempt opens
    // a fresh socket.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE. The message goes out
        // in one send; a short send is not retried.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            (void)!::send(fd, kBringForwardMessage.data(), kBringForwardMessage.size(), MSG_NOSIGNAL);
            ::close(fd);
            return;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

// An empty XDG_RUNTIME_DIR counts as unset. The mkdir result is ignored, so a folder that already
// exists is used as it is.
std::filesystem::path SingleInstance::runtimeFolder() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
    auto dir = std::filesystem::path("/tmp") / ("orvane-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string SingleInstance::nameFor(const std::filesystem::path& settingsFile) {
    std::error_code ec;
    // The same store reached through different relative paths gives the same name. If
    // canonicalising fails, the path is hashed as given.
    auto absolute = std::filesystem::weakly_canonical(settingsFile, ec);
    std::string text = (ec ? settingsFile : absolute).string();
    // FNV-1a keeps the name short enough for a socket path.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // "orvane-" plus 16 hex digits is 23 characters and the NUL, which fits in 32.
    char name[32];
    std::snprintf(name, sizeof name, "orvane-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& name,
                                                        std::function<void()> onBringForward) {
    auto folder = runtimeFolder();
    auto lockPath = folder / (name + ".lock");
    auto socketPath = folder / (name + ".sock");
    // A socket path has a short length limit; a deep runtime folder falls back to a private one.
    if (socketPath.string().size() >= sizeof(sockaddr_un::sun_path)) {
        auto fallback = std::filesystem::path("/tmp") / ("orvane-" + std::to_string(::getuid()));
        ::mkdir(fallback.c_str(), 0700);
        socketPath = fallback / (name + ".sock");
    }

    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // If the lock file cannot be opened, the instance returned holds no lock and has no listener,
    // so every start runs.
    if (lockFd < 0) return std::unique_ptr<SingleInstance>(new SingleInstance);  // cannot tell: run
    // With LOCK_NB this fails at once while another process holds the lock. nullptr is returned
    // whether or not the request got through.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        askToComeForward(socketPath);
        return nullptr;
    }

    std::unique_ptr<SingleInstance> self(new SingleInstance);
    self->lockFd_ = lockFd;
    self->socketPath_ = socketPath;
    self->onBringForward_ = std::move(onBringForward);
    sockaddr_un addr;
    // From here on, any failure still returns an instance that holds the lock but has no listener.
    // Later starts then give up asking after their 3 seconds.
    if (!fillAddress(addr, socketPath)) return self;
    ::unlink(socketPath.c_str());  // left by a process that died; we hold the lock now
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return self;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return self;
    }
    self->listenFd_ = fd;
    self->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread keeps a raw pointer, which stays valid because the destructor joins the thread
    // before any member is destroyed.
    self->listener_ = std::thread([p = self.get()] { p->listen(); });
    return self;
}

void SingleInstance::listen() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the stop descriptor ends the loop, including an error.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // A short read time-out keeps a silent peer from holding the listener.
        timeval timeout{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[64];
        std::string message;
        ssize_t n;
        // Reads until at least the message's length has arrived, or end of stream, an error, or
        // the one-second time-out.
        while (message.size() < kBringForwardMessage.size() && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0)
            message.append(buffer, static_cast<std::size_t>(n));
        ::close(client);
        // A prefix test: the bytes must start with kBringForwardMessage, and extra bytes are
        // allowed. The callback runs on this listener thread.
        if (message.rfind(kBringForwardMessage, 0) == 0 && onBringForward_) onBringForward_();
    }
}

// The thread is stopped first so it never polls a closed descriptor. The lock is closed last:
// releasing it before the unlink could let a new start bind its socket, which this unlink would
// then remove.
SingleInstance::~SingleInstance() {
    if (listener_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        listener_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

}  // namespace platform
