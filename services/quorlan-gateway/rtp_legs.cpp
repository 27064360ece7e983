#include "rtp_legs.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "terminal/media/speech_media.h"

namespace quorlan_gateway {

namespace {

constexpr int kSamplesPerPacket = 160;  // 20 ms at 8 kHz
constexpr int kRtpHead = 12;
constexpr int kG729Frame = 80;        // samples of one G.729 frame
constexpr int kG729FrameBytes = 10;
using Clock = std::chrono::steady_clock;

// A leg's G.729 encoder for the tone.
struct G729Encoder {
    void* handle = qlterminal::media::ql_g729a_init_encoder();
    ~G729Encoder() { qlterminal::media::ql_g729a_destroy_encoder(handle); }
};

}  // namespace

struct RtpLegs::Leg {
    int fd = -1;
    std::uint16_t port = 0;
    LegMedia media = LegMedia::Silent;
    std::string partner;
    sockaddr_in peer{};
    bool havePeer = false;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    double phase = 0;
    Clock::time_point nextTone = Clock::now();
    std::uint64_t received = 0, sent = 0;
    KeyTracker keys;
    std::unique_ptr<G729Encoder> encoder;
    ~Leg() {
        if (fd >= 0) ::close(fd);
    }
};

std::uint8_t LinearToMulaw(std::int16_t sample) {
    constexpr int kBias = 0x84, kClip = 32635;
    int s = sample;
    const int sign = s < 0 ? 0x80 : 0;
    if (s < 0) s = -s;
    if (s > kClip) s = kClip;
    s += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (s >> (exponent + 3)) & 0x0f;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

RtpLegs::RtpLegs(std::string bindAddress, double toneHz, int payloadType, KeyFn onKey)
    : bind_(std::move(bindAddress)), toneHz_(toneHz), payloadType_(payloadType), onKey_(std::move(onKey)) {
    thread_ = std::thread([this] { run(); });
}

RtpLegs::~RtpLegs() {
    stop_ = true;
    thread_.join();
}

std::uint16_t RtpLegs::open(const std::string& id, LegMedia media, std::uint16_t firstPort) {
    auto leg = std::make_shared<Leg>();
    for (unsigned port = firstPort; port < 65535 && leg->port == 0; port += 2) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, bind_.c_str(), &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            leg->fd = fd;
            leg->port = static_cast<std::uint16_t>(port);
        } else {
            ::close(fd);
        }
    }
    if (leg->port == 0) return 0;
    leg->media = media;
    leg->ssrc = std::random_device{}();
    std::lock_guard l(lock_);
    legs_[id] = leg;
    return leg->port;
}

void RtpLegs::setMedia(const std::string& id, LegMedia media, const std::string& partner) {
    std::lock_guard l(lock_);
    if (auto it = legs_.find(id); it != legs_.end()) {
        it->second->media = media;
        it->second->partner = partner;
    }
}

void RtpLegs::close(const std::string& id) {
    std::lock_guard l(lock_);
    legs_.erase(id);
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
    packet[0] = 0x80;
    packet[1] = static_cast<std::uint8_t>(payloadType_);
    packet[2] = static_cast<std::uint8_t>(leg.sequence >> 8);
    packet[3] = static_cast<std::uint8_t>(leg.sequence);
    for (int i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<std::uint8_t>(leg.timestamp >> (24 - 8 * i));
        packet[8 + i] = static_cast<std::uint8_t>(leg.ssrc >> (24 - 8 * i));
    }
    const double step = 2 * std::numbers::pi * toneHz_ / 8000.0;
    std::int16_t samples[kSamplesPerPacket];
    for (auto& sample : samples) {
        sample = static_cast<std::int16_t>(8000 * std::sin(leg.phase));
        leg.phase = std::fmod(leg.phase + step, 2 * std::numbers::pi);
    }
    std::size_t size = kRtpHead;
    if (payloadType_ == kG729PayloadType) {
        if (!leg.encoder) leg.encoder = std::make_unique<G729Encoder>();
        for (int f = 0; f < kSamplesPerPacket / kG729Frame; ++f, size += kG729FrameBytes)
            qlterminal::media::ql_g729a_encoder(leg.encoder->handle, samples + f * kG729Frame, packet + size);
    } else {
        for (std::int16_t sample : samples) packet[size++] = LinearToMulaw(sample);
    }
    ++leg.sequence;
    leg.timestamp += kSamplesPerPacket;
    if (sendto(leg.fd, packet, size, 0, reinterpret_cast<sockaddr*>(&leg.peer), sizeof leg.peer) > 0) ++leg.sent;
}

void RtpLegs::run() {
    std::vector<std::uint8_t> buffer(2048);
    while (!stop_) {
        std::vector<std::pair<std::string, std::shared_ptr<Leg>>> legs;
        {
            std::lock_guard l(lock_);
            legs.assign(legs_.begin(), legs_.end());
        }
        std::vector<pollfd> fds;
        fds.reserve(legs.size());
        for (auto& [id, leg] : legs) fds.push_back({leg->fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 5);
        std::lock_guard l(lock_);
        for (auto& [id, leg] : legs) {
            for (;;) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = recvfrom(leg->fd, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n <= 0) break;
                const auto rtp = ParseRtp(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
                if (!rtp) continue;
                ++leg->received;
                leg->peer = from;
                leg->havePeer = true;
                if (const char key = leg->keys.take(*rtp); key && onKey_) onKey_(id, key);
                if (leg->media == LegMedia::Echo) {
                    if (sendto(leg->fd, buffer.data(), static_cast<std::size_t>(n), 0,
                               reinterpret_cast<sockaddr*>(&from), sizeof from) > 0)
                        ++leg->sent;
                } else if (leg->media == LegMedia::Bridge) {
                    auto partner = legs_.find(leg->partner);
                    if (partner != legs_.end() && partner->second->havePeer) {
                        Leg& p = *partner->second;
                        if (sendto(p.fd, buffer.data(), static_cast<std::size_t>(n), 0,
                                   reinterpret_cast<sockaddr*>(&p.peer), sizeof p.peer) > 0)
                            ++p.sent;
                    }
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
