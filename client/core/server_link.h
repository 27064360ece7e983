#pragma once
// The server link: one connected TCP socket to the message server. Any thread may send; every frame
// is written whole under SendLock, so frames never interleave on the wire. Only the reader thread
// reads. The session connects (directly or through a proxy) and hands the connected socket over.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "client/core/client_events.h"

namespace orvane {

class ServerLink {
public:
    explicit ServerLink(ClientEvents& events) : events_(events) {}
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // Takes ownership of a connected socket; a previous socket is closed first. Call only while no
    // reader runs on the previous one.
    void attach(int fd);
    bool connected() const { return connected_.load(); }

    // Sends one payload (code byte first) as a frame. A failed write reports the link lost
    // (event 10) and returns false; with no socket attached it returns false and reports nothing.
    bool send(std::span<const std::uint8_t> payload);
    bool sendCommand(std::uint8_t code, std::span<const std::uint8_t> data = {});

    // Reads exactly n bytes (reader thread). False on end of stream, error or disconnect.
    bool readExact(std::uint8_t* buffer, std::size_t n);

    // Ends the connection: a read blocked on the socket fails at once. The socket itself is closed
    // by the next attach() or by close().
    void disconnect();
    // Closes the socket (after the reader has stopped).
    void close();

    // The local end of the connection, for the login request.
    std::string localAddress() const;
    int localPort() const;

    // SendLock: held around every write on the link.
    std::mutex& sendLock() { return sendLock_; }

private:
    ClientEvents& events_;
    std::mutex sendLock_;              // SendLock: makes each frame's bytes contiguous on the wire
    std::atomic<int> fd_{-1};
    std::atomic<bool> connected_{false};
};

}  // namespace orvane
