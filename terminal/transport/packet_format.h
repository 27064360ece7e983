#pragma once
// Wire formats of the terminal transport: the message that commands travel in, the long frame that
// carries a message or a fragment of it, the short frame for small single-datagram messages, the
// byte scrambler and the 16-bit frame checksum.
//
// The scrambler is obfuscation, not security: the table is fixed and public, and the per-link key
// only varies the pattern. Confidentiality must not be expected from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlterminal {

using Bytes = std::vector<std::uint8_t>;
using Key16 = std::array<std::uint8_t, 16>;

inline constexpr std::uint16_t PACK_MAGIC = 0x9F9E;
inline constexpr std::uint16_t PACK_TRAILER = 0xF9E9;

// Frame kinds (offset 19 of a long frame); the last two exist only inside the receiver.
inline constexpr std::uint8_t PACK_DATA = 0;
inline constexpr std::uint8_t PACK_RESEND_REQUEST = 1;
inline constexpr std::uint8_t PACK_MISSING = 3;
inline constexpr std::uint8_t PACK_CONSUMED = 5;

inline constexpr std::size_t kConnectionIdSize = 17;  // 16 characters and a NUL
inline constexpr std::size_t kMaxMessage = 65536;

// Message layout.
namespace msg {
inline constexpr std::size_t Magic = 0, ConnectionId = 2, Kind = 19, Sequence = 20, Count = 24, Index = 26,
                             Tick1 = 28, Tick2 = 32, Length = 36, Checksum = 40, Salt = 42, Clock = 44,
                             Command = 48, PayloadLength = 50, Payload = 54;
inline constexpr std::size_t Overhead = 56;  // total = payload length + 56
}  // namespace msg

// Long frame layout: the header shares offsets 0..47 with the message; data from 48.
namespace longframe {
inline constexpr std::size_t Header = 48, Overhead = 50;
inline constexpr std::size_t MaxData = 65536;
}  // namespace longframe

// Short frame layout.
namespace shortframe {
inline constexpr std::size_t Sequence = 3, Command = 7, Length = 9, Data = 11, Overhead = 13;
inline constexpr std::uint16_t ChannelBit = 0x8000;
}  // namespace shortframe

// Command catalogue.
enum Command : std::uint16_t {
    COMMAND_CONNECT_BEGIN = 1001,
    COMMAND_CONNECT_LOGIN = 1002,
    COMMAND_CONNECT_LOGOFF = 1003,
    COMMAND_CONNECT_TEST = 1004,
    COMMAND_REQUEST_TERMINALS = 1005,
    COMMAND_REPORT_QUERY = 1006,
    COMMAND_REQUEST_TRANSFERPROXY = 1009,
    COMMAND_CONNECT_BEGIN_LAN = 1010,
    COMMAND_DATA = 1202,
    COMMAND_DATA_RELAY = 1203,
    COMMAND_TERMINAL_ADD_NOTIFY = 1204,
    COMMAND_TERMINAL_DELETE_NOTIFY = 1205,
    COMMAND_REPORT_CHANNEL_STATUS = 1231,
    COMMAND_REQUEST_SERVICE_TERMINAL = 1232,
    COMMAND_REPORT_CDR = 1233,
    COMMAND_DATA_CHANNEL = 1234,
    COMMAND_DATA_TEST_MTU = 1235,
    COMMAND_DATA_TEST_MTU_REPLY = 1236,
    COMMAND_CONNECT_BEGIN_REPLY = 2001,
    COMMAND_CONNECT_LOGIN_REPLY = 2002,
    COMMAND_REQUEST_TERMINALS_REPLY = 2005,
    COMMAND_REQUEST_TRANSFERPROXY_REPLY = 2009,
    COMMAND_CONNECT_BEGIN_REPLY_LAN = 2010,
};

// Big-endian helpers over raw buffers (callers check bounds).
inline std::uint16_t getBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t getBE32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline void putBE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void putBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The fixed substitution table shared by every terminal and the service host, and its inverse.
const std::array<std::uint8_t, 256>& ScrambleTable();
const std::array<std::uint8_t, 256>& ScrambleInverse();

// Scrambles / unscrambles bytes in place; a null key skips the key step.
void Scramble(std::uint8_t* data, std::size_t n, const std::uint8_t* key);
void Unscramble(std::uint8_t* data, std::size_t n, const std::uint8_t* key);

// One message for UnscrambleMany: `n` scrambled bytes at `in` go plain to `out` (which may be `in`).
struct UnscrambleJob {
    const std::uint8_t* in = nullptr;
    std::uint8_t* out = nullptr;
    std::size_t n = 0;
    const std::uint8_t* key = nullptr;  // null skips the key step
};
// Unscrambles several messages, each exactly as Unscramble would. Each message is one serial chain
// through its bytes; up to eight chains run side by side so their table look-ups overlap.
void UnscrambleMany(std::span<const UnscrambleJob> jobs);

std::uint16_t PackChecksum(const std::uint8_t* data, std::size_t n);

// The process-wide salt and the millisecond clock used in messages.
std::uint32_t MillisecondClock();

// Builds a message for `command` with `payload`: sequence from `sendSequence` (then increased),
// scrambled with `key` (null = no key step), checksummed. The connection id is left zero; it is
// written when the message is sent. Returns the whole message (payload length + 56 bytes).
Bytes BuildMessage(std::uint32_t& sendSequence, std::uint16_t command, std::span<const std::uint8_t> payload,
                   const std::uint8_t* key);

// Checks a whole message (magic, length field against the size, trailer, checksum) and unscrambles
// it in place with `key`. False leaves the message unusable.
bool OpenMessage(std::uint8_t* message, std::size_t size, const std::uint8_t* key);

// Fields of an opened message.
inline std::uint16_t MessageCommand(const std::uint8_t* m) { return getBE16(m + msg::Command); }
inline std::uint32_t MessagePayloadLength(const std::uint8_t* m) { return getBE32(m + msg::PayloadLength); }
inline std::uint32_t MessageSequence(const std::uint8_t* m) { return getBE32(m + msg::Sequence); }
inline std::uint32_t MessageClock(const std::uint8_t* m) { return getBE32(m + msg::Clock); }

// Writes a connection id (at most 16 characters) into a message or long frame.
void SetConnectionId(std::uint8_t* frame, std::string_view id);
std::string ConnectionIdOf(const std::uint8_t* frame, std::size_t size, std::size_t maxChars = 16);

// Splits a message into long frames of at most `fragmentSize` data bytes (the message bytes from
// offset 36 up to the trailer), with count, index and ticks filled and checksums computed.
std::vector<Bytes> BuildLongFrames(std::span<const std::uint8_t> message, std::size_t fragmentSize,
                                   std::uint32_t tick);

// Number of fragments a message of `total` bytes takes at `fragmentSize`.
inline std::size_t FragmentCount(std::size_t total, std::size_t fragmentSize) {
    return (total - 38 + fragmentSize - 1) / fragmentSize;
}

// Builds a short frame: command word (the command, or ChannelBit | channel), data scrambled with `key`.
Bytes BuildShortFrame(std::uint32_t sequence, std::uint16_t commandWord, std::span<const std::uint8_t> data,
                      const std::uint8_t* key);

// Recomputes the checksum of a long frame (over L + 2 bytes from offset 42).
void SealLongFrame(std::uint8_t* frame, std::size_t size);
bool LongFrameChecksumOk(const std::uint8_t* frame, std::size_t size);

}  // namespace qlterminal
