/*
 * Holds one fixed table of command codes, each row with a payload length rule per direction, and
 * answers lookups and length checks from it. A code-indexed array built at compile time maps every
 * byte value to its row, so FindCommand is a single array read. AcceptsPayload finds the row from
 * the payload's first byte and applies the rule for the link. For datagrams it also requires the
 * end mark when the row names one. The count-based rules take part of their length from a field
 * inside the payload itself.
 */
#include "protocol/command_catalogue.h"

#include <array>

#include "protocol/frame.h"

namespace orvane {
namespace {

using K = LengthRule::Kind;

// A default LengthRule is Kind::Never, so these helpers give each table cell a readable form.
constexpr LengthRule never() { return {}; }
constexpr LengthRule exact(std::uint32_t length) { return {K::Exact, length, 0}; }
constexpr LengthRule atLeast(std::uint32_t base, std::uint32_t countOffset) { return {K::AtLeast, base, countOffset}; }
constexpr LengthRule exactCount(std::uint32_t base, std::uint32_t countOffset) {
    return {K::ExactCount, base, countOffset};
}

// Names for the last column of each row, so a row reads as relayed or direct rather than a bare
// bool.
constexpr bool kRelayed = true;
constexpr bool kDirect = false;

// Relayed commands travel both ways on the server link with one rule. Rules are written
// (to server, to client, datagram).
constexpr CommandInfo kCatalogue[] = {
    {CMD_LOGIN, "CMD_LOGIN", exact(172), never(), never(), -1, kDirect},
    {CMD_STATE, "CMD_STATE", exact(260), exact(260), never(), -1, kDirect},
    {CMD_LOGIN_RESULT, "CMD_LOGIN_RESULT", never(), exact(83), never(), -1, kDirect},
    {CMD_GROUP_LIST, "CMD_GROUP_LIST", never(), exact(69), never(), -1, kDirect},
    {CMD_USER_LIST, "CMD_USER_LIST", never(), exact(260), never(), -1, kDirect},
    {CMD_KEEPALIVE, "CMD_KEEPALIVE", exact(1), exact(1), never(), -1, kDirect},
    {CMD_CHAT, "CMD_CHAT", atLeast(127, 9), atLeast(127, 9), atLeast(127, 9), -1, kRelayed},
    {CMD_CHAT_RECEIPT, "CMD_CHAT_RECEIPT", exact(21), exact(21), exact(21), 16, kRelayed},
    {CMD_FILE_OFFER, "CMD_FILE_OFFER", exact(341), exact(341), never(), -1, kRelayed},
    {CMD_FILE_ANSWER, "CMD_FILE_ANSWER", exact(127), exact(127), never(), -1, kRelayed},
    {CMD_FILE_DATA, "CMD_FILE_DATA", exact(1406), exact(1406), exact(1406), 1401, kRelayed},
    {CMD_FILE_ACK, "CMD_FILE_ACK", exact(106), exact(106), exact(106), 101, kRelayed},
    {CMD_FILE_CANCEL, "CMD_FILE_CANCEL", exact(86), exact(86), never(), -1, kRelayed},
    {CMD_FILE_INTERRUPT, "CMD_FILE_INTERRUPT", exact(90), exact(90), never(), -1, kRelayed},
    {CMD_FILE_DONE, "CMD_FILE_DONE", exact(90), exact(90), never(), -1, kRelayed},
    {CMD_FILE_BLOCK_MAP, "CMD_FILE_BLOCK_MAP", exact(502), exact(502), exact(502), -1, kRelayed},
    {CMD_CONVERSATION_MEMBERS, "CMD_CONVERSATION_MEMBERS", exact(141), exact(141), never(), -1, kRelayed},
    {CMD_AUDIO_DATA, "CMD_AUDIO_DATA", exact(1041), exact(1041), atLeast(17, 12), -1, kRelayed},
    {CMD_AUDIO_INVITE, "CMD_AUDIO_INVITE", exact(117), exact(117), never(), -1, kRelayed},
    {CMD_AUDIO_ANSWER, "CMD_AUDIO_ANSWER", exact(50), exact(50), never(), -1, kRelayed},
    {CMD_AUDIO_CANCEL, "CMD_AUDIO_CANCEL", exact(9), exact(9), never(), -1, kRelayed},
    {CMD_AUDIO_STOP, "CMD_AUDIO_STOP", exact(9), exact(9), never(), -1, kRelayed},
    {CMD_VIDEO_INVITE, "CMD_VIDEO_INVITE", exact(157), exact(157), never(), -1, kRelayed},
    {CMD_VIDEO_CANCEL, "CMD_VIDEO_CANCEL", exact(9), exact(9), never(), -1, kRelayed},
    {CMD_VIDEO_ANSWER, "CMD_VIDEO_ANSWER", exact(90), exact(90), never(), -1, kRelayed},
    {CMD_VIDEO_STOP, "CMD_VIDEO_STOP", exact(9), exact(9), never(), -1, kRelayed},
    {CMD_VIDEO_DATA, "CMD_VIDEO_DATA", exact(1054), exact(1054), atLeast(30, 25), -1, kRelayed},
    {CMD_VIDEO_FORMAT, "CMD_VIDEO_FORMAT", exact(261), exact(261), never(), -1, kRelayed},
    {CMD_VIDEO_CODEC, "CMD_VIDEO_CODEC", exact(261), exact(261), never(), -1, kRelayed},
    {CMD_TYPING, "CMD_TYPING", exact(82), exact(82), exact(82), 77, kRelayed},
    {CMD_UDP_REGISTER, "CMD_UDP_REGISTER", never(), never(), exact(49), 44, kDirect},
    {CMD_UDP_PROBE, "CMD_UDP_PROBE", never(), never(), exact(93), 88, kDirect},
    {CMD_UDP_PROBE_REPLY, "CMD_UDP_PROBE_REPLY", never(), never(), exact(73), 68, kDirect},
    {CMD_PEER_ENDPOINTS, "CMD_PEER_ENDPOINTS", exact(49), exact(49), never(), -1, kDirect},
    {CMD_MEDIA_TIMEOUT, "CMD_MEDIA_TIMEOUT", exact(12), exact(12), never(), -1, kRelayed},
    {CMD_NICKNAME, "CMD_NICKNAME", never(), exact(260), never(), -1, kDirect},
    {CMD_CONFIG_CHANGED, "CMD_CONFIG_CHANGED", never(), exact(1), never(), -1, kDirect},
    {CMD_MEETING_INVITE, "CMD_MEETING_INVITE", exact(45), exact(45), exact(45), 40, kRelayed},
    {CMD_LOGIN_CHALLENGE, "CMD_LOGIN_CHALLENGE", exact(1), exact(22), never(), -1, kDirect},
    {CMD_SEARCH_RESULT, "CMD_SEARCH_RESULT", exact(1), exact(614), never(), -1, kDirect},
    {CMD_SEARCH, "CMD_SEARCH", exact(88), never(), never(), -1, kDirect},
    {CMD_FRIEND_OP, "CMD_FRIEND_OP", exact(96), never(), never(), -1, kDirect},
    {CMD_GROUP_OP, "CMD_GROUP_OP", exact(65), never(), never(), -1, kDirect},
    {CMD_USER_INFO, "CMD_USER_INFO", exact(96), exactCount(614, 609), never(), -1, kDirect},
    {CMD_USER_INFO_UPDATE, "CMD_USER_INFO_UPDATE", exactCount(614, 609), never(), never(), -1, kDirect},
    {CMD_FRIEND_REMARK, "CMD_FRIEND_REMARK", exact(96), never(), never(), -1, kDirect},
    {CMD_UDP_KEEPALIVE, "CMD_UDP_KEEPALIVE", never(), never(), exact(1), -1, kDirect},
};

// Index by code for constant-time lookup on the reader path.
constexpr auto kIndex = [] {
    // Every slot starts at -1, so codes missing from the table, such as 33 or 34, map to no row.
    // Each row then stores its position under its code, and a code listed twice would keep its
    // later row.
    std::array<std::int16_t, 256> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i) index[kCatalogue[i].code] = static_cast<std::int16_t>(i);
    return index;
}();

// Reads the count as little-endian whatever the host byte order.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool LengthRule::accepts(const std::uint8_t* payload, std::size_t length) const {
    switch (kind) {
        case Kind::Never:
            return false;
        case Kind::Exact:
            return length == base;
        case Kind::AtLeast:
        case Kind::ExactCount: {
            // The count sits in the data (payload offset countOffset + 1); it must lie inside the payload.
            std::size_t at = static_cast<std::size_t>(countOffset) + 1;
            // The four count bytes must fit. For CMD_CHAT, countOffset 9 puts the count at payload
            // bytes 10 to 13, so a payload under 14 bytes is refused before reading.
            if (length < at + 4) return false;
            // Summed in 64 bits so a count near 2^32 cannot wrap to a small total. With base 127
            // and count 20, AtLeast needs 147 bytes or more, and ExactCount needs exactly 147.
            std::uint64_t needed = static_cast<std::uint64_t>(base) + le32(payload + at);
            return kind == Kind::AtLeast ? length >= needed : length == needed;
        }
    }
    // Reached only if kind holds a value outside the enumerators.
    return false;
}

