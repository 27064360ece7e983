#include "client/media/video_codec.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace orvane {
namespace {

// Room behind a picture for converters that write or read whole blocks of pixels.
constexpr std::size_t kScaleSlackBytes = 256;


// Frames a second the compressor is told about, and its bit rate: a frame must stay below the
// receiver's 8180-byte buffer, so the rate aims at about half of that per frame.
constexpr int kFramesPerSecond = 6;
constexpr std::int64_t kBitRate = 8 * 4000 * kFramesPerSecond;
// Pictures larger than 160 x 120 would overflow that buffer at any bit rate the rate control
// settles on (its key frames come out two to three times the average), so they are coded with a
// quantiser of our own: one for key frames, one for the others, each nudged after every frame to
// keep its frames within the buffer, and a frame that still comes out too large is coded again
// from the same picture as a key frame with a coarser quantiser (the peer never saw the first try,
// so the next frames refer to the second).
constexpr int kFirstQuantiser = 6;
constexpr int kMinQuantiser = 2;
constexpr int kMaxQuantiser = 31;
constexpr int kRetryStep = 4;

void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

AVCodecID codecId(VideoCodecKind kind) {
    switch (kind) {
        case VideoCodecKind::MsMpeg4v3:
            return AV_CODEC_ID_MSMPEG4V3;
        case VideoCodecKind::MsMpeg4v2:
            return AV_CODEC_ID_MSMPEG4V2;
        case VideoCodecKind::MsMpeg4v1:
            return AV_CODEC_ID_MSMPEG4V1;
        case VideoCodecKind::Mpeg4:
            return AV_CODEC_ID_MPEG4;
    }
    return AV_CODEC_ID_NONE;
}

struct ContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Context = std::unique_ptr<AVCodecContext, ContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Scale = std::unique_ptr<SwsContext, ScaleFree>;

bool sizeAccepted(int width, int height) {
    return width >= 1 && height >= 1 && width <= kVideoMaxWidth && height <= kVideoMaxHeight;
}

Frame yuvFrame(int width, int height) {
    Frame f(av_frame_alloc());
    if (!f) return nullptr;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    return f;
}

class AvCompressor : public VideoCompressor {
public:
    bool init(std::uint32_t handler, int width, int height) {
        auto kind = VideoCodecForFourCC(handler);
        if (!kind || !sizeAccepted(width, height) || width % 2 || height % 2) return false;
        const AVCodec* codec = avcodec_find_encoder(codecId(*kind));
        if (!codec) return false;
        context_.reset(avcodec_alloc_context3(codec));
        if (!context_) return false;
        context_->width = width;
        context_->height = height;
        context_->pix_fmt = AV_PIX_FMT_YUV420P;
        context_->time_base = {1, kFramesPerSecond};
        context_->framerate = {kFramesPerSecond, 1};
        context_->gop_size = CompressorDescription::kKeyEvery;
        context_->max_b_frames = 0;
        ownQuantiser_ = width * height > kDefaultPixels;
        if (ownQuantiser_) {
            context_->flags |= AV_CODEC_FLAG_QSCALE;
            context_->global_quality = FF_QP2LAMBDA * kFirstQuantiser;
        } else {
            context_->bit_rate = kBitRate;
            context_->rc_buffer_size = static_cast<int>(kBitRate);
            context_->rc_max_rate = kBitRate * 2;
        }
        context_->qmin = kMinQuantiser;
        context_->qmax = kMaxQuantiser;
        context_->thread_count = 1;
        if (avcodec_open2(context_.get(), codec, nullptr) < 0) return false;
        scale_.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P, SWS_POINT,
                                    nullptr, nullptr, nullptr));
        frame_ = yuvFrame(width, height);
        packet_.reset(av_packet_alloc());
        if (!scale_ || !frame_ || !packet_) return false;
        description_.handler = handler;
        output_ = VideoFormat::Rgb24(width, height);
        output_.compression = FourCC(upper(FourCCText(handler)));
        output_.imageSize = kVideoMaxFrameBytes;
        return true;
    }

    const CompressorDescription& description() const override { return description_; }
    const VideoFormat& outputFormat() const override { return output_; }

    std::optional<CompressedFrame> compress(std::span<const std::uint8_t> rgb) override {
        const int width = context_->width, height = context_->height;
        if (rgb.size() != std::size_t{3} * width * height) return std::nullopt;
        if (av_frame_make_writable(frame_.get()) < 0) return std::nullopt;
        // The RGB-to-YUV converter loads whole blocks and reads up to 25 bytes past the end of the
        // last line (measured for every width 2..2000): the picture is copied to a buffer with room
        // behind it, as the caller's (a camera's) may end just there.
        source_.resize(rgb.size() + kScaleSlackBytes);
        std::copy(rgb.begin(), rgb.end(), source_.begin());
        const std::uint8_t* source[1] = {source_.data()};
        const int stride[1] = {3 * width};
        sws_scale(scale_.get(), source, stride, 0, height, frame_->data, frame_->linesize);
        // A key frame every fifteen, counted from the first.
        bool key = description_.frameNumber % CompressorDescription::kKeyEvery == 0;
        ++description_.frameNumber;
        auto out = encode(key);
        // Too large: a frame between key frames is coded again as a key frame at the key frames'
        // quantiser; a key frame again with a coarser one.
        while (ownQuantiser_ && out && out->bytes.size() > kVideoMaxFrameBytes) {
            if (out->key) {
                if (keyQuantiser_ == kMaxQuantiser) break;
                keyQuantiser_ = std::min(kMaxQuantiser, keyQuantiser_ + kRetryStep);
            }
            key = true;
            out = encode(true);
        }
        if (ownQuantiser_ && out) adjustQuantiser(out->key, out->bytes.size());
        return out;
    }

