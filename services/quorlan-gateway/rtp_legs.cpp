#include "rtp_legs.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>


namespace quorlan_gateway {

namespace {

constexpr int kSamplesPerPacket = 160;  // 20 ms at 8 kHz
constexpr int kRtpHead = 12;
using Clock = std::chrono::steady_clock;

// The fixed RTP header of `rtp` (no CSRC list, no extension) with another payload type.
void writeHeader(std::uint8_t* out, const RtpView& rtp, int payloadType) {
    out[0] = 0x80;
    out[1] = static_cast<std::uint8_t>((rtp.marker ? 0x80 : 0) | (payloadType & 0x7f));
    out[2] = static_cast<std::uint8_t>(rtp.sequence >> 8);
    out[3] = static_cast<std::uint8_t>(rtp.sequence);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<std::uint8_t>(rtp.timestamp >> (24 - 8 * i));
        out[8 + i] = static_cast<std::uint8_t>(rtp.ssrc >> (24 - 8 * i));
    }
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string text(const sockaddr_in& a) {
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

struct RtpLegs::Leg {
    std::string id;
    int fd = -1;
    std::uint16_t port = 0;
    LegMedia media = LegMedia::Silent;
    int codec = kPcmuPayloadType;
    int eventType = kTelephoneEventPayloadType;
    std::string partner;
    sockaddr_in peer{};
    bool havePeer = false;
    bool latched = false;  // the peer is the source of the packets received
    // A SIP leg's address from the SDP: its first packet must come from that address or that port
    // (a multi-homed far end may send from another address than the one it announced).
    sockaddr_in expected{};
    bool haveExpected = false;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    double phase = 0;
    Clock::time_point nextTone = Clock::now();
    std::uint64_t received = 0, sent = 0, dropped = 0;
    sockaddr_in sentTo{};  // where the last packet went (for the media log)
    KeyTracker keys;
    Transcoder transcoder;  // what this leg receives, into its partner's codec; and its tone
    ~Leg() {
        if (fd >= 0) ::close(fd);
    }
};

RtpLegs::RtpLegs(std::string bindAddress, double toneHz, int payloadType, KeyFn onKey, MediaLogFn log)
    : bind_(std::move(bindAddress)),
      toneHz_(toneHz),
      payloadType_(payloadType),
      onKey_(std::move(onKey)),
      log_(std::move(log)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
}

RtpLegs::~RtpLegs() {
    stop_ = true;
    wake();
    thread_.join();
    ::close(wake_);
}

void RtpLegs::wake() {
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // Only a full counter fails, and then a wake-up is pending anyway.
    }
}

std::uint16_t RtpLegs::open(const std::string& id, LegMedia media, std::uint16_t firstPort,
                            const std::string& address) {
    auto leg = std::make_shared<Leg>();
    // From a random even port on, so that a port a call just gave up (whose far end may still be
    // sending) is not taken again at once.
    const unsigned span = (65535u - firstPort) / 2;
    const unsigned start = span == 0 ? 0 : std::random_device{}() % span;
    for (unsigned i = 0; i < span && leg->port == 0; ++i) {
        const unsigned port = firstPort + 2 * ((start + i) % span);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, (address.empty() ? bind_ : address).c_str(), &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            leg->fd = fd;
            leg->port = static_cast<std::uint16_t>(port);
        } else {
            ::close(fd);
        }
    }
    if (leg->port == 0) return 0;
    leg->media = media;
    leg->codec = payloadType_;
    leg->ssrc = std::random_device{}();
    leg->id = id;
    if (log_) log_("media " + id + " open " + std::to_string(leg->port));
    {
        std::lock_guard l(lock_);
        legs_[id] = leg;
    }
    wake();
    return leg->port;
}

void RtpLegs::setMedia(const std::string& id, LegMedia media, const std::string& partner) {
    {
        std::lock_guard l(lock_);
        if (auto it = legs_.find(id); it != legs_.end()) {
            it->second->media = media;
            it->second->partner = partner;
        }
    }
    wake();  // a leg that plays a tone now needs its timer
}

void RtpLegs::setCodec(const std::string& id, int payloadType, int eventPayloadType) {
    std::lock_guard l(lock_);
    if (auto it = legs_.find(id); it != legs_.end()) {
        it->second->codec = payloadType;
        it->second->eventType = eventPayloadType;
    }
}

void RtpLegs::setPeer(const std::string& id, const sockaddr_in& peer) {
    {
        std::lock_guard l(lock_);
        if (auto it = legs_.find(id); it != legs_.end()) {
            it->second->peer = it->second->expected = peer;
            it->second->havePeer = it->second->haveExpected = true;
            it->second->latched = false;
            if (log_) log_("media " + id + " expects " + text(peer));
        }
    }
    wake();
}

void RtpLegs::close(const std::string& id) {
    {
        std::lock_guard l(lock_);
        auto it = legs_.find(id);
        if (it == legs_.end()) return;
        const Leg& leg = *it->second;
        if (log_)
            log_("media " + id + " closed received " + std::to_string(leg.received) + " sent " +
                 std::to_string(leg.sent) + " dropped " + std::to_string(leg.dropped) + " peer " +
                 (leg.havePeer ? text(leg.peer) : "none"));
        legs_.erase(it);
    }
    wake();  // the thread lets go of the leg, and so of its port, at once
}

std::uint64_t RtpLegs::received(const std::string& id) {
    std::lock_guard l(lock_);
    auto it = legs_.find(id);
    return it == legs_.end() ? 0 : it->second->received;
}

std::uint64_t RtpLegs::sent(const std::string& id) {
    std::lock_guard l(lock_);
    auto it = legs_.find(id);
    return it == legs_.end() ? 0 : it->second->sent;
}

void RtpLegs::sendTone(Leg& leg) {
    std::uint8_t packet[kRtpHead + kSamplesPerPacket];
    RtpView head;
    head.sequence = leg.sequence;
    head.timestamp = leg.timestamp;
    head.ssrc = leg.ssrc;
    writeHeader(packet, head, leg.codec);
    const double step = 2 * std::numbers::pi * toneHz_ / 8000.0;
    std::int16_t samples[kSamplesPerPacket];
    for (auto& sample : samples) {
        sample = static_cast<std::int16_t>(8000 * std::sin(leg.phase));
        leg.phase = std::fmod(leg.phase + step, 2 * std::numbers::pi);
    }
    const std::vector<std::uint8_t> payload = leg.transcoder.encode(leg.codec, samples);
    std::copy(payload.begin(), payload.end(), packet + kRtpHead);
    const std::size_t size = kRtpHead + payload.size();
    ++leg.sequence;
    leg.timestamp += kSamplesPerPacket;
    sendTo(leg, leg.peer, packet, size);
}

void RtpLegs::sendTo(Leg& leg, const sockaddr_in& to, const std::uint8_t* data, std::size_t size) {
    if (log_ && !sameAddress(to, leg.sentTo)) log_("media " + leg.id + " sends to " + text(to));
    leg.sentTo = to;
    if (sendto(leg.fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) ++leg.sent;
}

// Sends a packet `from` received on to its partner: unchanged when both speak the same codec and
// number their events alike, else with the event renumbered or the audio transcoded.
void RtpLegs::forward(Leg& from, const RtpView& rtp, std::span<const std::uint8_t> packet) {
    auto partner = legs_.find(from.partner);
    if (partner == legs_.end() || !partner->second->havePeer) return;
    Leg& to = *partner->second;
    auto send = [&](const std::uint8_t* data, std::size_t size) { sendTo(to, to.peer, data, size); };
    // Legs that speak alike (two net-phone users) pass everything on as it is, comfort noise included.
    if (from.codec == to.codec && from.eventType == to.eventType) return send(packet.data(), packet.size());
    const bool event = rtp.payloadType == from.eventType;
    const int outType = event ? to.eventType : to.codec;
    if (outType < 0) return;  // the partner takes no telephone events
    if (rtp.payloadType == outType) return send(packet.data(), packet.size());
    std::vector<std::uint8_t> out(kRtpHead);
    writeHeader(out.data(), rtp, outType);
    if (event) {
        out.insert(out.end(), rtp.payload.begin(), rtp.payload.end());
    } else {
        if (!KnownAudioPayloadType(rtp.payloadType)) return;  // comfort noise and the like
        const std::vector<std::int16_t> samples = from.transcoder.decode(rtp.payloadType, rtp.payload);
        const std::vector<std::uint8_t> payload = from.transcoder.encode(outType, samples);
        if (payload.empty()) return;
        out.insert(out.end(), payload.begin(), payload.end());
    }
    send(out.data(), out.size());
}

void RtpLegs::run() {
    std::vector<std::uint8_t> buffer(2048);
    std::vector<std::pair<std::string, std::shared_ptr<Leg>>> legs;
    std::vector<pollfd> fds;
    while (!stop_) {
        // Waits for a packet on any leg, a change of the legs, or the next tone packet that is due.
        int timeout = -1;
        {
            std::lock_guard l(lock_);
            legs.assign(legs_.begin(), legs_.end());
            const auto now = Clock::now();
            for (auto& [id, leg] : legs) {
                if (leg->media != LegMedia::Tone || !leg->havePeer) continue;
                const auto due = std::chrono::ceil<std::chrono::milliseconds>(leg->nextTone - now).count();
                const int ms = static_cast<int>(std::max<decltype(due)>(due, 0));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        fds.assign(1, pollfd{wake_, POLLIN, 0});
        for (auto& [id, leg] : legs) fds.push_back({leg->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            if (::read(wake_, &count, sizeof count) < 0) {
                // Nothing to take: another wake-up was read already.
            }
        }
        std::lock_guard l(lock_);
        for (std::size_t i = 0; i < legs.size(); ++i) {
            const std::string& id = legs[i].first;
            Leg* leg = legs[i].second.get();
            // A socket error (POLLERR) is taken by recvfrom too, or poll would report it forever.
            while (fds[i + 1].revents & (POLLIN | POLLERR)) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = recvfrom(leg->fd, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n <= 0) break;
                const auto rtp = ParseRtp(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
                if (!rtp) continue;
                // The first packet's source is the leg's peer from then on (for a SIP leg, the first
                // from the SDP's address or port); packets from anywhere else are somebody else's
                // stream, dropped.
                const bool stranger =
                    leg->latched ? !sameAddress(from, leg->peer)
                                 : leg->haveExpected && from.sin_addr.s_addr != leg->expected.sin_addr.s_addr &&
                                       from.sin_port != leg->expected.sin_port;
                if (stranger) {
                    if (++leg->dropped == 1 && log_) log_("media " + id + " drops from " + text(from));
                    continue;
                }
                ++leg->received;
                if (log_ && !leg->latched) log_("media " + id + " latched " + text(from));
                leg->peer = from;
                leg->havePeer = true;
                leg->latched = true;
                if (const char key = leg->keys.take(*rtp); key && onKey_) onKey_(id, key);
                if (leg->media == LegMedia::Echo) {
                    sendTo(*leg, from, buffer.data(), static_cast<std::size_t>(n));
                } else if (leg->media == LegMedia::Bridge) {
                    forward(*leg, *rtp, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
                }
            }
            if (leg->media == LegMedia::Tone && leg->havePeer) {
                const auto now = Clock::now();
                if (now >= leg->nextTone) {
                    sendTone(*leg);
                    leg->nextTone = std::max(leg->nextTone + std::chrono::milliseconds(20), now - std::chrono::milliseconds(100));
                }
            }
        }
    }
}

}  // namespace quorlan_gateway
