#pragma once
// Picture compressor and decompressor over libavcodec, chosen by the four-character code of the
// compressor description: "div3"/"div4" (and the other MS-MPEG-4 codes) and the MPEG-4 part 2
// codes (DIVX, XVID, FMP4, DX50, MP4V). Pictures are RGB24, top row first; the compressor puts a
// key frame every 15 frames. Decoder complaints stay inside: a frame that does not decode is
// simply reported as not decoded.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "client/media/video_records.h"

namespace orvane {

// The libavcodec codec a four-character code names (case-insensitive); none for an unknown code.
enum class VideoCodecKind { MsMpeg4v3, MsMpeg4v2, MsMpeg4v1, Mpeg4 };
std::optional<VideoCodecKind> VideoCodecForFourCC(std::uint32_t handler);

struct CompressedFrame {
    std::vector<std::uint8_t> bytes;
    bool key = false;
};

class VideoCompressor {
public:
    // A compressor for pictures of the given size with the first handler that opens ("div4", else
    // "div3"); none when neither does.
    static std::unique_ptr<VideoCompressor> open(int width, int height);
    static std::unique_ptr<VideoCompressor> open(std::uint32_t handler, int width, int height);
    virtual ~VideoCompressor() = default;

    // The description and the output format sent to the peer.
    virtual const CompressorDescription& description() const = 0;
    virtual const VideoFormat& outputFormat() const = 0;
    // One picture (width * height * 3 bytes); none when the picture has the wrong size or the
    // encoder fails.
    virtual std::optional<CompressedFrame> compress(std::span<const std::uint8_t> rgb) = 0;
};

class VideoDecompressor {
public:
    // A decompressor for the peer's description and output format; none for an unknown handler,
    // a type other than "vidc", or a size outside 1..640 x 1..480.
    static std::unique_ptr<VideoDecompressor> open(const CompressorDescription& description, const VideoFormat& input);
    virtual ~VideoDecompressor() = default;

    // The pictures' output format: RGB24 of the input's size.
    virtual const VideoFormat& outputFormat() const = 0;
    int width() const { return outputFormat().width; }
    int height() const { return outputFormat().height; }
    // Decodes one whole frame into `rgb` (width * height * 3 bytes); false when it does not decode.
    virtual bool decompress(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& rgb) = 0;
};

}  // namespace orvane
