/*
 * Keeps one UDP link per peer that starts on the server relay and switches to a direct path once a
 * hole-punching probe is answered. TMySocket registers with the server to learn its public
 * endpoint, then announces its endpoints to the peer through the server link. It probes the
 * endpoints the peer announced, and on the first answer it moves traffic off the relay. Incoming
 * datagrams are unframed, checked against the expected sender and source, and passed to events or
 * handlers. File blocks and acknowledgements are grouped into runs that are flushed before the
 * next batch reuses the receive buffers. PeerLinks holds the links under one mutex and routes
 * sends to a link, or to the server link when no link exists.
 */
#include "client/core/peer_link.h"

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "protocol/command_catalogue.h"
#include "protocol/datagram_loop.h"
#include "protocol/frame.h"
#include "protocol/record_codec.h"
#include "protocol/relay_fields.h"

namespace orvane {
namespace {

// Sizes of the copies handed on with events and to the media handlers.
constexpr std::size_t kTypingCopy = 81;
constexpr std::size_t kReceiptCopy = 20;
constexpr std::size_t kChatCopy = 1150;
constexpr std::size_t kMeetingCopy = 44;
constexpr std::size_t kVideoCopy = 1053;
constexpr std::size_t kAudioCopy = 1040;

// A zero or negative wait means no sleep at all.
void pause(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// The peer user starts out equal to the link id. Port 0 lets the system pick a free port.
// ownLocal_ is filled only when the socket opens, but registration is sent either way.
TMySocket::TMySocket(std::int32_t linkId, bool announce, PeerLinkContext& context, const Endpoint& forwarded)
    : linkId_(linkId), peerUserId_(linkId), announce_(announce), context_(context), forwarded_(forwarded) {
    socket_.setPort(0);
    if (context_.proxy.useProxy) socket_.setProxy(context_.proxy);
    socket_.setOnReceive([this](ThxUDPSocket&) { onReadable(); });
    if (socket_.setActive(true)) {
        std::lock_guard guard(mutex_);
        ownLocal_ = Endpoint{context_.localIp ? context_.localIp() : std::string(), static_cast<std::uint32_t>(socket_.port())};
    }
    registerEndpoint();
}

TMySocket::~TMySocket() { socket_.setActive(false); }

Endpoint TMySocket::directEndpoint() const {
    std::lock_guard guard(mutex_);
    return direct_;
}
Endpoint TMySocket::ownPublic() const {
    std::lock_guard guard(mutex_);
    return ownPublic_;
}
Endpoint TMySocket::ownLocal() const {
    std::lock_guard guard(mutex_);
    return ownLocal_;
}
Endpoint TMySocket::serverUdp() const {
    std::lock_guard guard(mutex_);
    return serverUdp_;
}

// Before any registration answer has arrived, this falls back to the configured server address and
// port. After that, it uses the address the answer actually came from.
Endpoint TMySocket::serverTarget() const {
    std::lock_guard guard(mutex_);
    if (serverUdp_.known()) return serverUdp_;
    return Endpoint{context_.serverIp, static_cast<std::uint32_t>(context_.serverPort)};
}

bool TMySocket::sendDatagram(std::span<const std::uint8_t> payload, const Endpoint& to) {
    auto frame = BuildFrame(payload);
    return socket_.send(frame.data(), frame.size(), static_cast<int>(to.port), to.ip);
}

// Link id 0 never registers, so it never learns a public endpoint.
void TMySocket::registerEndpoint() {
    if (linkId_ == 0) return;
    UdpRegister r;
    r.userId = context_.ownId();
    r.local = ownLocal();
    sendDatagram(EncodePayload(CMD_UDP_REGISTER, r), serverTarget());
}

// If the public endpoint is still unknown, the announcement waits for the registration answer,
// which reads forwarded_ under the same lock.
void TMySocket::announceForwarded(const Endpoint& forwarded) {
    bool registered;
    {
        std::lock_guard guard(mutex_);
        forwarded_ = forwarded;
        registered = ownPublic_.known();
    }
    if (registered) announce(forwarded, forwarded);
}

// Without a server-link sender this does nothing.
void TMySocket::announce(const Endpoint& local, const Endpoint& publicEndpoint) {
    if (!context_.sendOnServer) return;
    PeerEndpoints e;
    e.linkId = linkId_;
    e.senderId = context_.ownId();
    e.local = local;
    e.publicEndpoint = publicEndpoint;
    context_.sendOnServer(EncodePayload(CMD_PEER_ENDPOINTS, e));
}

void TMySocket::setPeerEndpoints(const Endpoint& local, const Endpoint& publicEndpoint) {
    std::lock_guard guard(mutex_);
    peerLocal_ = local;
    peerPublic_ = publicEndpoint;
}

// The link's endpoints are copied under the lock, so the send itself runs unlocked.
void TMySocket::sendProbe(const Endpoint& to) {
    UdpProbe probe;
    probe.linkId = linkId_;
    probe.proberId = context_.ownId();
    {
        std::lock_guard guard(mutex_);
        probe.peerPublic = peerPublic_;
        probe.proberLocal = ownLocal_;
        probe.proberPublic = ownPublic_;
    }
    probe.destination = to;
    sendDatagram(EncodePayload(CMD_UDP_PROBE, probe), to);
}

// probing_ stays set until a probe reply clears it, so keepOpen keeps calling this. If the public
// endpoint is unknown, this only registers again. If the link is already direct or direct paths
// are off, nothing is sent. The local endpoint is tried first; the public one is skipped once the
// peer is known to share the network.
void TMySocket::startProbing() {
    probing_ = true;
    if (!ownPublic().known()) {
        registerEndpoint();
        return;
    }
    if (!relay_ || !context_.directAllowed) return;
    Endpoint local, pub;
    {
        std::lock_guard guard(mutex_);
        local = peerLocal_;
        pub = peerPublic_;
    }
    sendProbe(local);
    pause(context_.probeWaitMs);
    if (!sameNetwork_) {
        sendProbe(pub);
        pause(context_.probeWaitMs);
    }
}

// There are three cases: a direct link keeps its path to the peer open, a relay link that is
// probing retries, and any other relay link keeps the server's mapping alive.
void TMySocket::keepOpen() {
    const std::uint8_t keepAlive = CMD_UDP_KEEPALIVE;
    if (!relay_) {
        sendDatagram({&keepAlive, 1}, directEndpoint());
    } else if (probing_) {
        startProbing();
    } else {
        sendDatagram({&keepAlive, 1}, serverTarget());
    }
}

// This returns false when the link is on the relay or forced there and no server-link sender is
// set.
bool TMySocket::sendToPeer(std::span<const std::uint8_t> payload, bool forceServer) {
    if (relay_ || forceServer) return context_.sendOnServer && context_.sendOnServer(payload);
    return sendDatagram(payload, directEndpoint());
}

// On the relay, each payload goes separately through the server link. A direct link frames all
// payloads and hands them to the socket in one batch.
void TMySocket::sendManyToPeer(std::span<const std::vector<std::uint8_t>> payloads) {
    if (relay_) {
        for (const auto& p : payloads) sendToPeer(p, false);
        return;
    }
    std::vector<std::vector<std::uint8_t>> frames;
    frames.reserve(payloads.size());
    for (const auto& p : payloads) frames.push_back(BuildFrame(p));
    const Endpoint to = directEndpoint();
    socket_.sendMany(frames, static_cast<int>(to.port), to.ip);
}

// Reading stops after the first short batch. For example, with a batch of 8, a read of 8 loops
// again and a read of 3 ends the loop.
void TMySocket::onReadable() {
    constexpr std::size_t kBatch = ThxUDPSocket::kBatch;
    batchBuffers_.resize(kBatch * ThxUDPSocket::kBufferSize);
    std::array<std::size_t, kBatch> lengths{};
    std::array<std::string, kBatch> ips;
    std::array<int, kBatch> ports{};
    for (;;) {
        const std::size_t n = socket_.receiveMany(batchBuffers_.data(), kBatch, lengths.data(), ips.data(), ports.data());
        for (std::size_t i = 0; i < n; ++i)
            takeDatagram({batchBuffers_.data() + i * ThxUDPSocket::kBufferSize, lengths[i]}, ips[i], ports[i]);
        // The run points into the buffers, which the next batch overwrites.
        flushRun();
        if (n < kBatch) break;
    }
}

// runCode_ is left as it is. An empty run makes later calls return at once.
void TMySocket::flushRun() {
    if (run_.empty()) return;
    if (runCode_ == CMD_FILE_DATA && context_.fileData) context_.fileData(run_);
    else if (runCode_ == CMD_FILE_ACK && context_.fileAck) context_.fileAck(run_);
    run_.clear();
}

// The run is flushed at once because the datagram's memory belongs to the caller.
void TMySocket::handleDatagram(std::span<const std::uint8_t> datagram, const std::string& ip, int port) {
    takeDatagram(datagram, ip, port);
    flushRun();
}

void TMySocket::takeDatagram(std::span<const std::uint8_t> datagram, const std::string& ip, int port) {
    Endpoint source{ip, static_cast<std::uint32_t>(port)};
    ProcessDatagram(datagram, [&](std::span<const std::uint8_t> payload) {
        handlePayload(payload, source);
        return true;
    });
}

// When the command has a sender field, the id it carries must be this link's peer. On the relay,
// any source address is then accepted. A direct link also requires the source to be the direct
// endpoint or one of the peer's announced endpoints.
bool TMySocket::peerTrafficAllowed(std::span<const std::uint8_t> payload, const Endpoint& source) const {
    if (auto fields = FindRelayFields(payload[0]); fields && fields->senderOffset >= 0) {
        auto sender = PayloadId(payload, static_cast<std::uint16_t>(fields->senderOffset));
        if (!sender || *sender != peerUserId_) return false;
    }
    if (relay_) return true;
    std::lock_guard guard(mutex_);
    return source == direct_ || source == peerLocal_ || source == peerPublic_;
}

// The copy has a fixed size: shorter data is zero-padded and longer data is cut. For example, 10
// bytes with size 81 become 10 data bytes followed by 71 zeros.
void TMySocket::postCopy(int event, std::span<const std::uint8_t> data, std::size_t size) {
    if (!context_.events) return;
    std::vector<std::uint8_t> copy(size, 0);
    std::copy_n(data.begin(), std::min(size, data.size()), copy.begin());
    context_.events->post(event, std::make_unique<EventData>(std::move(copy)));
}

void TMySocket::handlePayload(std::span<const std::uint8_t> payload, const Endpoint& source) {
    const std::uint8_t code = payload[0];
    const auto data = payload.subspan(1);
    // Flushing whenever the code changes keeps delivery in arrival order. For example, DATA, DATA,
    // CHAT hands both blocks on together before the chat is posted.
    if (code != runCode_) flushRun();  // whatever follows a run is handled after it
    switch (code) {
        case CMD_UDP_REGISTER: {
            // Only the server tells a link its public endpoint.
            if (source.ip != context_.serverIp) return;
            auto r = DecodeData<UdpRegister>(data);
            if (!r) return;
            bool announceNow = false;
            Endpoint local, pub;
            {
                std::lock_guard guard(mutex_);
                // The server's UDP address is recorded from any answer that comes from its IP,
                // even one that is rejected below.
                serverUdp_ = source;
                if (r->userId < 0 || r->userId != context_.ownId()) return;
                // An unchanged public endpoint causes no new announcement.
                if (r->publicEndpoint == ownPublic_) return;
                ownPublic_ = r->publicEndpoint;
                announceNow = announce_;
                // A known forwarded endpoint replaces both announced addresses.
                local = forwarded_.known() ? forwarded_ : ownLocal_;
                pub = forwarded_.known() ? forwarded_ : ownPublic_;
            }
            if (announceNow) announce(local, pub);
            return;
        }
        case CMD_UDP_PROBE: {
            auto probe = DecodeData<UdpProbe>(data);
            // The reply goes back to the address the probe came from, which opens this side's
            // mapping towards the peer.
            if (!probe || probe->proberId != peerUserId_ || !context_.directAllowed) return;
            UdpProbeReply reply;
            reply.linkId = linkId_;
            reply.answererId = context_.ownId();
            {
                std::lock_guard guard(mutex_);
                reply.proberPublic = peerPublic_;
            }
            reply.probeDestination = probe->destination;
            reply.probeSource = source;
            sendDatagram(EncodePayload(CMD_UDP_PROBE_REPLY, reply), source);
            pause(context_.probeWaitMs);
            return;
        }
        case CMD_UDP_PROBE_REPLY: {
            auto reply = DecodeData<UdpProbeReply>(data);
            if (!reply || reply->answererId != peerUserId_ || !relay_ || !context_.directAllowed) return;
            std::lock_guard guard(mutex_);
            // If the peer saw the probe come from our local address, both ends share a network.
            // That LAN path then sticks, and later replies from the public path do not replace it.
            if (reply->probeSource == ownLocal_) {
                sameNetwork_ = true;
                direct_ = source;
            } else if (!sameNetwork_) {
                direct_ = source;
            }
            probing_ = false;
            relay_ = false;
            return;
        }
        default: break;
    }
    // Registration and probe messages return above. Everything else is peer traffic and must pass
    // the sender check.
    if (!peerTrafficAllowed(payload, source)) return;
    switch (code) {
        case CMD_TYPING: postCopy(EVENT_TYPING, data, kTypingCopy); break;
        case CMD_CHAT: postCopy(EVENT_CHAT, data, kChatCopy); break;
        case CMD_MEETING_INVITE: postCopy(EVENT_MEETING_INVITE, data, kMeetingCopy); break;
        case CMD_CHAT_RECEIPT: postCopy(EVENT_CHAT_RECEIPT, data, kReceiptCopy); break;
        case CMD_VIDEO_DATA: postCopy(EVENT_VIDEO_DATA, data, kVideoCopy); break;
        case CMD_AUDIO_DATA:
            if (context_.audioData) {
                std::vector<std::uint8_t> copy(kAudioCopy, 0);
                std::copy_n(data.begin(), std::min(kAudioCopy, data.size()), copy.begin());
                context_.audioData(copy);
            }
            break;
        case CMD_FILE_DATA:
        case CMD_FILE_ACK:
            // File blocks and acknowledgements are only collected here. flushRun hands them on
            // later, and the spans point into the receive buffers.
            runCode_ = code;
            run_.push_back(data);
            return;
        case CMD_FILE_BLOCK_MAP:
            if (context_.blockMap) context_.blockMap(data);
            break;
        default: break;
    }
}

}  // namespace orvane

namespace orvane {

// This is a linear search under the lock and returns null when no link has this id.
std::shared_ptr<TMySocket> PeerLinks::find(std::int32_t linkId) const {
    std::lock_guard guard(mutex_);
    for (const auto& link : links_)
        if (link->linkId() == linkId) return link;
    return nullptr;
}

// The endpoint is stored so that a link created later by ensure starts with it.
void PeerLinks::announceForwarded(std::int32_t linkId, const Endpoint& forwarded) {
    {
        std::lock_guard guard(mutex_);
        forwarded_[linkId] = forwarded;
    }
    if (auto link = find(linkId)) link->announceForwarded(forwarded);
}

// The link is built outside the lock because its constructor opens a socket and sends. If another
// thread added the same id meanwhile, that link wins and the new one is discarded.
std::shared_ptr<TMySocket> PeerLinks::ensure(std::int32_t linkId) {
    if (auto link = find(linkId)) return link;
    Endpoint forwarded;
    {
        std::lock_guard guard(mutex_);
        if (auto f = forwarded_.find(linkId); f != forwarded_.end()) forwarded = f->second;
    }
    auto link = std::make_shared<TMySocket>(linkId, true, context_, forwarded);
    std::lock_guard guard(mutex_);
    for (const auto& other : links_)
        if (other->linkId() == linkId) return other;  // made meanwhile by another thread
    links_.push_back(link);
    return link;
}

// Without a link, the payload goes on the server link. The result is false when no server-link
// sender is set.
bool PeerLinks::sendToPeer(std::int32_t linkId, std::span<const std::uint8_t> payload, bool forceServer) {
    if (auto link = find(linkId)) return link->sendToPeer(payload, forceServer);
    return context_.sendOnServer && context_.sendOnServer(payload);
}

void PeerLinks::sendManyToPeer(std::int32_t linkId, std::span<const std::vector<std::uint8_t>> payloads) {
    if (auto link = find(linkId)) return link->sendManyToPeer(payloads);
    for (const auto& p : payloads)
        if (context_.sendOnServer) context_.sendOnServer(p);
}

void PeerLinks::setRelay(std::int32_t linkId) {
    if (auto link = find(linkId)) link->setRelay();
}

// A link is created only for a known user, keyed by the sender's id. Probing starts right after
// the peer's endpoints are stored.
void PeerLinks::onPeerEndpoints(std::span<const std::uint8_t> data) {
    auto e = DecodeData<PeerEndpoints>(data);
    if (!e || !isKnownUser_ || !isKnownUser_(e->senderId)) return;
    auto link = ensure(e->senderId);
    link->setPeerEndpoints(e->local, e->publicEndpoint);
    link->startProbing();
}

// The list is copied first so that keepOpen, which may sleep while probing, runs without holding
// the mutex.
void PeerLinks::keepOpens() {
    std::vector<std::shared_ptr<TMySocket>> links;
    {
        std::lock_guard guard(mutex_);
        links = links_;
    }
    for (auto it = links.rbegin(); it != links.rend(); ++it) (*it)->keepOpen();
}

// gone is declared before the guard, so it is destroyed after the lock is released. That closes
// the socket outside the mutex.
void PeerLinks::free(std::int32_t linkId) {
    std::shared_ptr<TMySocket> gone;
    std::lock_guard guard(mutex_);
    for (auto it = links_.begin(); it != links_.end(); ++it)
        if ((*it)->linkId() == linkId) {
            gone = *it;
            links_.erase(it);
            break;
        }
}

// The swap leaves the list empty. The links are released after the lock, in the same way as in
// free.
void PeerLinks::freeAll() {
    std::vector<std::shared_ptr<TMySocket>> gone;
    std::lock_guard guard(mutex_);
    gone.swap(links_);
}

std::vector<std::shared_ptr<TMySocket>> PeerLinks::all() const {
    std::lock_guard guard(mutex_);
    return links_;
}

std::size_t PeerLinks::size() const {
    std::lock_guard guard(mutex_);
    return links_.size();
}

}  // namespace orvane
