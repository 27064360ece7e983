// Arbitrary bytes as video records, as a run of picture fragments, as a codec description and
// format for the decompressor, and as a picture file: nothing is read past the input, reassembly
// hands on only frames of their announced size within the buffer, and the decompressor takes
// whatever a whole frame holds.
#include <cstdint>
#include <cstdlib>

#include "client/media/video_codec.h"
#include "client/media/video_records.h"
#include "platform/video/camera.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    (void)DecodeData<VideoInvite>(bytes);
    (void)DecodeData<VideoAnswer>(bytes);
    (void)DecodeData<VideoNotice>(bytes);
    auto format = DecodeData<VideoFormatMessage>(bytes);
    auto codec = DecodeData<VideoCodecMessage>(bytes);
    (void)platform::video::FilePictures::parse(bytes);

    // The input as a run of fragments, each its own record.
    VideoReassembly reassembly;
    std::vector<ReassembledFrame> frames;
    wire::Reader r(bytes);
    while (r.ok() && r.remaining() >= VideoData::kHeadSize) {
        auto fragment = VideoData::decode(r);
        if (!fragment.data.empty() && fragment.data.size() != fragment.length) std::abort();
        if (auto frame = reassembly.add(fragment)) {
            if (frame->bytes.empty() || frame->bytes.size() > kVideoMaxFrameBytes) std::abort();
            frames.push_back(std::move(*frame));
        }
    }

    // A decompressor the description and format name (MS-MPEG-4 at 160 x 120 when they name none).
    CompressorDescription description = codec ? codec->description : CompressorDescription{};
    VideoFormat input = format ? format->format : VideoFormat::Rgb24(160, 120);
    auto decompressor = VideoDecompressor::open(description, input);
    if (!decompressor) decompressor = VideoDecompressor::open(CompressorDescription{}, VideoFormat::Rgb24(160, 120));
    std::vector<std::uint8_t> picture;
    if (frames.empty() && !bytes.empty() && bytes.size() <= kVideoMaxFrameBytes)
        frames.push_back({0, false, {bytes.begin(), bytes.end()}});
    for (const auto& frame : frames)
        if (decompressor->decompress(frame.bytes, picture) &&
            picture.size() != std::size_t{3} * decompressor->width() * decompressor->height())
            std::abort();
    return 0;
}
