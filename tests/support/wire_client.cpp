/*
 * Speaks the server's framed TCP protocol over loopback for tests. Received bytes collect in in_,
 * and next() cuts them into frames, checks each one and returns its payload. waitFor searches by
 * command code and keeps the payloads it skips in held_, in arrival order, so later calls see them
 * first. login runs the challenge, request and answer exchange and collects group and user entries
 * along the way. The destructor half-closes the socket and drains it, so the server has finished
 * with the client before the test continues.
 */
#include "tests/support/wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/gbk.h"
#include "protocol/cipher.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/login_records.h"
#include "protocol/chat_message_record.h"

namespace lumafon::test {

using namespace orvane;
using Clock = std::chrono::steady_clock;

// Builds a chat between exactly two parties. The text's bytes are copied as they are, with no
// conversion of encoding.
Payload ChatPayload(std::int32_t from, std::int32_t to, std::uint32_t messageId, const std::string& text) {
    ChatMessageRecord m;
    m.senderId = from;
    m.receiverId = to;
    m.messageId = messageId;
    m.participants = ChatParticipants::pair(from, to);
    m.setText(std::vector<std::uint8_t>(text.begin(), text.end()));
    return EncodeChatPayload(m, false);
}

// The receive buffer and the optional source address are set before connect, because the kernel
// uses the buffer size when the connection is set up and the source binding must come before the
// connection.
WireClient::WireClient(std::uint16_t port, const std::string& sourceAddress, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // A receiveBuffer of zero or less leaves the system default in place.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!sourceAddress.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // inet_pton returns 1 on success, so an address it cannot parse fails the same way a
        // failed bind does. The socket is closed before throwing, because a constructor that
        // throws never runs its destructor.
        if (::inet_pton(AF_INET, sourceAddress.c_str(), &from.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot bind to " + sourceAddress);
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    // TCP_NODELAY sends small frames at once instead of holding them back under Nagle's algorithm.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Leaves the way a client does, and waits (bounded) until the server has closed its side: by then
// the server has taken the user offline, so the next step of a test cannot race the departure.
WireClient::~WireClient() {
    // After releaseSocket fd_ is -1, so the destructor leaves the socket to whoever took it.
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    // Draining lasts at most 2 s in total. It stops on time-out, on a poll error, at end of stream
    // or on a read error, and everything read is thrown away.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::uint8_t sink[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        if (::read(fd_, sink, sizeof sink) <= 0) break;
    }
    ::close(fd_);
}

// The socket and the unparsed bytes pass to the caller, and held payloads are dropped rather than
// handed over. fd_ becomes -1, so this object no longer uses or closes the socket.
int WireClient::releaseSocket(std::vector<std::uint8_t>& buffered) {
    buffered = std::move(in_);
    held_.clear();
    return std::exchange(fd_, -1);
}

void WireClient::sendRaw(const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error, which is thrown, instead of
        // a SIGPIPE that would end the test program. Partial sends loop until every byte is out,
        // and an interrupted send is retried.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
}

void WireClient::send(const Payload& payload) { sendRaw(BuildFrame(payload)); }

// Each call makes at most one recv of up to 64 KiB. It returns false on time-out, on a poll error
// or when the peer has closed. End of stream or a recv error sets closed_ for good, so every later
// call returns false at once. A deadline already past becomes a zero-wait poll.
bool WireClient::fill(Clock::time_point deadline) {
    if (closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r <= 0) return false;
    std::uint8_t buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    in_.insert(in_.end(), buf, buf + n);
    return true;
}

// Held payloads are returned first, oldest first, before any bytes are parsed.
std::optional<Payload> WireClient::next(std::chrono::milliseconds timeout) {
    if (!held_.empty()) {
        Payload p = std::move(held_.front());
        held_.pop_front();
        return p;
    }
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // The frame's total size is the payload length plus kFrameOverhead, and the payload starts
        // at kFrameHeaderSize. For example, a payload of 10 bytes takes up 10 + kFrameOverhead
        // bytes of in_. A frame that fails CheckFrame is still removed from in_ but skipped, and
        // parsing goes on with the next one.
        while (in_.size() >= kFrameHeaderSize) {
            std::uint32_t length = FramePayloadLength(in_.data());
            // An oversize length throws at once rather than waiting for bytes that may never
            // arrive.
            if (length > kMaxPayloadLength) throw std::runtime_error("server sent an oversize frame");
            std::size_t size = length + kFrameOverhead;
            if (in_.size() < size) break;
            bool good = CheckFrame(in_.data(), static_cast<std::int64_t>(size));
            Payload p(in_.begin() + kFrameHeaderSize, in_.begin() + kFrameHeaderSize + length);
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(size));
            if (good) return p;
        }
        // The socket is read only when no whole frame is buffered. On time-out or close the result
        // is nullopt, and the bytes of a partial frame stay in in_.
        if (!fill(deadline)) return std::nullopt;
    }
}

std::optional<Payload> WireClient::waitFor(std::uint8_t code, std::chrono::milliseconds timeout,
                                           const std::function<bool(const Payload&)>& match) {
    // A payload matches when its first byte equals code and match, if given, accepts it.
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if ((*it)[0] == code && (!match || match(*it))) {
            Payload p = std::move(*it);
            held_.erase(it);
            return p;
        }
    }
    auto deadline = Clock::now() + timeout;
    // Payloads that do not match are collected here. next() hands out the held payloads first, so
    // skipped holds them in arrival order, followed by newly read ones.
    std::deque<Payload> skipped;
    std::optional<Payload> found;
    while (!found) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The test is < 0, so a deadline reached exactly still allows one more call to next.
        if (left.count() < 0) break;
        auto p = next(left);
        if (!p) break;
        if ((*p)[0] == code && (!match || match(*p))) found = std::move(p);
        else skipped.push_back(std::move(*p));
    }
    // The skipped payloads are put back at the front in reverse, which restores arrival order
    // ahead of anything still held.
    for (auto it = skipped.rbegin(); it != skipped.rend(); ++it) held_.push_front(std::move(*it));
    return found;
}

