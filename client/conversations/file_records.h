#pragma once
// File transfers between two users: the identifiers of a transfer, its wire records, the block
// bookkeeping both sides keep, the name a received file may be stored under, and the offer box a
// conversation view shows for it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/block_map.h"
#include "platform/wire.h"
#include "protocol/cipher.h"
#include "protocol/chat_message_record.h"
#include "protocol/record_codec.h"

namespace orvane {

inline constexpr auto FILE_BLOCK_SIZE = static_cast<std::uint32_t>(kFileBlockSize);

// 32 upper-case hex digits: MD5 of the file name (without folder) followed by the size in decimal.
std::string MakeFileKey(std::string_view fileName, std::int64_t size);
// sender _ receiver _ key _ the sender's millisecond tick at offering.
std::string MakeTransferId(std::int32_t senderId, std::int32_t receiverId, std::string_view fileKey,
                           std::uint32_t tick);
// Identifiers as records carry them: blanks trimmed, compared without regard to case.
bool SameTransferId(std::string_view a, std::string_view b);

// CMD_FILE_OFFER data, 340 bytes.
struct FileOffer {
    static constexpr std::size_t kSize = 340;
    std::int32_t receiverId = 0;
    std::int32_t senderId = 0;
    std::string fileKey;     // text[32]
    std::string transferId;  // text[80]
    std::string fileName;    // text[100], without folder
    std::int64_t size = 0;
    bool picture = false;
    ChatParticipants participants;
    Endpoint senderLocal;
    Endpoint senderPublic;
    void encode(wire::Writer& w) const;
    static FileOffer decode(wire::Reader& r);
};

// CMD_FILE_ANSWER data, 126 bytes.
struct FileAnswer {
    static constexpr std::size_t kSize = 126;
    std::int32_t senderId = 0;  // of the file
    bool accepted = false;
    std::string transferId;
    Endpoint receiverLocal;
    Endpoint receiverPublic;
    void encode(wire::Writer& w) const;
    static FileAnswer decode(wire::Reader& r);
};

// CMD_FILE_DATA data, 1405 bytes.
struct FileData {
    static constexpr std::size_t kSize = 1405;
    std::int32_t receiverId = 0;
    std::string transferId;
    std::int64_t offset = 0;
    std::vector<std::uint8_t> block;  // at most FILE_BLOCK_SIZE bytes
    std::uint64_t counter = 0;        // echoed in the acknowledgement
    // The block's digest: encode computes it unless the sender set it (hashed with others);
    // decode keeps the carried one.
    std::optional<Digest> digest;
    // Whether the carried digest matched the block (set by decode; encode computes the digest).
    bool digestOk = true;
    void encode(wire::Writer& w) const;
    static FileData decode(wire::Reader& r);
    // As decode, without hashing the block: digestOk stays true, the caller checks `digest`.
    static FileData decodeUnverified(wire::Reader& r);
};

// Decodes the data of several CMD_FILE_DATA and checks their digests together (Md5Many); a record
// that does not decode is empty.
std::vector<std::optional<FileData>> DecodeFileData(std::span<const std::span<const std::uint8_t>> datas);

// CMD_FILE_ACK data, 105 bytes.
struct FileAck {
    static constexpr std::size_t kSize = 105;
    std::int32_t senderId = 0;
    std::string transferId;
    std::int64_t endOffset = 0;
    std::uint64_t counter = 0;
    void encode(wire::Writer& w) const;
    static FileAck decode(wire::Reader& r);
};

// CMD_FILE_BLOCK_MAP data, 501 bytes.
struct FileBlockMapRecord {
    static constexpr std::size_t kSize = 501;
    static constexpr std::size_t kMaxStates = 400;
    std::int32_t senderId = 0;
    std::int32_t receiverId = 0;
    std::string transferId;
    std::int64_t first = 0;
    std::string states;  // '0'/'1', 1 to 400 of them
    void encode(wire::Writer& w) const;
    static FileBlockMapRecord decode(wire::Reader& r);
};

// CMD_FILE_CANCEL data, 85 bytes.
struct FileCancel {
    static constexpr std::size_t kSize = 85;
    std::int32_t receiverId = 0;
    std::string transferId;
    void encode(wire::Writer& w) const;
    static FileCancel decode(wire::Reader& r);
};

// CMD_FILE_INTERRUPT and CMD_FILE_DONE data, 89 bytes: the addressee, the user who sends it, the id.
struct FileNotice {
    static constexpr std::size_t kSize = 89;
    std::int32_t toId = 0;
    std::int32_t fromId = 0;
    std::string transferId;
    void encode(wire::Writer& w) const;
    static FileNotice decode(wire::Reader& r);
};

// Block bookkeeping over a transfer's block map: '0' missing, '1' held (receiving side) or
// acknowledged (sending side). Callers hold the transfer's lock.
std::size_t BlockCount(std::int64_t size);
// The block a written or acknowledged end offset closes: index end / 1280 - 1, or the last block
// when the end reaches the size. None for an end outside the file.
std::optional<std::size_t> BlockOfEnd(std::int64_t size, std::int64_t endOffset);
// Length of a block of a file of `size` bytes (the last one may be short).
std::uint32_t BlockLength(std::int64_t size, std::size_t index);

// The name a received file is stored under: the last component of the offered name ('/' and '\'
// both separate), none when that is empty, "." or "..", or holds a control character.
std::optional<std::string> SafeReceiveName(std::string_view offered);

// "N 字节" up to 1024 bytes, else "N/1024 K".
std::string FileSizeText(std::int64_t size);

// The offer box of a file (not a picture).
struct OfferBox {
    bool receiving = false;
    std::string transferId;
    std::string programFolder;
    std::string peerName;  // sender name (receiving side) or receiver name (sending side)
    std::string fileName;
    std::int64_t size = 0;
};
std::string OfferBoxHtml(const OfferBox& box);

// The box of a picture: the sender's name and the time, then the picture (`source`: the sending
// side's file, the progress picture on the receiving side until the picture has arrived).
std::string PictureBoxHtml(const std::string& transferId, const std::string& senderName, const std::string& time,
                           const std::string& source, const std::string& programFolder);

// Whether an offered picture name is one a picture is stored under: a safe name ending ".jpg" or
// ".jpeg" in any case.
bool PictureName(std::string_view offered);

}  // namespace orvane
