/*
 * Converts file heads between their in-memory and wire forms, and builds and checks the file
 * messages, block bodies and acknowledgements that travel inside channel data. A sending side
 * turns a FileRecord into bytes with HeadToWire. The receiving side reads them back with
 * HeadFromWire and then vets the numbers with ConsistentHead and the name with SafeDisplayName.
 * Wire numbers have fixed byte orders: window, block size, lengths and checksums are big-endian,
 * while sizes, counts and block indexes are little-endian. Parsed results hold spans into the
 * caller's buffer, so they are valid only while that buffer lives.
 */
#include "terminal/file/file_message.h"

#include <cstddef>
#include <cstring>

#include "terminal/transport/data_records.h"
#include "terminal/transport/packet_format.h"

namespace qlterminal::file {

namespace {

// Clears the fields that only mean something on the side that holds the record.
void clearLocal(FileRecord& h) {
    std::memset(h.localPath, 0, sizeof h.localPath);
    h.memory = nullptr;
    std::memset(h.localReserved, 0, sizeof h.localReserved);
    h.lanFlag = 0;
    std::memset(h.localReserved2, 0, sizeof h.localReserved2);
    h.accepted = 0;
    h.state = 0;
    h.failureCode = 0;
    // Zeroes every byte from blocksDone up to, but not including, blockCount, so blockCount itself
    // survives.
    auto* progress = reinterpret_cast<std::uint8_t*>(&h) + offsetof(FileRecord, blocksDone);
    std::memset(progress, 0, offsetof(FileRecord, blockCount) - offsetof(FileRecord, blocksDone));
}

template <std::size_t N>
bool terminate(char (&text)[N]) {
    // Tells whether a terminator already lay within the N bytes, and the last byte is forced to 0
    // either way. For N = 33 with 33 non-zero bytes, fits is false and the text is cut to 32
    // characters.
    const bool fits = ::strnlen(text, N) < N;
    text[N - 1] = 0;
    return fits;
}

}  // namespace

std::uint64_t GetLE64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    // Builds from p[7] down to p[0], so p[0] is the least significant byte; bytes 01 00 00 00 00
    // 00 00 00 give 1.
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void PutLE64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes HeadToWire(const FileRecord& head) {
    // Works on a copy so the caller's head keeps its local fields. side is sent as 0, and the
    // receiver sets its own.
    FileRecord h = head;
    clearLocal(h);
    h.side = 0;
    Bytes out(kHeadSize);
    std::memcpy(out.data(), &h, kHeadSize);
    // The raw copy is in host order, so these four numbers are rewritten at their offsets in fixed
    // byte orders.
    putBE32(&out[offsetof(FileRecord, window)], head.window);
    putBE32(&out[offsetof(FileRecord, blockSize)], head.blockSize);
    PutLE64(&out[offsetof(FileRecord, fileSize)], head.fileSize);
    PutLE64(&out[offsetof(FileRecord, blockCount)], head.blockCount);
    return out;
}

bool HeadFromWire(std::span<const std::uint8_t> wire, FileRecord& h, bool* oversizeText) {
    if (wire.size() != kHeadSize) return false;
    std::memcpy(&h, wire.data(), kHeadSize);
    h.window = getBE32(&wire[offsetof(FileRecord, window)]);
    h.blockSize = getBE32(&wire[offsetof(FileRecord, blockSize)]);
    h.fileSize = GetLE64(&wire[offsetof(FileRecord, fileSize)]);
    h.blockCount = GetLE64(&wire[offsetof(FileRecord, blockCount)]);
    // relayFlag is the one field taken from the wire even though clearLocal runs afterwards.
    const std::uint8_t relay = h.relayFlag;
    clearLocal(h);
    h.relayFlag = relay;
    // terminate is called before && so that each text field is terminated even after an earlier
    // one failed.
    bool fits = terminate(h.fileId);
    fits = terminate(h.displayName) && fits;
    fits = terminate(h.sender) && fits;
    fits = terminate(h.receiver) && fits;
    fits = terminate(h.alternativePeer) && fits;
    if (oversizeText) *oversizeText = !fits;
    // True whenever the size matches; oversized text is only reported through oversizeText, for
    // the caller to refuse.
    return true;
}

bool ValidFileId(std::string_view id) {
    // Exactly 32 lowercase hexadecimal digits; uppercase letters are rejected.
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool SafeDisplayName(std::string_view name) {
    // Any ".." substring is rejected, including inside a name such as "a..b".
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::uint64_t BlockCountFor(std::uint64_t size, std::uint32_t blockSize) {
    // Rounds up: 1000 bytes in 256-byte blocks gives 4. A zero block size gives 0.
    return blockSize ? (size + blockSize - 1) / blockSize : 0;
}

std::uint32_t BlockSizeFor(int probedMtu) {
    // A probe of 0 or less falls back to 1460.
    const int mtu = probedMtu > 0 ? probedMtu : 1460;
    // Rounded down to a multiple of 256. A probe of 1460 gives 1267 / 256 * 256 = 1024. A probe of
    // 400 gives 0, which is raised to 256. A probe of 65535 gives 65280, which is capped at 32768.
    const int size = (mtu - 193) / 256 * 256;
    if (size < static_cast<int>(kMinBlockSize)) return kMinBlockSize;
    return std::min(static_cast<std::uint32_t>(size), kMaxBlockSize);
}

std::uint32_t WindowFor(std::uint32_t blockSize, bool lan) {
    // Holds 4 MiB of blocks on a LAN and 1 MiB otherwise, and at least one block. With 1024-byte
    // blocks that is 4096 or 1024.
    return std::max<std::uint32_t>(1, (lan ? 4u << 20 : 1u << 20) / blockSize);
}

bool ConsistentHead(const FileRecord& h) {
    if (h.blockSize < kMinBlockSize || h.blockSize > kMaxBlockSize) return false;
    // Three windows of blocks may wait in memory on the receiving side: a window holds at most 4 MiB.
    if (h.window < 1 || h.window > kMaxWindow || std::uint64_t{h.window} * h.blockSize > kMaxWindowBytes) return false;
    // Memory files and disk files have separate size limits.
    const std::uint64_t limit = h.memoryFile ? QLFILE_MAX_MEMORY_FILE : QLFILE_MAX_FILE_SIZE;
    if (h.fileSize > limit) return false;
    // The count must be exactly the rounded-up quotient, so a head claiming 5 blocks for 1000
    // bytes at 256 is refused.
    return h.blockCount == BlockCountFor(h.fileSize, h.blockSize);
}

Bytes BuildFileMessage(std::int32_t type, std::string_view fileId, std::span<const std::uint8_t> body,
                       std::uint8_t flag) {
    // Zero-filled, so an id shorter than 32 bytes is padded with zeros. Byte 36 is never written
    // and stays 0, which lets ParseFileMessage find the id's end within 33 bytes.
    Bytes m(kMessageHeadSize + body.size(), 0);
    putBE32(&m[0], static_cast<std::uint32_t>(type));
    // Layout: type at 0, id at 4 to 35, flag at 37 and body length at 38, all big-endian where
    // numeric. The body follows the head.
    std::memcpy(&m[4], fileId.data(), std::min<std::size_t>(fileId.size(), 32));
    m[37] = flag;
    putBE32(&m[38], static_cast<std::uint32_t>(body.size()));
    if (!body.empty()) std::memcpy(&m[kMessageHeadSize], body.data(), body.size());
    return m;
}

Bytes ChannelPayload(const Bytes& fileMessage) { return ChannelRecord(kDataTypeFile, fileMessage); }

std::optional<ParsedMessage> ParseFileMessage(std::span<const std::uint8_t> data) {
    if (data.size() < kMessageHeadSize) return std::nullopt;
    const std::uint32_t bodyLength = getBE32(&data[38]);
    // The body length must match the bytes actually present; trailing or missing bytes are
    // refused.
    if (std::size_t{bodyLength} != data.size() - kMessageHeadSize) return std::nullopt;
    const char* id = reinterpret_cast<const char*>(&data[4]);
    const std::size_t idLength = ::strnlen(id, 33);
    // An id without a zero in 33 bytes, or one that is not 32 lowercase hexadecimal digits, is
    // refused.
    if (idLength == 33 || !ValidFileId({id, idLength})) return std::nullopt;
    ParsedMessage m;
    m.type = static_cast<std::int32_t>(getBE32(&data[0]));
    m.fileId.assign(id, idLength);
    m.body = data.subspan(kMessageHeadSize);
    return m;
}

std::uint32_t BlockChecksum(std::span<const std::uint8_t> data) {
    // Eight bytes at a time: the bytes are added in four 16-bit lanes of a word, which cannot
    // overflow within a run of 128 words (128 * 2 * 255 < 65536), then the lanes are summed.
    constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    std::uint32_t sum = 0;
    std::size_t i = 0;
    while (data.size() - i >= 8) {
        std::uint64_t lanes = 0;
        for (int n = 0; n < 128 && data.size() - i >= 8; ++n, i += 8) {
            std::uint64_t w;
            std::memcpy(&w, data.data() + i, 8);
            // The two masks split a word into its even and odd bytes, so each 16-bit lane gains
            // two bytes per word. The total is therefore the plain byte sum whatever the host's
            // byte order. memcpy reads words that need not be aligned.
            lanes += (w & kLowBytes) + ((w >> 8) & kLowBytes);
        }
        // Folds the four lane totals into the 32-bit sum, which wraps modulo 2^32 on long data.
        for (int lane = 0; lane < 4; ++lane) sum += static_cast<std::uint32_t>((lanes >> (16 * lane)) & 0xFFFF);
    }
    // Adds the last 0 to 7 bytes one at a time.
    for (; i < data.size(); ++i) sum += data[i];
    return sum;
}

Bytes BlockBody(std::uint64_t index, std::span<const std::uint8_t> data) {
    Bytes b(kBlockHeadSize + data.size());
    // Layout: index little-endian at 0, checksum big-endian at 8, data length big-endian at 12,
    // data at 16.
    PutLE64(&b[0], index);
    putBE32(&b[8], BlockChecksum(data));
    putBE32(&b[12], static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(&b[kBlockHeadSize], data.data(), data.size());
    return b;
}

std::optional<ParsedBlock> ParseBlock(std::span<const std::uint8_t> body) {
    if (body.size() < kBlockHeadSize) return std::nullopt;
    const std::uint32_t length = getBE32(&body[12]);
    // The stated length must account for every byte after the 16-byte head.
    if (std::size_t{length} + kBlockHeadSize != body.size()) return std::nullopt;
    ParsedBlock b{GetLE64(&body[0]), body.subspan(kBlockHeadSize)};
    // A checksum mismatch is refused like a malformed body.
    if (BlockChecksum(b.data) != getBE32(&body[8])) return std::nullopt;
    return b;
}

std::optional<ParsedAck> ParseAck(std::span<const std::uint8_t> body) {
    if (body.size() < kAckHeadSize) return std::nullopt;
    // Bit count at offset 16, big-endian, as AckBody writes it. firstMissing at 0 and index at 8
    // are little-endian.
    const std::uint32_t n = getBE32(&body[16]);
    // At most 128 bits, and the bitmap must be exactly ceil(n / 8) bytes: 10 bits need 20 + 2 = 22
    // bytes. Callers of received(k) must keep k below bits.
    if (n > kMaxAckBits || body.size() != kAckHeadSize + (std::size_t{n} + 7) / 8) return std::nullopt;
    ParsedAck a;
    a.firstMissing = GetLE64(&body[0]);
    a.index = GetLE64(&body[8]);
    a.bits = n;
    a.bitmap = body.subspan(kAckHeadSize);
    return a;
}

}  // namespace qlterminal::file