const CommandInfo* FindCommand(std::uint8_t code) {
    // The index is signed so -1 can mark an empty slot; code is a byte, so it always falls inside
    // the 256 slots.
    auto i = kIndex[code];
    return i < 0 ? nullptr : &kCatalogue[i];
}

bool AcceptsPayload(Link link, const std::uint8_t* payload, std::size_t length) {
    // An empty payload has no code byte to look up.
    if (length == 0) return false;
    const CommandInfo* info = FindCommand(payload[0]);
    if (!info) return false;
    switch (link) {
        case Link::ToServer:
            return info->toServer.accepts(payload, length);
        case Link::ToClient:
            return info->toClient.accepts(payload, length);
        case Link::Datagram: {
            if (!info->datagram.accepts(payload, length)) return false;
            if (info->datagramEndMark < 0) return true;
            // In each row that names an end mark, the mark sits in the last four bytes of an
            // exact-length payload. CMD_FILE_DATA has 1406 bytes and mark offset 1401, so the mark
            // spans payload bytes 1402 to 1405. The bound check still guards the read.
            std::size_t at = static_cast<std::size_t>(info->datagramEndMark) + 1;
            return at + 4 <= length && le32(payload + at) == RECORD_END_MARK;
        }
    }
    return false;
}

std::string_view CommandName(std::uint8_t code) {
    const CommandInfo* info = FindCommand(code);
    // Codes without a row give the fixed text "unknown".
    return info ? info->name : std::string_view("unknown");
}

}  // namespace orvane
