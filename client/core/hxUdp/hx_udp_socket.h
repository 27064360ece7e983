#pragma once
// ThxUDPSocket: the datagram endpoint under every peer link. Binds a local port (the first free one
// from 6000 up unless a port is set), runs a receive thread that calls its owner back when data is
// waiting, sends datagrams to a dotted IPv4 address, and can route everything through a SOCKS5
// proxy's UDP relay (UDP ASSOCIATE with optional user/password), adding and removing the 10-byte
// relay header.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane {

inline constexpr std::string_view kUdpReceiveError = "接收数据错误!错误号是%d";

struct TProxyInfo {
    bool useProxy = false;
    std::string host;  // dotted IPv4
    int port = 0;
    std::string user;
    std::string password;
};

struct TPeerInfo {
    std::string ip;
    int port = 0;
};

class ThxUDPSocket {
public:
    enum ErrorKind { OpenFailed = 0, SendFailed = 1, ReceiveFailed = 2 };
    using ReceiveHandler = std::function<void(ThxUDPSocket&)>;
    using ErrorHandler = std::function<void(ThxUDPSocket&, ErrorKind, int& error)>;

    static constexpr int kFirstPort = 6000;
    static constexpr int kLastPort = 65534;
    static constexpr int kBufferSize = 8192;
    static constexpr int kRelayHeader = 10;
    static constexpr std::size_t kBatch = 16;  // datagrams one receiveMany or system call takes
    static constexpr int kReceiveQueueBytes = 1 << 20;

    ThxUDPSocket() = default;
    ~ThxUDPSocket();
    ThxUDPSocket(const ThxUDPSocket&) = delete;
    ThxUDPSocket& operator=(const ThxUDPSocket&) = delete;

    // Before activation: 0 lets the socket choose; after it, the bound port.
    void setPort(int port) { port_ = port; }
    int port() const { return port_; }
    void setProxy(const TProxyInfo& proxy) { proxy_ = proxy; }
    void setOnReceive(ReceiveHandler handler) { onReceive_ = std::move(handler); }
    void setOnError(ErrorHandler handler) { onError_ = std::move(handler); }

    // Opens and starts the receive thread, or stops it and closes. False when opening failed.
    bool setActive(bool active);
    bool active() const { return active_.load(); }

    // One datagram to a dotted IPv4 address; false for another text or a failed send.
    bool send(const void* data, std::size_t length, int port, const std::string& ip);
    // One waiting datagram; false when none or on error. Through the proxy only datagrams from its
    // relay that carry the relay header are taken; the source is the one the header names.
    bool receive(void* buffer, std::size_t size, std::size_t& length, std::string& ip, int& port);
    // Datagrams to one address in as few system calls as may be (through the proxy: one by one);
    // false when one could not go.
    bool sendMany(std::span<const std::vector<std::uint8_t>> datagrams, int port, const std::string& ip);
    // Up to `count` (at most kBatch) waiting datagrams, the i-th into buffers + i * kBufferSize, with
    // their lengths and sources; how many came. Only the receive thread calls it.
    std::size_t receiveMany(std::uint8_t* buffers, std::size_t count, std::size_t* lengths, std::string* ips, int* ports);

    TPeerInfo lastSource() const;

private:
    bool open();
    void close();
    bool associate();
    void receiveLoop();
    void reportError(ErrorKind kind, int error);

    int port_ = 0;
    TProxyInfo proxy_;
    ReceiveHandler onReceive_;
    ErrorHandler onError_;

    mutable std::mutex lock_;  // one send or receive at a time on the socket; guards lastSource_
    int fd_ = -1;
    int controlFd_ = -1;       // TCP connection to the proxy that keeps the association
    int stopFd_ = -1;          // eventfd: wakes the receive thread to stop
    sockaddr_in relay_{};
    TPeerInfo lastSource_;
    std::atomic<bool> active_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A datagram as a SOCKS5 UDP relay delivers it: reserved zeros, fragment 0, IPv4 address type,
// then the source address and port (network order) and the payload.
struct RelayedDatagram {
    in_addr source{};
    std::uint16_t port = 0;  // host order
    std::span<const std::uint8_t> payload;
};
// None for a datagram too short for the header, a fragment or another address type.
std::optional<RelayedDatagram> ParseRelayHeader(std::span<const std::uint8_t> datagram);

// True for a dotted IPv4 text ("10.0.0.5"); fills `out`.
bool ParseIpv4(const std::string& text, in_addr& out);

}  // namespace orvane
