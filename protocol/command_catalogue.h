#pragma once
// The command catalogue of the server link and of client datagrams: code, name and the payload
// length each direction accepts. One table serves the client's server-link reader, its datagram
// loop and the reference server.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

enum Command : std::uint8_t {
    CMD_LOGIN = 1,
    CMD_STATE = 2,
    CMD_LOGIN_RESULT = 3,
    CMD_GROUP_LIST = 4,
    CMD_USER_LIST = 5,
    CMD_KEEPALIVE = 6,
    CMD_CHAT = 7,
    CMD_CHAT_RECEIPT = 8,
    CMD_FILE_OFFER = 9,
    CMD_FILE_ANSWER = 10,
    CMD_FILE_DATA = 11,
    CMD_FILE_ACK = 12,
    CMD_FILE_CANCEL = 13,
    CMD_FILE_INTERRUPT = 14,
    CMD_FILE_DONE = 15,
    CMD_FILE_BLOCK_MAP = 16,
    CMD_CONVERSATION_MEMBERS = 17,
    CMD_AUDIO_DATA = 18,
    CMD_AUDIO_INVITE = 19,
    CMD_AUDIO_ANSWER = 20,
    CMD_AUDIO_CANCEL = 21,
    CMD_AUDIO_STOP = 22,
    CMD_VIDEO_INVITE = 23,
    CMD_VIDEO_CANCEL = 24,
    CMD_VIDEO_ANSWER = 25,
    CMD_VIDEO_STOP = 26,
    CMD_VIDEO_DATA = 27,
    CMD_VIDEO_FORMAT = 28,
    CMD_VIDEO_CODEC = 29,
    CMD_TYPING = 30,
    CMD_UDP_REGISTER = 31,
    CMD_UDP_PROBE = 32,
    CMD_UDP_PROBE_REPLY = 35,
    CMD_PEER_ENDPOINTS = 36,
    CMD_MEDIA_TIMEOUT = 37,
    CMD_NICKNAME = 38,
    CMD_CONFIG_CHANGED = 40,
    CMD_MEETING_INVITE = 41,
    CMD_LOGIN_CHALLENGE = 53,
    CMD_SEARCH_RESULT = 54,
    CMD_SEARCH = 55,
    CMD_FRIEND_OP = 56,
    CMD_GROUP_OP = 57,
    CMD_USER_INFO = 58,
    CMD_USER_INFO_UPDATE = 59,
    CMD_FRIEND_REMARK = 60,
    CMD_UDP_KEEPALIVE = 128,
};

// Where a payload travels; each direction has its own length rule.
enum class Link {
    ToServer,  // client -> server on the server link (what the server accepts)
    ToClient,  // server -> client on the server link (what the client's reader accepts)
    Datagram,  // inside a UDP datagram (client <-> client, client <-> server UDP port)
};

// A payload length rule. L counts the payload including the code byte. For the count rules the
// 32-bit little-endian count n sits at `countOffset` of the data (the byte after the code).
struct LengthRule {
    enum class Kind : std::uint8_t {
        Never,       // not accepted in this direction
        Exact,       // L == base
        AtLeast,     // L >= base + n
        ExactCount,  // L == base + n
    };
    Kind kind = Kind::Never;
    std::uint32_t base = 0;
    std::uint32_t countOffset = 0;

    bool accepts(const std::uint8_t* payload, std::size_t length) const;
};

struct CommandInfo {
    std::uint8_t code;
    std::string_view name;
    LengthRule toServer;
    LengthRule toClient;
    LengthRule datagram;
    // Data offset of RECORD_END_MARK that a datagram must carry; -1 when none is required.
    int datagramEndMark;
    bool relayed;  // the server hands it on to the user named in its data
};

// The entry for a code, or nullptr for a code the catalogue does not hold.
const CommandInfo* FindCommand(std::uint8_t code);

// True when the payload (code byte first) has a known code whose rule for `link` accepts its
// length; for datagrams the required end mark is checked too.
bool AcceptsPayload(Link link, const std::uint8_t* payload, std::size_t length);

// The name of a code ("CMD_CHAT"), or "unknown".
std::string_view CommandName(std::uint8_t code);

}  // namespace orvane
