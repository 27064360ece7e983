#include "protocol/relay_fields.h"

#include <array>

#include "protocol/command_catalogue.h"

namespace orvane {
namespace {

constexpr std::int16_t kNoSender = -1;

constexpr RelayFields kRelayFields[] = {
    {CMD_CHAT, 1, 5},                  // MessageKind, receiver, sender
    {CMD_CHAT_RECEIPT, 0, 4},          // the acknowledged message's sender, then the acknowledging user
    {CMD_FILE_OFFER, 0, 4},
    {CMD_FILE_ANSWER, 0, kNoSender},   // the file's sender; the answerer is not named
    {CMD_FILE_DATA, 0, kNoSender},
    {CMD_FILE_ACK, 0, kNoSender},
    {CMD_FILE_CANCEL, 0, kNoSender},
    {CMD_FILE_INTERRUPT, 0, 4},
    {CMD_FILE_DONE, 0, 4},             // the file's sender, then its receiver (who sends this)
    {CMD_FILE_BLOCK_MAP, 0, 4},        // the file's sender, then its receiver (who sends this)
    {CMD_CONVERSATION_MEMBERS, 0, kNoSender},
    {CMD_AUDIO_DATA, 0, 4},
    {CMD_AUDIO_INVITE, 0, 4},
    {CMD_AUDIO_ANSWER, 0, 4},
    {CMD_AUDIO_CANCEL, 0, 4},
    {CMD_AUDIO_STOP, 0, 4},
    {CMD_VIDEO_INVITE, 0, 4},
    {CMD_VIDEO_CANCEL, 0, 4},
    {CMD_VIDEO_ANSWER, 0, 4},
    {CMD_VIDEO_STOP, 0, 4},
    {CMD_VIDEO_DATA, 0, 4},
    {CMD_VIDEO_FORMAT, 0, kNoSender},
    {CMD_VIDEO_CODEC, 0, kNoSender},
    {CMD_TYPING, 0, 4},
    {CMD_PEER_ENDPOINTS, 0, 4},        // the link id (the peer), then the announcing user
    {CMD_MEDIA_TIMEOUT, 0, 4},
    {CMD_MEETING_INVITE, 4, 0},        // inviter first, then the invited user
};

constexpr auto kIndex = [] {
    std::array<std::int8_t, 256> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(kRelayFields); ++i) index[kRelayFields[i].code] = static_cast<std::int8_t>(i);
    return index;
}();

}  // namespace

std::optional<RelayFields> FindRelayFields(std::uint8_t code) {
    auto i = kIndex[code];
    if (i < 0) return std::nullopt;
    return kRelayFields[i];
}

std::optional<std::int32_t> PayloadId(std::span<const std::uint8_t> payload, std::uint16_t dataOffset) {
    std::size_t at = std::size_t{dataOffset} + 1;
    if (payload.size() < at + 4) return std::nullopt;
    const std::uint8_t* p = payload.data() + at;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

}  // namespace orvane
