#pragma once
// TMySocket: the link to one peer. Owns a UDP socket, learns its public endpoint from the server's
// UDP port, announces its endpoints to the peer through the server, punches holes with probes and
// goes direct as soon as a probe is answered. Until then, and whenever a send is forced, traffic
// goes on the server link. Every datagram arriving on the socket is handled here.
//
// Senders are checked: registration answers count only from the server's address, peer traffic
// only when the id it claims as sender is this link's peer, and, once the link is direct, only
// from the direct endpoint or the endpoints the peer announced.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "client/core/client_events.h"
#include "client/core/hxUdp/hx_udp_socket.h"
#include "protocol/peer_records.h"

namespace orvane {

// What a link needs from the client around it.
struct PeerLinkContext {
    std::function<std::int32_t()> ownId;
    std::string serverIp;  // dotted IPv4 of the message server
    int serverPort = 7785;
    std::function<std::string()> localIp;  // the address this computer uses towards the server
    // Writes a payload as a frame on the server link (under SendLock).
    std::function<bool(std::span<const std::uint8_t>)> sendOnServer;
    ClientEvents* events = nullptr;
    TProxyInfo proxy;  // SOCKS5 settings when that proxy kind is chosen
    int probeWaitMs = 50;
    // Off: links never probe nor answer probes, so all peer traffic stays on the server relay.
    bool directAllowed = true;
    // Handlers that run on the receive thread (media and transfers).
    std::function<void(std::span<const std::uint8_t> data)> audioData;
    // Blocks and acknowledgements come in runs: those of one received batch that follow each other
    // (nothing else between them) are handed on together.
    std::function<void(std::span<const std::span<const std::uint8_t>> data)> fileData;
    std::function<void(std::span<const std::span<const std::uint8_t>> data)> fileAck;
    std::function<void(std::span<const std::uint8_t> data)> blockMap;
};

class TMySocket {
public:
    // Creates the socket (through the proxy when set), binds a free port and registers. A known
    // `forwarded` endpoint is announced from the start (see announceForwarded).
    TMySocket(std::int32_t linkId, bool announce, PeerLinkContext& context, const Endpoint& forwarded = {});
    ~TMySocket();
    TMySocket(const TMySocket&) = delete;
    TMySocket& operator=(const TMySocket&) = delete;

    std::int32_t linkId() const { return linkId_; }
    // The user on the other end (the link id for contact links).
    std::int32_t peerUserId() const { return peerUserId_; }
    void setPeerUserId(std::int32_t id) { peerUserId_ = id; }

    bool relay() const { return relay_.load(); }
    bool probing() const { return probing_.load(); }
    bool sameNetwork() const { return sameNetwork_.load(); }
    bool socketActive() const { return socket_.active(); }
    Endpoint directEndpoint() const;
    Endpoint ownPublic() const;
    Endpoint ownLocal() const;
    Endpoint serverUdp() const;

    void registerEndpoint();
    // A forwarded port that reaches this socket: from now on it is announced as both the local and
    // the public endpoint, so the peer probes and accepts only that address; the peer is told at
    // once when the link has registered.
    void announceForwarded(const Endpoint& forwarded);
    void setPeerEndpoints(const Endpoint& local, const Endpoint& publicEndpoint);
    void startProbing();
    // Every 3 s: keep the direct path or the server's mapping open, probe again while probing.
    void keepOpen();
    // From now on everything goes on the server link.
    void setRelay() { relay_ = true; }

    // The one way peer traffic leaves the client.
    bool sendToPeer(std::span<const std::uint8_t> payload, bool forceServer);
    // Several payloads, in one system call when the link is direct.
    void sendManyToPeer(std::span<const std::vector<std::uint8_t>> payloads);

    // One datagram as the socket delivered it (public for tests).
    void handleDatagram(std::span<const std::uint8_t> datagram, const std::string& ip, int port);

private:
    void onReadable();
    void takeDatagram(std::span<const std::uint8_t> datagram, const std::string& ip, int port);
    void handlePayload(std::span<const std::uint8_t> payload, const Endpoint& source);
    bool peerTrafficAllowed(std::span<const std::uint8_t> payload, const Endpoint& source) const;
    void postCopy(int event, std::span<const std::uint8_t> data, std::size_t size);
    void flushRun();
    bool sendDatagram(std::span<const std::uint8_t> payload, const Endpoint& to);
    void sendProbe(const Endpoint& to);
    void announce(const Endpoint& local, const Endpoint& publicEndpoint);
    Endpoint serverTarget() const;

    const std::int32_t linkId_;
    std::int32_t peerUserId_;
    const bool announce_;
    PeerLinkContext& context_;
    ThxUDPSocket socket_;

    std::atomic<bool> relay_{true};
    std::atomic<bool> probing_{false};
    std::atomic<bool> sameNetwork_{false};
    mutable std::mutex mutex_;  // guards the endpoints below
    Endpoint peerLocal_, peerPublic_, ownLocal_, ownPublic_, direct_, serverUdp_;
    Endpoint forwarded_;  // when set, announced in place of ownLocal_ and ownPublic_
    // The receive thread's: the batch's buffers and the run of blocks or acknowledgements that
    // waits to be handed on (they point into the buffers).
    std::vector<std::uint8_t> batchBuffers_;
    std::uint8_t runCode_ = 0;
    std::vector<std::span<const std::uint8_t>> run_;
};

}  // namespace orvane

namespace orvane {

// The peer-link list: one link per contact (created with the announce flag set), looked up by
// link id from any thread.
class PeerLinks {
public:
    PeerLinks(PeerLinkContext& context, std::function<bool(std::int32_t)> isKnownUser)
        : context_(context), isKnownUser_(std::move(isKnownUser)) {}

    std::shared_ptr<TMySocket> find(std::int32_t linkId) const;
    std::shared_ptr<TMySocket> ensure(std::int32_t linkId);
    // The link to `linkId` announces a forwarded port (TMySocket::announceForwarded), also when it
    // is made later: then from its first announcement on.
    void announceForwarded(std::int32_t linkId, const Endpoint& forwarded);

    // Through the link when there is one, else on the server link.
    bool sendToPeer(std::int32_t linkId, std::span<const std::uint8_t> payload, bool forceServer);
    void sendManyToPeer(std::int32_t linkId, std::span<const std::vector<std::uint8_t>> payloads);
    void setRelay(std::int32_t linkId);

    // CMD_PEER_ENDPOINTS from the server link (main thread).
    void onPeerEndpoints(std::span<const std::uint8_t> data);
    // Supervision thread, every 3 s: last link first.
    void keepOpens();

    void free(std::int32_t linkId);
    void freeAll();
    std::size_t size() const;
    std::vector<std::shared_ptr<TMySocket>> all() const;

private:
    PeerLinkContext& context_;
    std::function<bool(std::int32_t)> isKnownUser_;
    mutable std::mutex mutex_;  // guards links_
    std::vector<std::shared_ptr<TMySocket>> links_;
    std::map<std::int32_t, Endpoint> forwarded_;
};

}  // namespace orvane
