/*
 * Parses RTP packets into views over the caller's buffer and turns RFC 4733 telephone events into
 * keys. ParseRtp yields the payload span that ParseTelephoneEvent reads, and KeyTracker::take
 * chains both, keeping the last event's SSRC and timestamp so the many packets of one event report
 * its key once. The returned payload points into the packet passed in, so that buffer must outlive
 * the view.
 */
#include "rtp_packet.h"

namespace quorlan_gateway {

namespace {

constexpr std::size_t kFixedHeader = 12;
constexpr std::size_t kEventPayload = 4;
constexpr char kKeys[] = "0123456789*#ABCD";

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::optional<RtpView> ParseRtp(std::span<const std::uint8_t> packet) {
    if (packet.size() < kFixedHeader || (packet[0] >> 6) != 2) return std::nullopt;
    const bool padding = packet[0] & 0x20, extension = packet[0] & 0x10;
    // The low four bits count CSRCs of four bytes each: two CSRCs make a 20-byte header.
    std::size_t head = kFixedHeader + 4u * (packet[0] & 0x0f);
    if (extension) {
        if (packet.size() < head + 4) return std::nullopt;
        // The extension's own four-byte header holds its length in 32-bit words at bytes 2 and 3;
        // a length of 1 after a 20-byte header gives 20 + 4 + 4 = 28.
        head += 4 + 4u * (static_cast<std::size_t>(packet[head + 2]) << 8 | packet[head + 3]);
    }
    if (packet.size() < head) return std::nullopt;
    std::size_t end = packet.size();
    if (padding) {
        // The last byte counts the padding including itself, so zero, or more than the bytes after
        // the header, is malformed.
        const std::size_t pad = packet.back();
        if (pad == 0 || pad > end - head) return std::nullopt;
        end -= pad;
    }
    RtpView v;
    v.marker = packet[1] & 0x80;
    v.payloadType = packet[1] & 0x7f;
    v.sequence = static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
    v.timestamp = be32(&packet[4]);
    v.ssrc = be32(&packet[8]);
    v.payload = packet.subspan(head, end - head);
    return v;
}

std::optional<TelephoneEvent> ParseTelephoneEvent(std::span<const std::uint8_t> payload) {
    // Several events in one packet (RFC 4733 redundancy) begin with the newest; one is enough.
    if (payload.size() < kEventPayload) return std::nullopt;
    TelephoneEvent e;
    e.event = payload[0];
    e.end = payload[1] & 0x80;
    e.volume = payload[1] & 0x3f;
    e.duration = static_cast<std::uint16_t>(payload[2] << 8 | payload[3]);
    return e;
}

char EventKey(int event) { return event >= 0 && event < 16 ? kKeys[event] : 0; }

char KeyTracker::take(const RtpView& packet) {
    if (packet.payloadType != kTelephoneEventPayloadType) return 0;
    auto e = ParseTelephoneEvent(packet.payload);
    if (!e) return 0;
    // An event is its RTP timestamp: every packet of one event carries the timestamp of its start.
    if (seen_ && packet.ssrc == ssrc_ && packet.timestamp == timestamp_) return 0;
    // Any parsed event is remembered, even one that EventKey maps to 0.
    seen_ = true;
    ssrc_ = packet.ssrc;
    timestamp_ = packet.timestamp;
    return EventKey(e->event);
}

}  // namespace quorlan_gateway
