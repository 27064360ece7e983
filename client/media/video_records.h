#pragma once
// The wire records of video conversations (the data after the command code): invitation, answer,
// notices, the two codec records sent whole (the 44-byte picture format and the 64-byte compressor
// description), and the picture fragments with their splitting and reassembly.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wire.h"
#include "protocol/chat_message_record.h"
#include "protocol/record_codec.h"

namespace orvane {

// A four-character code as the records carry it: the first character in the lowest byte.
constexpr std::uint32_t FourCC(std::string_view code) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && i < code.size(); ++i)
        v |= std::uint32_t{static_cast<unsigned char>(code[i])} << (8 * i);
    return v;
}
std::string FourCCText(std::uint32_t code);

// The largest compressed frame a receiver collects, and the largest it decompresses.
inline constexpr std::size_t kVideoFrameBuffer = 8180;
inline constexpr std::uint32_t kVideoMaxFrameBytes = kVideoFrameBuffer - 1;
inline constexpr std::uint32_t kVideoFragmentBytes = 1024;
inline constexpr std::uint32_t kVideoMaxFragments =
    (kVideoMaxFrameBytes + kVideoFragmentBytes - 1) / kVideoFragmentBytes;
static_assert(kVideoMaxFragments == 8);
// Picture sizes a receiver decodes.
inline constexpr int kVideoMaxWidth = 640;
inline constexpr int kVideoMaxHeight = 480;

// A picture format, 44 bytes: the 40-byte bitmap header and four bytes after it, exchanged exactly.
struct VideoFormat {
    static constexpr std::size_t kSize = 44;
    static constexpr std::uint32_t kHeaderSize = 40;
    std::uint32_t headerSize = kHeaderSize;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;  // 0: uncompressed RGB, else a four-character code
    std::uint32_t imageSize = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t coloursUsed = 0;
    std::uint32_t coloursImportant = 0;
    std::array<std::uint8_t, 4> extra{};
    void encode(wire::Writer& w) const;
    static VideoFormat decode(wire::Reader& r);
    bool operator==(const VideoFormat&) const = default;

    // The compressor's input: a 24-bit picture of the given size, no compression.
    static VideoFormat Rgb24(int width, int height);
};

// The compressor description, 64 bytes. The receiver uses the type and the handler only; the other
// fields are the sender's own and travel as they are.
struct CompressorDescription {
    static constexpr std::size_t kSize = 64;
    static constexpr std::uint32_t kValid = 1;
    static constexpr std::int32_t kKeyEvery = 15;
    static constexpr std::int32_t kDataRate = 780;
    static constexpr std::int32_t kQuality = 10000;
    std::int32_t size = kSize;
    std::uint32_t flags = kValid;
    std::uint32_t handle = 0;
    std::uint32_t type = FourCC("vidc");
    std::uint32_t handler = FourCC("div4");
    std::uint32_t inputFormat = 0;
    std::uint32_t outputFormat = 0;
    std::uint32_t buffer1 = 0;
    std::uint32_t buffer2 = 0;
    std::int32_t frameNumber = 0;
    std::int32_t keyEvery = kKeyEvery;
    std::int32_t dataRate = kDataRate;
    std::int32_t quality = kQuality;
    std::int32_t keyCount = 0;
    std::uint32_t state = 0;
    std::int32_t stateSize = 0;
    void encode(wire::Writer& w) const;
    static CompressorDescription decode(wire::Reader& r);
    bool operator==(const CompressorDescription&) const = default;
};

// The links' endpoints of one side: audio then video, each local then public.
struct VideoEndpoints {
    static constexpr std::size_t kSize = 4 * Endpoint::kSize;
    Endpoint audioLocal, audioPublic, videoLocal, videoPublic;
    void encode(wire::Writer& w) const;
    static VideoEndpoints decode(wire::Reader& r);
    bool operator==(const VideoEndpoints&) const = default;
};