private:
    static constexpr int kDefaultPixels = 160 * 120;

    std::optional<CompressedFrame> encode(bool key) {
        frame_->pts = pts_++;
        frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (ownQuantiser_) frame_->quality = FF_QP2LAMBDA * (key ? keyQuantiser_ : quantiser_);
        if (avcodec_send_frame(context_.get(), frame_.get()) < 0) return std::nullopt;
        if (avcodec_receive_packet(context_.get(), packet_.get()) < 0) return std::nullopt;
        CompressedFrame out{{packet_->data, packet_->data + packet_->size}, (packet_->flags & AV_PKT_FLAG_KEY) != 0};
        av_packet_unref(packet_.get());
        return out;
    }

    // Key frames aim below three quarters of the buffer, the others below a third of it (about
    // 16 kB/s at six a second); a quantiser comes down again when its frames use little of that.
    void adjustQuantiser(bool key, std::size_t bytes) {
        int& q = key ? keyQuantiser_ : quantiser_;
        const std::size_t aim = key ? kVideoMaxFrameBytes * 3 / 4 : kVideoMaxFrameBytes / 3;
        if (bytes > aim)
            q = std::min(kMaxQuantiser, q + 1);
        else if (bytes < aim / 2)
            q = std::max(kMinQuantiser, q - 1);
    }

    static std::string upper(std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    Context context_;
    Scale scale_;
    Frame frame_;
    Packet packet_;
    std::vector<std::uint8_t> source_;  // the picture being compressed, with room behind it
    CompressorDescription description_;
    VideoFormat output_;
    std::int64_t pts_ = 0;
    bool ownQuantiser_ = false;
    int keyQuantiser_ = kFirstQuantiser;
    int quantiser_ = kFirstQuantiser;
};

