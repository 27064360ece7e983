#pragma once
// The picture streams of a video conversation. VideoSender is the sending thread: it takes the
// oldest waiting picture once two wait, compresses it, drops a frame too large for the peer's
// buffer, and sends it in fragments with 10 ms between them. VideoReceiver is the receiving end of
// one conversation: the peer's format and description open its decompressor, fragments are
// reassembled, whole frames decoded, and the frame rate and data rate counted for the texts.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/media/video_codec.h"
#include "client/media/video_records.h"
#include "platform/video/frames.h"

namespace orvane {

inline constexpr std::chrono::milliseconds kVideoFragmentSpacing{10};

class VideoSender {
public:
    // Sends one CMD_VIDEO_DATA payload (code byte first) over the video link; false when the link
    // has no direct path (the fragment is lost; the frame still counts).
    using SendFn = std::function<bool(std::span<const std::uint8_t> payload)>;

    VideoSender(platform::video::FrameQueue& queue, std::unique_ptr<VideoCompressor> compressor,
                std::int32_t receiverId, std::int32_t senderId, SendFn send);
    ~VideoSender();
    VideoSender(const VideoSender&) = delete;
    VideoSender& operator=(const VideoSender&) = delete;

    const VideoCompressor& compressor() const { return *compressor_; }
    void start();
    // Closes the queue (waking the thread) and waits for the thread to finish.
    void stop();
    // Frames split and sent (the frame counter), and frames dropped for their size.
    std::uint32_t framesSent() const { return frameCounter_.load(); }
    std::uint32_t framesDropped() const { return dropped_.load(); }

private:
    void run();
    bool pause(std::chrono::milliseconds time);

    platform::video::FrameQueue& queue_;
    std::unique_ptr<VideoCompressor> compressor_;
    std::int32_t receiverId_, senderId_;
    SendFn send_;
    std::mutex mutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<std::uint32_t> frameCounter_{0}, dropped_{0};
    std::thread thread_;
};

// The "nFPS，rate" text: the rate "1K/S" up to 1024 bytes a second, else whole kilobytes + "K/S".
std::string VideoRateText(std::uint64_t frames, std::uint64_t bytes, std::uint32_t elapsedMs);

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::uint32_t frameNumber = 0;
    std::vector<std::uint8_t> rgb;
};

class VideoReceiver {
public:
    // CMD_VIDEO_FORMAT: the decompressor's input format, kept until the description comes.
    void setFormat(const VideoFormat& format);
    // CMD_VIDEO_CODEC: opens the decompressor; false when none exists for it (no pictures then).
    bool setCodec(const CompressorDescription& description);
    bool canDecode() const { return decompressor_ != nullptr; }

    // A fragment at `nowTick` (ms); the decoded picture when it completed a frame that decodes.
    std::optional<DecodedPicture> add(const VideoData& fragment, std::uint32_t nowTick);
    // The rate text, set when more than a second has been counted (then the count restarts).
    std::optional<std::string> takeRateText();
    std::uint64_t framesDecoded() const { return decoded_; }

private:
    VideoFormat format_ = VideoFormat::Rgb24(platform::video::kWidth, platform::video::kHeight);
    std::unique_ptr<VideoDecompressor> decompressor_;
    VideoReassembly reassembly_;
    std::uint32_t statsStart_ = 0;
    std::uint64_t statsBytes_ = 0, statsFrames_ = 0, decoded_ = 0;
    std::optional<std::string> rateText_;
};

}  // namespace orvane
