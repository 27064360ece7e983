#include "services/lumafon-server/message_server.h"

#include <asio.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "services/lumafon-server/frame_reader.h"

namespace lumafon::server {

using asio::ip::tcp;
using asio::ip::udp;
using namespace orvane;

namespace {

constexpr auto kCloseGrace = std::chrono::seconds(5);
constexpr auto kStopGrace = std::chrono::milliseconds(1500);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

class ClientSession : public Peer, public std::enable_shared_from_this<ClientSession> {
public:
    ClientSession(tcp::socket socket, MessageHub& hub, std::size_t maxQueued, const MessageServer::Log& log)
        : socket_(std::move(socket)), strand_(asio::make_strand(socket_.get_executor())), hub_(hub),
          maxQueued_(maxQueued), log_(log) {
        asio::error_code ec;
        auto remote = socket_.remote_endpoint(ec);
        name_ = ec ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port());
        // Not shared yet: the hub's lock is not needed.
        if (!ec) state.address = remote.address().to_string();
        socket_.set_option(tcp::no_delay(true), ec);
    }

    void start() {
        hub_.connected(shared_from_this());
        asio::dispatch(strand_, [self = shared_from_this()] { self->readSome(); });
    }

    void sendFrame(std::vector<std::uint8_t> frame) override { sendFrameThen(std::move(frame), {}); }

    void sendFrameThen(std::vector<std::uint8_t> frame, Written written) override {
        std::lock_guard lock(mu_);
        if (closing_) return reportLater({std::move(written)}, false);
        // Frames from the running feed go straight out; the rest wait behind the feed.
        const bool fromFeed = feed_ && feedThread_ == std::this_thread::get_id();
        if (!fromFeed && queuedBytes_ + frame.size() > maxQueued_) {
            reportLater({std::move(written)}, false);
            closeLocked("output queue full (the client does not read)", true);
            return;
        }
        queuedBytes_ += frame.size();
        (feed_ && !fromFeed ? held_ : queue_).push_back({std::move(frame), std::move(written)});
        startWritingLocked();
    }

    bool stream(Feed more) override {
        std::lock_guard lock(mu_);
        if (closing_) return true;
        feed_ = std::move(more);
        ++feedGeneration_;
        startWritingLocked();
        return true;
    }

    void close(const char* why) override {
        std::lock_guard lock(mu_);
        closeLocked(why, false);
    }

    std::string describe() const override { return name_; }

private:
    void startWritingLocked() {
        if (writing_) return;
        writing_ = true;
        asio::post(strand_, [self = shared_from_this()] { self->writeQueued(); });
    }

    void closeLocked(const char* why, bool drop) {
        if (closing_) return;
        closing_ = true;
        endFeedLocked();
        if (log_) log_(name_ + " closing: " + why);
        if (drop) dropQueueLocked();
        asio::post(strand_, [self = shared_from_this(), drop] {
            bool idle;
            {
                std::lock_guard lock(self->mu_);
                idle = !self->writing_;
            }
            if (drop || idle) return self->finish();
            // Let the queued frames go out, but not forever.
            self->closeTimer_ = std::make_unique<asio::steady_timer>(self->strand_, kCloseGrace);
            self->closeTimer_->async_wait([self](const asio::error_code&) { self->finish(); });
        });
    }

    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        Written written;
    };

    // Tells the senders of frames whether they were written, from the strand and outside mu_,
    // since they may take the hub's lock.
    void reportLater(std::vector<Written> written, bool ok) {
        std::erase_if(written, [](const Written& w) { return !w; });
        if (written.empty()) return;
        asio::post(strand_, [written = std::move(written), ok] {
            for (const auto& w : written) w(ok);
        });
    }

    // What the feed held back goes out after the feed's frames.
    void endFeedLocked() {
        feed_ = nullptr;
        for (auto& o : held_) queue_.push_back(std::move(o));
        held_.clear();
    }

    void dropQueueLocked() {
        std::vector<Written> lost;
        endFeedLocked();
        for (auto& o : queue_) lost.push_back(std::move(o.written));
        queue_.clear();
        queuedBytes_ = 0;
        reportLater(std::move(lost), false);
    }

    // Ends the socket; the pending read then fails and reports the disconnection once.
    void finish() {
        asio::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }

