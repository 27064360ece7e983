// The baseline: two ENet hosts on loopback, one peer each, reliable packets on channel 0. Both hosts
// are serviced from the calling thread whenever it waits for a packet.

#include <enet/enet.h>

#include <deque>

#include "transport_bench.h"

namespace {

using namespace std::chrono;

// Both hosts live in this process: the client host is side A and the server host is side B. Sends
// are flushed at once, and any wait for a packet pumps both hosts.
class EnetPair : public bench::ReliablePair {
public:
    ~EnetPair() override { close(); }

    // The server binds to port 0 on loopback with one peer and one channel, and its actual port is
    // read back from its socket. Connecting services both hosts in 1 ms steps for up to 10 s,
    // until each side has seen its connect event.
    bool connect(std::string* error) override {
        if (enet_initialize() != 0) return fail(error, "enet_initialize failed");
        initialised_ = true;
        ENetAddress address{};
        enet_address_set_host(&address, "127.0.0.1");
        address.port = 0;
        server_ = enet_host_create(&address, 1, 1, 0, 0);
        client_ = enet_host_create(nullptr, 1, 1, 0, 0);
        if (server_ == nullptr || client_ == nullptr) return fail(error, "enet_host_create failed");
        ENetAddress bound{};
        enet_socket_get_address(server_->socket, &bound);
        enet_address_set_host(&bound, "127.0.0.1");
        clientPeer_ = enet_host_connect(client_, &bound, 1, 0);
        if (clientPeer_ == nullptr) return fail(error, "enet_host_connect failed");
        const auto deadline = steady_clock::now() + seconds(10);
        while ((serverPeer_ == nullptr || !clientConnected_) && steady_clock::now() < deadline) service(1);
        if (serverPeer_ == nullptr || !clientConnected_) return fail(error, "ENet hosts did not connect");
        return true;
    }

    // A reliable packet on channel 0, flushed right away instead of at the next service. If the
    // send fails, ENet has not taken the packet, so it is destroyed here.
    bool send(bench::Side from, const std::uint8_t* data, std::size_t size) override {
        ENetPacket* packet = enet_packet_create(data, size, ENET_PACKET_FLAG_RELIABLE);
        if (packet == nullptr) return false;
        ENetPeer* peer = from == bench::Side::A ? clientPeer_ : serverPeer_;
        if (enet_peer_send(peer, 0, packet) != 0) {
            enet_packet_destroy(packet);
            return false;
        }
        enet_host_flush(from == bench::Side::A ? client_ : server_);
        return true;
    }

    // Busy-polls both hosts until a packet waits for this side or the timeout passes. Packets for
    // the other side build up in its own queue.
    bool receive(bench::Side at, std::vector<std::uint8_t>& out, milliseconds timeout) override {
        auto& queue = at == bench::Side::A ? atClient_ : atServer_;
        const auto deadline = steady_clock::now() + timeout;
        while (queue.empty() && steady_clock::now() < deadline) service(0);
        if (queue.empty()) return false;
        out = std::move(queue.front());
        queue.pop_front();
        return true;
    }

    // Pointers and the init flag are cleared, so the destructor's call after an explicit close
    // does nothing more.
    void close() override {
        if (client_) enet_host_destroy(client_);
        if (server_) enet_host_destroy(server_);
        client_ = server_ = nullptr;
        if (initialised_) enet_deinitialize();
        initialised_ = false;
    }

private:
    static bool fail(std::string* error, const char* what) {
        if (error) *error = what;
        return false;
    }

    // Services both hosts once; waits up to `waitMs` on the client when neither had an event.
    void service(enet_uint32 waitMs) {
        // The server is drained without waiting. The client waits only if the server had nothing,
        // so a pending event is never delayed by a wait.
        bool any = drain(server_, 0);
        any = drain(client_, any ? 0 : waitMs) || any;
    }

    // Only the first service call may block. After any event the wait drops to 0, so the loop
    // empties what is ready and returns. Received bytes are copied into the queue before the
    // packet is freed.
    bool drain(ENetHost* host, enet_uint32 waitMs) {
        ENetEvent event;
        bool any = false;
        while (enet_host_service(host, &event, waitMs) > 0) {
            any = true;
            waitMs = 0;
            switch (event.type) {
                case ENET_EVENT_TYPE_CONNECT:
                    if (host == server_) serverPeer_ = event.peer;
                    else clientConnected_ = true;
                    break;
                case ENET_EVENT_TYPE_RECEIVE: {
                    auto& queue = host == server_ ? atServer_ : atClient_;
                    queue.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                    enet_packet_destroy(event.packet);
                    break;
                }
                default: break;
            }
        }
        return any;
    }

    bool initialised_ = false;
    ENetHost* server_ = nullptr;   // side B
    ENetHost* client_ = nullptr;   // side A
    ENetPeer* serverPeer_ = nullptr;
    ENetPeer* clientPeer_ = nullptr;
    bool clientConnected_ = false;
    std::deque<std::vector<std::uint8_t>> atServer_, atClient_;
};

// Registered as the baseline of the transport benchmark.
const bench::Registrar registrar("ENet", [] { return std::make_unique<EnetPair>(); }, /*baseline=*/true);

}  // namespace
