// The picture codecs: the four-character codes, a key frame every fifteen, frames within the
// receiver's buffer, pictures that come back close to what was sent at every offered size, and
// a decompressor that refuses what it cannot show and survives garbage.
#include "client/media/video_codec.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/video/frames.h"

namespace orvane {
namespace {

namespace pv = platform::video;

TEST(VideoCodec, FourCharacterCodesNameTheCodecs) {
    struct Case {
        const char* code;
        std::optional<VideoCodecKind> kind;
    };
    const Case cases[] = {
        {"div4", VideoCodecKind::MsMpeg4v3},
        {"DIV3", VideoCodecKind::MsMpeg4v3},
        {"MP43", VideoCodecKind::MsMpeg4v3},
        {"mp42", VideoCodecKind::MsMpeg4v2},
        {"MPG4", VideoCodecKind::MsMpeg4v1},
        {"DIVX", VideoCodecKind::Mpeg4},
        {"xvid", VideoCodecKind::Mpeg4},
        {"FMP4", VideoCodecKind::Mpeg4},
        {"DX50", VideoCodecKind::Mpeg4},
        {"H264", std::nullopt},
        {"vidc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VideoCodecForFourCC(FourCC(c.code)), c.kind) << c.code;
}

// A picture of any size from the test pattern (scaled with the nearest-pixel rule).
std::vector<std::uint8_t> Pattern(std::uint32_t counter, int width, int height) {
    std::vector<std::uint8_t> small(pv::kFrameBytes);
    pv::DrawTestPattern(counter, small);
    std::vector<std::uint8_t> out(std::size_t{3} * width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                out[3 * (std::size_t{1} * y * width + x) + c] =
                    small[3 * ((y * pv::kHeight / height) * pv::kWidth + x * pv::kWidth / width) + c];
    return out;
}

double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
    return sum / static_cast<double>(a.size());
}

// The receiver's side: the records as they came over the wire.
std::unique_ptr<VideoDecompressor> PeerDecompressor(const VideoCompressor& compressor) {
    wire::Writer w;
    VideoCodecMessage{1, compressor.description()}.encode(w);
    VideoFormatMessage{1, compressor.outputFormat()}.encode(w);
    auto bytes = w.take();
    auto codec = DecodeData<VideoCodecMessage>(std::span(bytes).first(VideoCodecMessage::kSize));
    auto format = DecodeData<VideoFormatMessage>(std::span(bytes).subspan(VideoCodecMessage::kSize));
    return VideoDecompressor::open(codec->description, format->format);
}

class CodecRoundTrip : public testing::TestWithParam<std::tuple<const char*, int, int>> {};

TEST_P(CodecRoundTrip, KeyEveryFifteenWithinTheBufferAndPicturesComeBackClose) {
    const auto [handler, width, height] = GetParam();
    auto compressor = VideoCompressor::open(FourCC(handler), width, height);
    ASSERT_TRUE(compressor);
    EXPECT_EQ(compressor->description().handler, FourCC(handler));
    EXPECT_EQ(compressor->outputFormat().width, width);
    auto decompressor = PeerDecompressor(*compressor);
    ASSERT_TRUE(decompressor);
    EXPECT_EQ(decompressor->width(), width);
    EXPECT_EQ(decompressor->height(), height);
    std::vector<std::uint8_t> picture;
    for (std::uint32_t i = 0; i < 31; ++i) {
        const auto sent = Pattern(i, width, height);
        auto frame = compressor->compress(sent);
        ASSERT_TRUE(frame) << i;
        // Larger pictures may also code a frame that came out too large again as a key frame.
        if (width == pv::kWidth) {
            EXPECT_EQ(frame->key, i % 15 == 0) << i;
        } else if (i % 15 == 0) {
            EXPECT_TRUE(frame->key) << i;
        }
        EXPECT_LE(frame->bytes.size(), kVideoMaxFrameBytes) << i;
        ASSERT_TRUE(decompressor->decompress(frame->bytes, picture)) << i;
        ASSERT_EQ(picture.size(), sent.size());
        EXPECT_LT(MeanDifference(picture, sent), 12.0) << i;
        if (width == pv::kWidth) {
            EXPECT_EQ(pv::ReadTestPatternCounter(picture), i);
        }
    }
    EXPECT_FALSE(compressor->compress(std::vector<std::uint8_t>(10)));
}

// A camera-like scene: colour bars drifting sideways, a bright square crossing, and sensor noise
// on every pixel. At the rate control's settings its key frames come out larger than the peer's
// 8180-byte buffer at 640 x 480; every frame of every offered size must fit, decode, and stay close.
std::vector<std::uint8_t> NoisyScene(int n, int width, int height, std::mt19937& noise) {
    static constexpr std::uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                                 {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {40, 40, 40}};
    std::vector<std::uint8_t> rgb(std::size_t{3} * width * height);
    const int side = height / 6, squareX = (n * width / 60) % (width - side), squareY = height / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool square = x >= squareX && x < squareX + side && y >= squareY && y < squareY + side;
            const auto& bar = kBars[((x + n * 2) * 8 / width) % 8];
            for (int k = 0; k < 3; ++k) {
                const int v = (square ? 250 : bar[k]) + static_cast<int>(noise() % 7) - 3;
                rgb[3 * (std::size_t{1} * y * width + x) + k] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    return rgb;
}

TEST(CodecLargerPictures, NoisyMovingSceneFitsTheBufferAtEveryOfferedSize) {
    for (const auto size : pv::kPictureSizes) {
        std::mt19937 noise(1);
        auto compressor = VideoCompressor::open(size.width, size.height);
        ASSERT_TRUE(compressor);
        auto decompressor = PeerDecompressor(*compressor);
        ASSERT_TRUE(decompressor);
        std::vector<std::uint8_t> picture;
        double worst = 0;
        for (int i = 0; i < 60; ++i) {
            const auto sent = NoisyScene(i, size.width, size.height, noise);
            auto frame = compressor->compress(sent);
            ASSERT_TRUE(frame) << size.width << " " << i;
            EXPECT_LE(frame->bytes.size(), kVideoMaxFrameBytes) << size.width << " frame " << i;
            ASSERT_TRUE(decompressor->decompress(frame->bytes, picture)) << size.width << " " << i;
            worst = std::max(worst, MeanDifference(picture, sent));
        }
        EXPECT_LT(worst, 16.0) << size.width;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CodecRoundTrip,
                         testing::Values(std::make_tuple("div4", 160, 120), std::make_tuple("div3", 160, 120),
                                         std::make_tuple("div4", 320, 240), std::make_tuple("div4", 640, 480),
                                         std::make_tuple("DIVX", 160, 120),
                                         // widths that are no multiple of the converters' blocks
                                         std::make_tuple("div4", 162, 118), std::make_tuple("DIVX", 170, 126)));

// A copy of a picture placed so that it ends where an unreadable page begins: reading a byte
// past it ends the test with SIGSEGV.
class PictureBeforeAGuardPage {
public:
    explicit PictureBeforeAGuardPage(const std::vector<std::uint8_t>& picture) : size_(picture.size()) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (size_ + page - 1) / page * page + page;
        base_ = static_cast<std::uint8_t*>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) throw std::runtime_error("mmap");
        mprotect(base_ + mapped_ - page, page, PROT_NONE);
        std::copy(picture.begin(), picture.end(), data());
    }
    ~PictureBeforeAGuardPage() { munmap(base_, mapped_); }
    std::uint8_t* data() const { return base_ + (mapped_ - static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) - size_; }
    std::span<const std::uint8_t> span() const { return {data(), size_}; }

private:
    std::size_t size_, mapped_ = 0;
    std::uint8_t* base_ = nullptr;
};

TEST(VideoCodec, CompressionReadsNothingPastTheSourcePicture) {
    // Camera buffers hold exactly 3 × width × height bytes; the converter reads in blocks.
    for (const auto& [width, height] : {std::pair{160, 120}, std::pair{162, 118}, std::pair{170, 126}}) {
        SCOPED_TRACE(width);
        auto compressor = VideoCompressor::open(width, height);
        ASSERT_TRUE(compressor);
        const PictureBeforeAGuardPage picture(Pattern(3, width, height));
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(compressor->compress(picture.span()));
    }
}

TEST(VideoCodec, TheDefaultCompressorIsDiv4) {
    auto compressor = VideoCompressor::open(pv::kWidth, pv::kHeight);
    ASSERT_TRUE(compressor);
    EXPECT_EQ(FourCCText(compressor->description().handler), "div4");
    EXPECT_EQ(FourCCText(compressor->description().type), "vidc");
    EXPECT_EQ(compressor->description().keyEvery, 15);
}

TEST(VideoCodec, RefusesWhatItCannotShowAndSurvivesGarbage) {
    CompressorDescription description;
    EXPECT_FALSE(VideoDecompressor::open(description, VideoFormat::Rgb24(641, 480)));
    EXPECT_FALSE(VideoDecompressor::open(description, VideoFormat::Rgb24(0, 120)));
    // Heights as the peer's format may carry them: negative is a top-down picture of that height.
    struct Row {
        std::int32_t height;
        bool opens;
    } heights[] = {{-120, true}, {-480, true}, {-481, false}, {std::numeric_limits<std::int32_t>::min(), false},
                   {std::numeric_limits<std::int32_t>::max(), false}};
    for (const Row& r : heights) {
        VideoFormat f = VideoFormat::Rgb24(160, 120);
        f.height = r.height;
        CompressorDescription div4;
        div4.handler = FourCC("div4");
        EXPECT_EQ(VideoDecompressor::open(div4, f) != nullptr, r.opens) << r.height;
    }
    description.handler = FourCC("H264");
    EXPECT_FALSE(VideoDecompressor::open(description, VideoFormat::Rgb24(160, 120)));
    description.handler = FourCC("div4");
    description.type = FourCC("vids");
    EXPECT_FALSE(VideoDecompressor::open(description, VideoFormat::Rgb24(160, 120)));
    EXPECT_FALSE(VideoCompressor::open(FourCC("H264"), 160, 120));

    description.type = FourCC("vidc");
    auto decompressor = VideoDecompressor::open(description, VideoFormat::Rgb24(160, 120));
    ASSERT_TRUE(decompressor);
    std::vector<std::uint8_t> picture, garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    (void)decompressor->decompress(garbage, picture);  // may or may not decode; must not crash
    EXPECT_FALSE(decompressor->decompress({}, picture));
    EXPECT_FALSE(decompressor->decompress(std::vector<std::uint8_t>(kVideoFrameBuffer), picture));

    // A real frame still decodes after the garbage.
    auto compressor = VideoCompressor::open(160, 120);
    auto frame = compressor->compress(Pattern(0, 160, 120));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(decompressor->decompress(frame->bytes, picture));
}

}  // namespace
}  // namespace orvane
