#pragma once
// A terminal's session with quorlan-host spoken by hand over a UDP socket, from the wire formats
// of the terminal transport: begin, login, messages, resend requests. Used by the host's tests as
// an attacker and as a writer that the host acknowledges.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "terminal/transport/packet_format.h"
#include "terminal/transport/session_records.h"

namespace testsupport {

using namespace qlterminal;
using namespace std::chrono_literals;

// One terminal's session with the host, spoken by hand from a socket bound to `source`.
class RawTerminal {
public:
    RawTerminal(const char* source, std::uint16_t hostPort, std::string connectionId = "c0ffee0123456789")
        : id_(std::move(connectionId)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("cannot bind a UDP socket");
        host_.sin_family = AF_INET;
        host_.sin_port = htons(hostPort);
        host_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RawTerminal() { ::close(fd_); }

    void sendRaw(const Bytes& datagram) {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&host_), sizeof host_);
    }
    void sendMessage(std::uint16_t command, const Bytes& payload, const Key16& key) {
        Bytes m = BuildMessage(sequence_, command, payload, key.data());
        SetConnectionId(m.data(), id_);
        for (const auto& f : BuildLongFrames(m, 1410, MillisecondClock())) sendRaw(f);
    }
    std::optional<Bytes> receive(std::chrono::milliseconds within) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
        Bytes buf(65536);
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n <= 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }
    // The next whole message with `command` (single-fragment data frames), opened with `key`.
    std::optional<Bytes> waitMessage(std::uint16_t command, const Key16& key, std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto f = receive(left);
            if (!f) return std::nullopt;
            if (f->size() < longframe::Overhead || (*f)[2] == 0 || (*f)[msg::Kind] != PACK_DATA) continue;
            lastSequence_ = getBE32(f->data() + msg::Sequence);
            Bytes m(f->begin(), f->begin() + 36);
            m.insert(m.end(), f->begin() + longframe::Header, f->end() - 2);
            m.push_back(0xF9);
            m.push_back(0xE9);
            if (OpenMessage(m.data(), m.size(), key.data()) && MessageCommand(m.data()) == command) return m;
        }
    }
    // Begins a login of `name`; false when the host does not answer.
    bool begin(const std::string& name) {
        sendMessage(COMMAND_CONNECT_BEGIN, NamePayload(name, id_), Key16{});
        auto reply = waitMessage(COMMAND_CONNECT_BEGIN_REPLY, Key16{}, 3s);
        if (!reply) return false;
        std::copy_n(reply->begin() + msg::Payload, 16, challenge_.begin());
        name_ = name;
        return true;
    }
    // Sends a login with `password`; true when the host accepts it within the time.
    bool login(const std::string& password, std::chrono::milliseconds wait = 2s) {
        sendLogin(password);
        return wait.count() > 0 && waitMessage(COMMAND_CONNECT_LOGIN_REPLY, challenge_, wait).has_value();
    }
    void sendLogin(const std::string& password) {
        LoginRequest r;
        r.name = name_;
        r.digest = Md5Of({KeyText(challenge_), password});
        r.localAddress = "127.0.0.1";
        r.role = 1;
        sendMessage(COMMAND_CONNECT_LOGIN, LoginPayload(r), challenge_);
    }
    // `count` requests to send again what the host sent last, in one datagram.
    void askForResends(int count) {
        Bytes datagram;
        for (int i = 0; i < count; ++i) {
            Bytes req(longframe::Overhead, 0);
            putBE16(&req[0], PACK_MAGIC);
            SetConnectionId(req.data(), id_);
            req[msg::Kind] = PACK_RESEND_REQUEST;
            putBE32(&req[msg::Sequence], lastSequence_);
            putBE16(&req[longframe::Header], PACK_TRAILER);
            SealLongFrame(req.data(), req.size());
            datagram.insert(datagram.end(), req.begin(), req.end());
        }
        sendRaw(datagram);
    }
    // The key of the logged-in session: the challenge, the name and the password.
    Key16 sessionKey(const std::string& password) const { return Md5Of({KeyText(challenge_), name_, password}); }
    int datagramsWithin(std::chrono::milliseconds time) {
        int n = 0;
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            ++n;
        return n;
    }

private:
    int fd_ = -1;
    sockaddr_in host_{};
    std::string id_, name_;
    std::uint32_t sequence_ = 1;
    std::uint32_t lastSequence_ = 0;
    Key16 challenge_{};
};

}  // namespace testsupport
