/*
 * Builds the three application record kinds byte by byte and checks their heads when they arrive.
 * DataRecord, ChannelRecord and RelayRecord write a fixed head with big-endian lengths, followed
 * by the variable parts. The Read*Head functions accept a record only when its stated lengths add
 * up to exactly the bytes received. DataRecordFromChannel and SetRelayPeer rewrite records as they
 * pass through, and DataHeadToHost turns an accepted data head into the caller's host-order
 * DataPacket in place.
 */
#include "terminal/transport/data_records.h"

#include <algorithm>
#include <cstring>

#include "terminal/transport/session_records.h"

namespace qlterminal {

namespace {

// Zero-fills all kNameTextWidth bytes and then copies at most 31 characters, so the field always
// ends in a zero. A 40-character name keeps its first 31.
void putName(std::uint8_t* field, std::string_view name) {
    std::memset(field, 0, kNameTextWidth);
    std::memcpy(field, name.data(), std::min(name.size(), kNameTextWidth - 1));
}

}  // namespace

Bytes DataRecord(std::uint32_t type, std::string_view sender, std::string_view names,
                 std::span<const std::uint8_t> data) {
    // The head's offsets index into this buffer, so it is sized for the head and both variable
    // parts before anything is written. The names follow the head directly and the data follows
    // the names.
    Bytes m(datarec::Size + names.size() + data.size(), 0);
    putBE32(&m[datarec::Type], type);
    putName(&m[datarec::Sender], sender);
    putBE32(&m[datarec::NamesLength], static_cast<std::uint32_t>(names.size()));
    putBE32(&m[datarec::DataLength], static_cast<std::uint32_t>(data.size()));
    if (!names.empty()) std::memcpy(&m[datarec::Size], names.data(), names.size());
    if (!data.empty()) std::memcpy(&m[datarec::Size + names.size()], data.data(), data.size());
    return m;
}

Bytes ChannelRecord(std::uint32_t type, std::span<const std::uint8_t> data) {
    Bytes m(channelrec::Size + data.size());
    putBE32(&m[channelrec::Type], type);
    putBE32(&m[channelrec::DataLength], static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(&m[channelrec::Size], data.data(), data.size());
    return m;
}

Bytes RelayRecord(std::string_view peer, std::span<const std::uint8_t> message) {
    Bytes m(relayrec::Size + message.size(), 0);
    // Only the text before the first zero becomes the peer name, so a name padded with zeros is
    // stored unchanged.
    putName(&m[relayrec::Peer], peer.substr(0, peer.find('\0')));
    putBE32(&m[relayrec::MessageLength], static_cast<std::uint32_t>(message.size()));
    if (!message.empty()) std::memcpy(&m[relayrec::Size], message.data(), message.size());
    return m;
}

std::optional<DataHead> ReadDataHead(const std::uint8_t* p, std::size_t size, std::uint32_t maxNames) {
    if (size < datarec::Size) return std::nullopt;
    DataHead h;
    h.type = getBE32(p + datarec::Type);
    h.namesLength = getBE32(p + datarec::NamesLength);
    h.dataLength = getBE32(p + datarec::DataLength);
    // The sum is taken in size_t so that two large 32-bit lengths cannot wrap. For example, with
    // namesLength 10 and dataLength 100, only a size of 44 + 10 + 100 = 154 is accepted.
    if (h.namesLength > maxNames || h.dataLength > size ||
        datarec::Size + std::size_t{h.namesLength} + h.dataLength != size)
        return std::nullopt;
    h.sender = FixedText(p + datarec::Sender, kNameTextWidth);
    return h;
}

std::optional<ChannelHead> ReadChannelHead(const std::uint8_t* p, std::size_t size) {
    if (size < channelrec::Size) return std::nullopt;
    ChannelHead h{getBE32(p + channelrec::Type), getBE32(p + channelrec::DataLength)};
    if (channelrec::Size + std::size_t{h.dataLength} != size) return std::nullopt;
    return h;
}

std::optional<RelayHead> ReadRelayHead(const std::uint8_t* p, std::size_t size) {
    if (size < relayrec::Size) return std::nullopt;
    RelayHead h{FixedText(p + relayrec::Peer, kNameTextWidth), getBE32(p + relayrec::MessageLength)};
    if (relayrec::Size + std::size_t{h.messageLength} != size) return std::nullopt;
    return h;
}

// The length is read from the record itself and not checked here, so the record must hold as many
// bytes as its head states. The name list gets a terminating zero, which makes namesLength
// receiver.size() + 1.
Bytes DataRecordFromChannel(const std::uint8_t* record, std::string_view sender, std::string_view receiver) {
    const std::uint32_t length = getBE32(record + channelrec::DataLength);
    std::string names(receiver);
    names.push_back('\0');
    return DataRecord(getBE32(record + channelrec::Type), sender, names, {record + channelrec::Size, length});
}

// The record must already hold at least the relayrec head. The message after the head is left
// untouched.
void SetRelayPeer(Bytes& record, std::string_view peer) {
    putName(&record[relayrec::Peer], peer);
}

// Only the first sizeof(DataPacket) bytes, which equal the wire head size, are overwritten, so the
// names and data keep their offsets. The last byte of the sender is forced to zero even when the
// wire field was full.
void DataHeadToHost(Bytes& record) {
    DataPacket head;
    head.dataType = static_cast<std::int32_t>(getBE32(&record[datarec::Type]));
    std::memcpy(head.sender, &record[datarec::Sender], sizeof head.sender);
    head.sender[sizeof head.sender - 1] = 0;
    head.namesLength = static_cast<std::int32_t>(getBE32(&record[datarec::NamesLength]));
    head.dataLength = static_cast<std::int32_t>(getBE32(&record[datarec::DataLength]));
    std::memcpy(record.data(), &head, sizeof head);
}

}  // namespace qlterminal
