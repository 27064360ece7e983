#pragma once
// The application data records a terminal sends, numbers big-endian:
//  - the data record (COMMAND_DATA): type, sender (text 32), names length N, data length D, then N
//    bytes of tab-separated recipient names and D bytes of data. Handed to the caller with its head
//    in host order, as a `DataPacket`.
//  - the channel record (COMMAND_DATA_CHANNEL, to the one peer of the link): type, data length D,
//    then the data.
//  - the relay record (COMMAND_DATA_RELAY): the peer (text 32), the message length M, then a whole
//    message for that peer (toward a relay terminal) or from it (back from the relay terminal).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qlterminal/nvx_udp.h"
#include "terminal/transport/packet_format.h"

namespace qlterminal {

namespace datarec {
inline constexpr std::size_t Type = 0, Sender = 4, NamesLength = 36, DataLength = 40, Size = 44;
}
namespace channelrec {
inline constexpr std::size_t Type = 0, DataLength = 4, Size = 8;
}
namespace relayrec {
inline constexpr std::size_t Peer = 0, MessageLength = 32, Size = 36;
}
static_assert(datarec::Size == sizeof(DataPacket), "the caller's head has the size of the wire head");

// Names and text fields hold at most 31 characters and a terminating zero.
inline constexpr std::size_t kNameTextWidth = 32;

struct DataHead {
    std::uint32_t type = 0;
    std::string sender;
    std::uint32_t namesLength = 0, dataLength = 0;
};
struct ChannelHead {
    std::uint32_t type = 0, dataLength = 0;
};
struct RelayHead {
    std::string peer;
    std::uint32_t messageLength = 0;
};

Bytes DataRecord(std::uint32_t type, std::string_view sender, std::string_view names,
                 std::span<const std::uint8_t> data);
Bytes ChannelRecord(std::uint32_t type, std::span<const std::uint8_t> data);
Bytes RelayRecord(std::string_view peer, std::span<const std::uint8_t> message);

// The head of a record of exactly `size` bytes; none when it is shorter than its head or its
// lengths do not add up to `size` (data records: or name lists longer than `maxNames`).
std::optional<DataHead> ReadDataHead(const std::uint8_t* record, std::size_t size, std::uint32_t maxNames);
std::optional<ChannelHead> ReadChannelHead(const std::uint8_t* record, std::size_t size);
std::optional<RelayHead> ReadRelayHead(const std::uint8_t* record, std::size_t size);

// The data record that a channel record from `sender` amounts to, addressed to `receiver` alone.
Bytes DataRecordFromChannel(const std::uint8_t* record, std::string_view sender, std::string_view receiver);
// Replaces the peer of a relay record (the relay terminal names the sender for the receiver).
void SetRelayPeer(Bytes& record, std::string_view peer);
// Rewrites the head of a data record in place as the caller's `DataPacket` (host order).
void DataHeadToHost(Bytes& record);

}  // namespace qlterminal
