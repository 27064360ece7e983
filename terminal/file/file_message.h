#pragma once
// Wire forms of the file protocol: the offered head (`FileRecord`), `FileMessage` (type, file id,
// body), block bodies and acknowledgements with their bitmaps. Every parser checks lengths before
// it reads; a message that does not fit is refused, never read past its end.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qlterminal/ql_file.h"

namespace qlterminal::file {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeadSize = sizeof(FileRecord);
inline constexpr std::size_t kMessageHeadSize = sizeof(FileMessageHead);
inline constexpr std::size_t kBlockHeadSize = 16;  // index, checksum, data length
inline constexpr std::size_t kAckHeadSize = 20;    // first missing, acknowledged index, bit count
inline constexpr std::uint32_t kMaxAckBits = 128;
inline constexpr std::uint32_t kMinBlockSize = 256;
inline constexpr std::uint32_t kMaxBlockSize = 32768;  // one block stays well inside one datagram
inline constexpr std::uint32_t kMaxWindow = 1u << 16;
inline constexpr std::uint64_t kMaxWindowBytes = 4u << 20;
inline constexpr std::uint32_t kDataTypeFile = 4;

// FileMessage types.
enum MessageType : std::int32_t {
    MSG_OFFER = 1,
    MSG_ACCEPT = 2,
    MSG_ACCEPT_RESUME = 3,
    MSG_REFUSE = 4,
    MSG_STOPPED = 5,
    MSG_FINISHED = 6,
    MSG_ABORT = 7,
    MSG_BLOCK = 101,
    MSG_ACK = 102,
    MSG_ACK_ALIVE = 103,
};

// The offered head as it travels: numbers converted, local fields cleared.
Bytes HeadToWire(const FileRecord& head);
// Reads an offered head (exactly 817 bytes): numbers to host order, texts terminated, local fields
// cleared. `oversizeText` tells whether a text field had no terminator in its width.
bool HeadFromWire(std::span<const std::uint8_t> wire, FileRecord& head, bool* oversizeText = nullptr);

bool ValidFileId(std::string_view id);
// A display name that may become the last component of a path: not empty, no "/", no "..".
bool SafeDisplayName(std::string_view name);
// The numbers of a head agree with each other and the limits (block size, window, count, size).
bool ConsistentHead(const FileRecord& head);

std::uint64_t BlockCountFor(std::uint64_t size, std::uint32_t blockSize);
// Block size for a receiver's probed MTU (0 = not probed).
std::uint32_t BlockSizeFor(int probedMtu);
std::uint32_t WindowFor(std::uint32_t blockSize, bool lan);

Bytes BuildFileMessage(std::int32_t type, std::string_view fileId, std::span<const std::uint8_t> body,
                       std::uint8_t flag = 0);

// Channel data of type 4 carrying a file message: type (BE), length (BE), the message.
Bytes ChannelPayload(const Bytes& fileMessage);

struct ParsedMessage {
    std::int32_t type = 0;
    std::string fileId;
    std::span<const std::uint8_t> body;
};
std::optional<ParsedMessage> ParseFileMessage(std::span<const std::uint8_t> data);

std::uint32_t BlockChecksum(std::span<const std::uint8_t> data);
Bytes BlockBody(std::uint64_t index, std::span<const std::uint8_t> data);
struct ParsedBlock {
    std::uint64_t index = 0;
    std::span<const std::uint8_t> data;
};
// Checks the body length and the checksum.
std::optional<ParsedBlock> ParseBlock(std::span<const std::uint8_t> body);

// Acknowledgement of block `index`: bit k (most significant first) = block index - k received.
// `done(i)` tells whether block i is received.
template <class Done>
Bytes AckBody(std::uint64_t firstMissing, std::uint64_t index, Done done) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxAckBits, index + 1));
    Bytes b(kAckHeadSize + (n + 7) / 8, 0);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(firstMissing >> (8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(index >> (8 * i));
    b[16] = static_cast<std::uint8_t>(n >> 24);
    b[17] = static_cast<std::uint8_t>(n >> 16);
    b[18] = static_cast<std::uint8_t>(n >> 8);
    b[19] = static_cast<std::uint8_t>(n);
    for (std::uint32_t k = 0; k < n; ++k)
        if (done(index - k)) b[kAckHeadSize + k / 8] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
    return b;
}
struct ParsedAck {
    std::uint64_t firstMissing = 0, index = 0;
    std::uint32_t bits = 0;
    std::span<const std::uint8_t> bitmap;
    bool received(std::uint32_t k) const { return (bitmap[k / 8] & (0x80 >> (k % 8))) != 0; }
};
std::optional<ParsedAck> ParseAck(std::span<const std::uint8_t> body);

std::uint64_t GetLE64(const std::uint8_t* p);
void PutLE64(std::uint8_t* p, std::uint64_t v);

}  // namespace qlterminal::file
