#pragma once
// RTP packets as the gateway reads them: the fixed header with its CSRC list and extension
// skipped, and the telephone events of RFC 4733 (a key pressed on a phone). Every read is bounded
// by the packet; a packet that does not fit is not an RTP packet.

#include <cstdint>
#include <optional>
#include <span>

namespace quorlan_gateway {

// The payload type number of telephone events; the library's engine sends them with it.
inline constexpr int kTelephoneEventPayloadType = 101;

struct RtpView {
    bool marker = false;
    int payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::span<const std::uint8_t> payload;
};

std::optional<RtpView> ParseRtp(std::span<const std::uint8_t> packet);

struct TelephoneEvent {
    int event = 0;       // 0-9 digits, 10 "*", 11 "#", 12-15 "A"-"D", others not keys
    bool end = false;
    int volume = 0;
    std::uint16_t duration = 0;
};

std::optional<TelephoneEvent> ParseTelephoneEvent(std::span<const std::uint8_t> payload);

// The key of an event number, or 0 when it is not a key.
char EventKey(int event);

// Turns a leg's telephone-event packets into keys: each event is reported once, whatever the
// number of packets (updates, the three end packets, resends) that carry it.
class KeyTracker {
public:
    // The key of a newly begun event, or 0.
    char take(const RtpView& packet);

private:
    bool seen_ = false;
    std::uint32_t ssrc_ = 0, timestamp_ = 0;
};

}  // namespace quorlan_gateway