class AvDecompressor : public VideoDecompressor {
public:
    bool init(const CompressorDescription& description, const VideoFormat& input) {
        const int width = input.width;
        // A negative height means a top-down picture; the peer's value is widened before it is
        // negated, so that the most negative one is refused as too tall instead of overflowing.
        const std::int64_t tall = input.height < 0 ? -std::int64_t{input.height} : std::int64_t{input.height};
        const int height = tall > kVideoMaxHeight ? kVideoMaxHeight + 1 : static_cast<int>(tall);
        auto kind = VideoCodecForFourCC(description.handler);
        if (description.type != FourCC("vidc") || !kind || !sizeAccepted(width, height)) return false;
        const AVCodec* codec = avcodec_find_decoder(codecId(*kind));
        if (!codec) return false;
        context_.reset(avcodec_alloc_context3(codec));
        if (!context_) return false;
        // MS-MPEG-4 pictures do not carry their size; the format does.
        context_->width = width;
        context_->height = height;
        context_->coded_width = width;
        context_->coded_height = height;
        context_->thread_count = 1;
        if (avcodec_open2(context_.get(), codec, nullptr) < 0) return false;
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) return false;
        output_ = VideoFormat::Rgb24(width, height);
        return true;
    }

    const VideoFormat& outputFormat() const override { return output_; }

    bool decompress(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& rgb) override {
        if (bytes.empty() || bytes.size() > kVideoMaxFrameBytes) return false;
        // The decoder reads a little past the end of its input; give it zeroed room.
        padded_.assign(bytes.begin(), bytes.end());
        padded_.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = padded_.data();
        packet_->size = static_cast<int>(bytes.size());
        const int sent = avcodec_send_packet(context_.get(), packet_.get());
        packet_->data = nullptr;
        packet_->size = 0;
        if (sent < 0) return false;
        if (avcodec_receive_frame(context_.get(), frame_.get()) < 0) return false;
        const bool ok = convert(rgb);
        av_frame_unref(frame_.get());
        return ok;
    }

private:
    bool convert(std::vector<std::uint8_t>& rgb) {
        // A picture of another size than announced is not drawn.
        if (frame_->width != output_.width || frame_->height != output_.height) return false;
        scale_.reset(sws_getCachedContext(scale_.release(), frame_->width, frame_->height,
                                          static_cast<AVPixelFormat>(frame_->format), output_.width, output_.height,
                                          AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
        if (!scale_) return false;
        // The converters store whole blocks of pixels and may write past the end of the last line
        // when the width is not a multiple of their block: convert with room behind the picture,
        // then drop the room.
        const std::size_t pictureBytes = std::size_t{3} * output_.width * output_.height;
        rgb.resize(pictureBytes + kScaleSlackBytes);
        std::uint8_t* target[1] = {rgb.data()};
        const int stride[1] = {3 * output_.width};
        const bool whole =
            sws_scale(scale_.get(), frame_->data, frame_->linesize, 0, frame_->height, target, stride) == frame_->height;
        rgb.resize(pictureBytes);
        return whole;
    }

    Context context_;
    Scale scale_;
    Frame frame_;
    Packet packet_;
    VideoFormat output_;
    std::vector<std::uint8_t> padded_;
};

}  // namespace

std::optional<VideoCodecKind> VideoCodecForFourCC(std::uint32_t handler) {
    std::string code = FourCCText(handler);
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (code == "div3" || code == "div4" || code == "mp43" || code == "div5" || code == "div6" || code == "ap41")
        return VideoCodecKind::MsMpeg4v3;
    if (code == "mp42" || code == "div2") return VideoCodecKind::MsMpeg4v2;
    if (code == "mp41" || code == "mpg4" || code == "div1") return VideoCodecKind::MsMpeg4v1;
    if (code == "divx" || code == "xvid" || code == "fmp4" || code == "dx50" || code == "mp4v" || code == "m4s2")
        return VideoCodecKind::Mpeg4;
    return std::nullopt;
}

std::unique_ptr<VideoCompressor> VideoCompressor::open(int width, int height) {
    for (const char* handler : {"div4", "div3"})
        if (auto c = open(FourCC(handler), width, height)) return c;
    return nullptr;
}

std::unique_ptr<VideoCompressor> VideoCompressor::open(std::uint32_t handler, int width, int height) {
    quietLibraries();
    auto c = std::make_unique<AvCompressor>();
    if (!c->init(handler, width, height)) return nullptr;
    return c;
}

std::unique_ptr<VideoDecompressor> VideoDecompressor::open(const CompressorDescription& description,
                                                           const VideoFormat& input) {
    quietLibraries();
    auto d = std::make_unique<AvDecompressor>();
    if (!d->init(description, input)) return nullptr;
    return d;
}

}  // namespace orvane
