#pragma once
// The record of a call the gateway bridged to its SIP trunk, as it reports it to the service
// host (NVX_UDP_ReportCDR: 174 bytes, the 32-bit fields in host order; the library turns them
// big-endian on the way).

#include <array>
#include <cstdint>
#include <string>

namespace quorlan_gateway {

struct CallRecord {
    static constexpr std::size_t kSize = 174;
    static constexpr std::size_t kTerminal = 0, kNumber = 32, kStart = 64, kSeconds = 68, kSipCallId = 72,
                                 kDirection = 162, kStatus = 166, kEndedBy = 170;
    static constexpr std::size_t kTextSize = 32, kSipCallIdSize = kDirection - kSipCallId;

    enum Direction : std::int32_t { kOutgoing = 1, kIncoming = 2 };
    enum EndedBy : std::int32_t { kByGateway = 0, kByNetPhone = 1, kBySipSide = 2 };

    std::string terminal;      // the net-phone user
    std::string number;        // the number dialled, or the SIP caller's number
    std::int32_t start = 0;    // when the call was connected, seconds since 1970 (UTC)
    std::int32_t seconds = 0;  // how long it was connected
    std::string sipCallId;     // longer ones are cut; the text is always NUL-terminated
    Direction direction = kOutgoing;
    std::int32_t status = 200;  // the SIP answer that connected it
    EndedBy endedBy = kByGateway;

    std::array<std::uint8_t, kSize> encode() const;
};
static_assert(CallRecord::kEndedBy + 4 == CallRecord::kSize);

}  // namespace quorlan_gateway
