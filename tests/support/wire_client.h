#pragma once
// A small client of the message server for tests and the benchmark, written from the wire
// formats alone (frames and records), independent of the client core's session code.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/contact_records.h"

namespace lumafon::test {

using Payload = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct LoginOutcome {
    bool accepted = false;
    std::string reason;  // UTF-8, on refusal
    std::vector<orvane::GroupListEntry> groups;
    std::vector<orvane::UserListEntry> users;
    orvane::UserRecord own;
};

// A one-to-one chat message from `from` to `to` as a client sends it to the server.
Payload ChatPayload(std::int32_t from, std::int32_t to, std::uint32_t messageId, const std::string& text);

class WireClient {
public:
    // Connects to 127.0.0.1:port, from `sourceAddress` when given (any 127.x.y.z works on
    // loopback: a client from another address), with a receive buffer of `receiveBuffer` bytes
    // when given (set before connecting, so the connection never offers a larger window); throws
    // on failure.
    explicit WireClient(std::uint16_t port, const std::string& sourceAddress = {}, int receiveBuffer = 0);
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    void send(const Payload& payload);          // frames and writes one payload
    void sendRaw(const std::vector<std::uint8_t>& bytes);
    template <class R>
    void sendRecord(std::uint8_t code, const R& record);

    // The next payload from the server (frames that fail their check are skipped), or none on
    // time-out or when the server closed the link.
    std::optional<Payload> next(std::chrono::milliseconds timeout = 10s);
    // The first payload with this code (and matching the test), looking at held ones first; the
    // others stay held for later waits.
    std::optional<Payload> waitFor(std::uint8_t code, std::chrono::milliseconds timeout = 10s,
                                   const std::function<bool(const Payload&)>& match = {});
    // True when nothing with this code arrives within the time (held payloads count).
    bool nothingFor(std::uint8_t code, std::chrono::milliseconds within,
                    const std::function<bool(const Payload&)>& match = {});
    // True when the server closes the link within the time (everything it sends before is held).
    bool closedWithin(std::chrono::milliseconds timeout);

    // Challenge, digest and login; on acceptance the lists up to and including the own record.
    LoginOutcome login(const std::string& number, const std::string& password,
                       const std::string& presenceUtf8 = "联机", const std::string& token = {});

    // Hands the socket and the bytes read but not yet taken apart to the caller (the benchmark
    // drives many sockets itself); the client is unusable afterwards.
    int releaseSocket(std::vector<std::uint8_t>& buffered);

    std::int32_t userId() const { return userId_; }
    const std::string& number() const { return number_; }
    int fd() const { return fd_; }

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool closed_ = false;
    std::vector<std::uint8_t> in_;
    std::deque<Payload> held_;
    std::int32_t userId_ = 0;
    std::string number_;
};

template <class R>
void WireClient::sendRecord(std::uint8_t code, const R& record) {
    Payload p;
    {
        wire::Writer w;
        w.u8(code);
        record.encode(w);
        p = w.take();
    }
    send(p);
}

// Presence text of a user record or state payload, as UTF-8.
std::string PresenceOf(const Payload& statePayload);
// The user id inside a CMD_STATE / CMD_USER_LIST / CMD_NICKNAME payload.
std::int32_t UserIdOf(const Payload& listPayload);

}  // namespace lumafon::test