    // Reads whatever the client has sent and hands on every whole frame in it.
    void readSome() {
        auto space = buffer_.space();
        socket_.async_read_some(asio::buffer(space.data(), space.size()),
            asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                if (ec) return self->ended(ec);
                if (!self->takeFrames(n)) return;
                self->readSome();
            }));
    }

    // False when the connection is to be closed.
    bool takeFrames(std::size_t n) {
        switch (buffer_.take(n, [this](std::span<const std::uint8_t> frame) { hub_.handleFrame(shared_from_this(), frame); })) {
            case SessionStreamBuffer::Outcome::Continue: return true;
            case SessionStreamBuffer::Outcome::Oversize: ended(asio::error::message_size); return false;
            case SessionStreamBuffer::Outcome::Damaged: ended(asio::error::invalid_argument); return false;
        }
        return false;
    }

    // Asks the feed for more whenever everything queued has been written, until it is done.
    void refillFromFeed(std::unique_lock<std::mutex>& lock) {
        while (queue_.empty() && feed_ && !closing_) {
            Feed feed = feed_;
            const auto generation = feedGeneration_;
            feedThread_ = std::this_thread::get_id();
            lock.unlock();
            const bool more = feed();
            lock.lock();
            feedThread_ = {};
            if (!more && generation == feedGeneration_) endFeedLocked();
        }
    }

    void writeQueued() {
        std::vector<asio::const_buffer> buffers;
        {
            std::unique_lock lock(mu_);
            refillFromFeed(lock);
            if (queue_.empty()) {
                writing_ = false;
                if (closing_) asio::post(strand_, [self = shared_from_this()] { self->finish(); });
                return;
            }
            batch_.clear();
            while (!queue_.empty() && batch_.size() < 64) {
                batch_.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        for (const auto& b : batch_) buffers.emplace_back(asio::buffer(b.bytes));
        asio::async_write(socket_, buffers, asio::bind_executor(strand_,
            [self = shared_from_this()](const asio::error_code& ec, std::size_t written) {
                {
                    std::lock_guard lock(self->mu_);
                    self->queuedBytes_ -= std::min(self->queuedBytes_, written);
                    if (ec) {
                        self->writing_ = false;
                        self->closing_ = true;
                        self->dropQueueLocked();
                    }
                }
                std::vector<Written> done;
                for (auto& b : self->batch_) done.push_back(std::move(b.written));
                self->batch_.clear();
                self->reportLater(std::move(done), !ec);
                if (ec) return self->finish();
                self->writeQueued();
            }));
    }

    void ended(const asio::error_code& ec) {
        if (reported_) return;
        reported_ = true;
        if (log_) {
            std::string why = ec == asio::error::eof ? "closed by the client"
                              : ec == asio::error::message_size ? "oversize frame"
                              : ec == asio::error::invalid_argument ? "garbage on the link"
                                                                    : ec.message();
            log_(name_ + " disconnected: " + why);
        }
        // The user is offline before the socket closes, so a client that waits for the close
        // knows that anything sent to him afterwards is kept for his next login.
        hub_.disconnected(shared_from_this());
        finish();
        if (closeTimer_) closeTimer_->cancel();
    }

    tcp::socket socket_;
    asio::strand<asio::any_io_executor> strand_;
    MessageHub& hub_;
    const std::size_t maxQueued_;
    const MessageServer::Log& log_;
    std::string name_;

    // Reading (strand only).
    SessionStreamBuffer buffer_;
    bool reported_ = false;
    std::unique_ptr<asio::steady_timer> closeTimer_;

    // Writing: the queue is shared with senders on other threads; the batch in flight is the strand's.
    std::mutex mu_;
    std::deque<Outgoing> queue_;
    // A feed's frames go to queue_ and everything else to held_ until the feed is done; the feed
    // runs on the strand with mu_ released, from feedThread_.
    std::deque<Outgoing> held_;
    Feed feed_;
    std::uint64_t feedGeneration_ = 0;
    std::thread::id feedThread_;
    std::vector<Outgoing> batch_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;
};

}  // namespace

struct MessageServer::Impl {
    Impl(MessageHub& h, ServerOptions o, Log l)
        : hub(h), options(std::move(o)), log(std::move(l)), acceptor(io), udpSocket(io), sweepTimer(io), acceptTimer(io) {
        openSpare();
    }
    ~Impl() {
        if (spareFd >= 0) ::close(spareFd);
    }

    // Held in reserve for the moment every other descriptor is taken (see acceptFailed).
    void openSpare() {
        if (spareFd < 0) spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    void bind() {
        auto address = asio::ip::make_address(options.bindAddress);
        // With port 0 the TCP port is chosen first and the UDP port must get the same number.
        for (int attempt = 0;; ++attempt) {
            tcp::endpoint tcpEnd(address, options.port);
            acceptor.open(tcpEnd.protocol());
            acceptor.set_option(tcp::acceptor::reuse_address(true));
            acceptor.bind(tcpEnd);
            acceptor.listen(asio::socket_base::max_listen_connections);
            acceptor.native_non_blocking(true);
            boundPort = acceptor.local_endpoint().port();
            asio::error_code ec;
            udpSocket.open(udp::v4(), ec);
            if (!ec) udpSocket.bind(udp::endpoint(address, boundPort), ec);
            if (!ec) return;
            acceptor.close();
            udpSocket.close();
            if (options.port != 0 || attempt >= 50) throw std::system_error(ec, "cannot bind the UDP port");
        }
    }

    void accept() {
        acceptor.async_accept(asio::make_strand(io), [this](const asio::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || stopped) return;
            if (ec) return acceptFailed(ec);
            if (acceptTrouble) {
                acceptTrouble = false;
                if (log) log("accepting connections again");
            }
            {
                if (log) {
                    asio::error_code rec;
                    auto remote = socket.remote_endpoint(rec);
                    if (!rec) log(remote.address().to_string() + ":" + std::to_string(remote.port()) + " connected");
                }
                std::make_shared<ClientSession>(std::move(socket), hub, options.maxQueuedBytes, log)->start();
            }
            accept();
        });
    }