// CMD_VIDEO_INVITE data, 156 bytes.
struct VideoInvite {
    static constexpr std::size_t kSize = 156;
    std::int32_t invitedId = 0;
    std::int32_t inviterId = 0;
    ChatParticipants participants;  // of the inviter's window
    VideoEndpoints inviter;
    void encode(wire::Writer& w) const;
    static VideoInvite decode(wire::Reader& r);
};

// CMD_VIDEO_ANSWER data, 89 bytes; a refusal carries the ids and the flag only.
struct VideoAnswer {
    static constexpr std::size_t kSize = 89;
    std::int32_t inviterId = 0;
    std::int32_t answererId = 0;
    bool accepted = false;
    VideoEndpoints answerer;
    void encode(wire::Writer& w) const;
    static VideoAnswer decode(wire::Reader& r);
};

// CMD_VIDEO_CANCEL and CMD_VIDEO_STOP data, 8 bytes.
struct VideoNotice {
    static constexpr std::size_t kSize = 8;
    std::int32_t otherId = 0;
    std::int32_t senderId = 0;
    void encode(wire::Writer& w) const;
    static VideoNotice decode(wire::Reader& r);
};

// CMD_VIDEO_FORMAT data, 260 bytes: the peer and the compressor's output format, then zeros.
struct VideoFormatMessage {
    static constexpr std::size_t kSize = 260;
    std::int32_t peerId = 0;
    VideoFormat format;
    void encode(wire::Writer& w) const;
    static VideoFormatMessage decode(wire::Reader& r);
};

// CMD_VIDEO_CODEC data, 260 bytes: the peer and the compressor description, then zeros.
struct VideoCodecMessage {
    static constexpr std::size_t kSize = 260;
    std::int32_t peerId = 0;
    CompressorDescription description;
    void encode(wire::Writer& w) const;
    static VideoCodecMessage decode(wire::Reader& r);
};

// CMD_VIDEO_DATA data: 29 bytes of head and n fragment bytes.
struct VideoData {
    static constexpr std::size_t kHeadSize = 29;
    std::int32_t receiverId = 0;
    std::int32_t senderId = 0;
    std::uint32_t fragmentCount = 0;
    std::uint32_t fragmentNumber = 0;  // 1 to fragmentCount
    bool key = false;
    std::uint32_t frameNumber = 0;
    std::uint32_t frameSize = 0;     // the whole compressed frame
    std::uint32_t length = 0;        // n as received
    std::vector<std::uint8_t> data;  // the n bytes, when the record holds them all
    void encode(wire::Writer& w) const;
    static VideoData decode(wire::Reader& r);
};

// A compressed frame cut into fragments of 1024 bytes (the last shorter); none for an empty frame
// or one larger than kVideoMaxFrameBytes.
std::vector<VideoData> SplitVideoFrame(std::int32_t receiverId, std::int32_t senderId, bool key,
                                       std::uint32_t frameNumber, std::span<const std::uint8_t> frame);

// A frame collected whole.
struct ReassembledFrame {
    std::uint32_t frameNumber = 0;
    bool key = false;
    std::vector<std::uint8_t> bytes;
};

// Collects the fragments of one frame at a time. A frame is handed on only when every fragment
// came in order and the bytes add up to its announced size; a fragment that does not fit where
// its number puts it (lost or reordered before it, wrong length, past the announced size or the
// buffer) drops the whole frame, so the decompressor never sees a partial one.
class VideoReassembly {
public:
    std::optional<ReassembledFrame> add(const VideoData& fragment);
    void clear();

private:
    bool collecting_ = false;
    bool key_ = false;
    std::uint32_t frameNumber_ = 0;
    std::uint32_t expected_ = 0;
    std::uint32_t fragmentCount_ = 0;
    std::uint32_t nextFragment_ = 0;
    std::size_t collected_ = 0;
    std::array<std::uint8_t, kVideoFrameBuffer> buffer_{};
};

// "V" + peer id + "_" + the own millisecond tick.
std::string MakeVideoConversationId(std::int32_t peerId, std::uint32_t tick);

}  // namespace orvane