bool WireClient::nothingFor(std::uint8_t code, std::chrono::milliseconds within,
                            const std::function<bool(const Payload&)>& match) {
    // True when no matching payload arrives in time. Non-matching payloads stay held, but a
    // matching one that does arrive is consumed.
    return !waitFor(code, within, match);
}

// Reads until the peer closes, and appends any payloads that arrive meanwhile after those already
// held.
bool WireClient::closedWithin(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!closed_) {
        if (Clock::now() > deadline) return false;
        // Only what is read from the link now: payloads held already stay held, in order.
        auto held = std::move(held_);
        held_.clear();
        auto p = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        held_ = std::move(held);
        if (p) held_.push_back(std::move(*p));
    }
    return true;
}

// Sends a challenge request that holds only the command code, then sends a login with an MD5
// digest. It reads until either a login result, which means refusal, or the user's own initial
// user-list entry, which means acceptance. Throws when the challenge is missing or cannot be
// decoded, or when 15 s pass with no payload.
LoginOutcome WireClient::login(const std::string& number, const std::string& password,
                               const std::string& presenceUtf8, const std::string& token) {
    LoginOutcome out;
    send({CMD_LOGIN_CHALLENGE});
    auto challengePayload = waitFor(CMD_LOGIN_CHALLENGE);
    if (!challengePayload) throw std::runtime_error("no challenge");
    auto challenge = DecodePayload<LoginChallenge>(*challengePayload);
    if (!challenge) throw std::runtime_error("bad challenge");

    LoginRequest request;
    request.userNumber = number;
    // The password is converted to GBK and the challenge is appended after it, and the digest is
    // taken over the whole.
    request.digest = Md5Raw(platform::gbk::fromUtf8(password) + challenge->challenge);
    request.presence = platform::gbk::fromUtf8(presenceUtf8);
    request.localIp = "127.0.0.1";
    request.machineId = "test";
    request.audio = '1';
    request.serverToken = token;
    sendRecord(CMD_LOGIN, request);

    for (;;) {
        auto p = next(15s);
        if (!p) throw std::runtime_error("login of " + number + ": no answer");
        switch ((*p)[0]) {
            // A login result always ends the exchange with accepted false; the reason is "?" when
            // the result cannot be decoded.
            case CMD_LOGIN_RESULT: {
                auto result = DecodePayload<LoginResult>(*p);
                out.reason = result ? platform::gbk::toUtf8(result->reason) : "?";
                return out;
            }
            case CMD_GROUP_LIST:
                if (auto g = DecodePayload<GroupListEntry>(*p)) out.groups.push_back(*g);
                break;
            case CMD_USER_LIST:
                if (auto u = DecodePayload<UserListEntry>(*p)) {
                    out.users.push_back(*u);
                    // Only an Initial entry for this number means acceptance. Entries for other
                    // users, and the accepted user's own entry, are all kept in users.
                    if (u->change == UserChange::Initial && u->record.userNumber == number) {
                        out.accepted = true;
                        out.own = u->record;
                        userId_ = u->record.userId;
                        number_ = number;
                        return out;
                    }
                }
                break;
            default:
                // Other payloads are held in order for later waitFor or next calls.
                held_.push_back(std::move(*p));
        }
    }
}

// An empty string when the payload does not decode as a user-list entry.
std::string PresenceOf(const Payload& p) {
    auto e = DecodePayload<UserListEntry>(p);
    return e ? platform::gbk::toUtf8(e->record.presence) : std::string();
}

// -1 when the payload does not decode as a user-list entry.
std::int32_t UserIdOf(const Payload& p) {
    auto e = DecodePayload<UserListEntry>(p);
    return e ? e->record.userId : -1;
}

}  // namespace lumafon::test