    // Out of descriptors the waiting connection keeps the acceptor ready, and accepting again at
    // once would spin. The spare descriptor is given up to take that connection and close it (the
    // client learns at once instead of waiting), and accepting pauses briefly.
    void acceptFailed(const asio::error_code& ec) {
        const bool outOfDescriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                                      ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
        if (outOfDescriptors && spareFd >= 0) {
            ::close(spareFd);
            spareFd = -1;
            int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) ::close(fd);
            openSpare();
        }
        if (!acceptTrouble && log) log("cannot accept connections: " + ec.message() + "; refusing them for now");
        acceptTrouble = true;
        acceptTimer.expires_after(kAcceptPause);
        acceptTimer.async_wait([this](const asio::error_code& e) {
            if (!e && !stopped) accept();
        });
    }

    void receiveDatagram() {
        udpSocket.async_receive_from(asio::buffer(datagram), datagramSource,
            [this](const asio::error_code& ec, std::size_t size) {
                if (ec == asio::error::operation_aborted || stopped) return;
                if (!ec) handleDatagram(size);
                receiveDatagram();
            });
    }

    // The frames of one datagram in order; the first that fails its check ends the datagram. One
    // datagram gets at most one answer, so a forged source cannot be sent more than it sent.
    void handleDatagram(std::size_t size) {
        bool answered = false;
        ForEachDatagramFrame(std::span<const std::uint8_t>(datagram.data(), size), [&](std::span<const std::uint8_t> payload) {
            // CMD_UDP_KEEPALIVE only keeps the client's NAT mapping open; nothing to answer.
            if (payload.empty() || payload[0] != CMD_UDP_REGISTER || answered) return;
            auto answer = hub.answerUdpRegister(payload, datagramSource.address().to_string(), datagramSource.port());
            if (!answer) return;
            answered = true;
            auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::move(*answer));
            udpSocket.async_send_to(asio::buffer(*buffer), datagramSource,
                                    [buffer](const asio::error_code&, std::size_t) {});
        });
    }

    void sweep() {
        sweepTimer.expires_after(options.sweepInterval);
        sweepTimer.async_wait([this](const asio::error_code& ec) {
            if (ec || stopped) return;
            hub.sweep(Clock::now());
            sweep();
        });
    }

    void waitForConnectionsToEnd(Clock::time_point deadline) {
        if (hub.connectionCount() == 0 || Clock::now() >= deadline) return io.stop();
        stopTimer->expires_after(std::chrono::milliseconds(20));
        stopTimer->async_wait([this, deadline](const asio::error_code&) { waitForConnectionsToEnd(deadline); });
    }

    MessageHub& hub;
    ServerOptions options;
    Log log;
    asio::io_context io;
    tcp::acceptor acceptor;
    udp::socket udpSocket;
    asio::steady_timer sweepTimer;
    asio::steady_timer acceptTimer;  // the pause after a failed accept
    int spareFd = -1;
    bool acceptTrouble = false;  // accepting failed and has not succeeded since
    std::unique_ptr<asio::steady_timer> stopTimer;
    std::array<std::uint8_t, kFrameBufferSize> datagram{};
    udp::endpoint datagramSource;
    std::uint16_t boundPort = 0;
    std::atomic<bool> stopped{false};
    std::once_flag stopOnce;
};

MessageServer::MessageServer(MessageHub& hub, ServerOptions options, Log log)
    : impl_(std::make_unique<Impl>(hub, std::move(options), std::move(log))) {
    impl_->bind();
}

MessageServer::~MessageServer() = default;

std::uint16_t MessageServer::port() const { return impl_->boundPort; }

void MessageServer::run() {
    impl_->accept();
    impl_->receiveDatagram();
    impl_->sweep();
    unsigned n = std::max(1u, impl_->options.threads);
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < n; ++i) pool.emplace_back([this] { impl_->io.run(); });
    impl_->io.run();
    for (auto& t : pool) t.join();
    impl_->hub.dropAll();
}

void MessageServer::stop() {
    std::call_once(impl_->stopOnce, [this] {
        asio::post(impl_->io, [this] {
            impl_->stopped = true;
            asio::error_code ec;
            impl_->acceptor.close(ec);
            impl_->udpSocket.close(ec);
            impl_->sweepTimer.cancel();
            impl_->acceptTimer.cancel();
            impl_->hub.shutdown();
            // Give the refusals and queued frames a moment to leave, then end the pool.
            impl_->stopTimer = std::make_unique<asio::steady_timer>(impl_->io);
            impl_->waitForConnectionsToEnd(Clock::now() + kStopGrace);
        });
    });
}

}  // namespace lumafon::server
