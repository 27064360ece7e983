// The virtual camera: the moving test pattern (each picture with its counter) or a file's pictures
// in a loop, at the pump's pace.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "platform/video/camera.h"
#include "platform/video/pump.h"

namespace platform::video {
namespace {

// Header prefix of a YUV4MPEG2 stream; each picture after the header starts with a line beginning
// kY4mFrame.
constexpr std::string_view kY4mMagic = "YUV4MPEG2 ";
constexpr std::string_view kY4mFrame = "FRAME";
// Bounds each side, so one decoded picture is at most 4096 * 4096 * 3 bytes.
constexpr int kMaxY4mSide = 4096;

std::uint8_t clampByte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// One 4:2:0 picture (studio-range BT.601) to RGB24.
void yuv420ToRgb(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width, int height,
                 std::vector<std::uint8_t>& rgb) {
    // Chroma planes round odd sizes up; e.g. width 5 gives 3 chroma samples per row.
    const int chromaWidth = (width + 1) / 2;
    rgb.resize(std::size_t{3} * width * height);
    std::uint8_t* out = rgb.data();
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col, out += 3) {
            // Fixed-point math: coefficients are scaled by 256, +128 rounds before the shift, and
            // clampByte keeps results in 0..255.
            const int c = y[row * width + col] - 16;
            // One chroma sample covers a 2 x 2 block of luma pixels, hence row / 2 and col / 2.
            const int d = u[(row / 2) * chromaWidth + col / 2] - 128;
            const int e = v[(row / 2) * chromaWidth + col / 2] - 128;
            out[0] = clampByte((298 * c + 409 * e + 128) >> 8);
            out[1] = clampByte((298 * c - 100 * d - 208 * e + 128) >> 8);
            out[2] = clampByte((298 * c + 516 * d + 128) >> 8);
        }
    }
}

// The value of a header token starting with `tag` ("W", "H", "C"), if present.
std::optional<std::string_view> y4mToken(std::string_view header, char tag) {
    // Tokens are split on single spaces and the first whose initial character is tag wins; e.g.
    // "W320 H240" with 'H' gives "240".
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(' ', at);
        if (end == std::string_view::npos) end = header.size();
        std::string_view token = header.substr(at, end - at);
        if (!token.empty() && token[0] == tag) return token.substr(1);
        at = end + 1;
    }
    return std::nullopt;
}

int y4mNumber(std::optional<std::string_view> token) {
    // Missing, empty, non-digit or over five digits gives 0, which callers reject as not positive;
    // five digits cannot overflow int.
    if (!token || token->empty() || token->size() > 5) return 0;
    int v = 0;
    for (char c : *token) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

class VirtualCamera : public Camera {
public:
    explicit VirtualCamera(VirtualCameraOptions options) : options_(std::move(options)) {}
    ~VirtualCamera() override { stop(); }

    // One device only, so startSized ignores the index.
    std::vector<std::string> devices() override { return {"virtual"}; }

    bool start(int device, FrameFn onFrame, std::string& error) override {
        return startSized(device, {}, std::move(onFrame), error);
    }

    bool startSized(int, PictureSize size, FrameFn onFrame, std::string& error) override {
        std::lock_guard lock(mutex_);
        if (pump_.running()) {
            error = "capture running";
            return false;
        }
        // The file is read and decoded once per start, so every picture is held in memory while
        // capture runs.
        std::optional<FilePictures> file;
        if (!options_.inputPath.empty()) {
            file = FilePictures::open(options_.inputPath);
            if (!file) {
                error = "cannot read " + options_.inputPath;
                return false;
            }
        }
        pump_.start(
            [file = std::move(file), counter = std::uint32_t{0}](SourcePicture& picture) mutable {
                if (file) {
                    picture = file->at(counter++);
                } else {
                    // The pattern is always kWidth x kHeight; the pump scales it when another size
                    // was asked for.
                    picture.width = kWidth;
                    picture.height = kHeight;
                    picture.rgb.resize(kFrameBytes);
                    DrawTestPattern(counter++, picture.rgb);
                }
                // Every tick yields a picture, unlike the camera whose grab can miss.
                return true;
            },
            std::move(onFrame), size);
        return true;
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        // No device to close, so stopping the pump is all.
        pump_.stop();
    }

private:
    VirtualCameraOptions options_;
    std::mutex mutex_;  // serialises start and stop
    Pump pump_;
};

}  // namespace

std::optional<FilePictures> FilePictures::open(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(bytes);
}

std::optional<FilePictures> FilePictures::parse(std::span<const std::uint8_t> bytes) {
    FilePictures file;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Input without the YUV4MPEG2 prefix is taken as raw RGB24 pictures of kWidth x kHeight, back
    // to back.
    if (text.substr(0, kY4mMagic.size()) == kY4mMagic) {
        std::size_t lineEnd = text.find('\n');
        if (lineEnd == std::string_view::npos) return std::nullopt;
        const std::string_view header = text.substr(kY4mMagic.size(), lineEnd - kY4mMagic.size());
        const int width = y4mNumber(y4mToken(header, 'W'));
        const int height = y4mNumber(y4mToken(header, 'H'));
        const auto colour = y4mToken(header, 'C');
        if (width <= 0 || height <= 0 || width > kMaxY4mSide || height > kMaxY4mSide) return std::nullopt;
        // A missing C tag is accepted as 4:2:0; a present one must start with "420".
        if (colour && colour->substr(0, 3) != "420") return std::nullopt;
        const std::size_t lumaBytes = std::size_t{1} * width * height;
        // e.g. 5 x 3 gives 15 luma bytes and 3 * 2 = 6 bytes per chroma plane, 27 bytes per
        // picture.
        const std::size_t chromaBytes = std::size_t{1} * ((width + 1) / 2) * ((height + 1) / 2);
        std::size_t at = lineEnd + 1;
        while (at < text.size() && text.substr(at, kY4mFrame.size()) == kY4mFrame) {
            // A FRAME line may carry parameters; everything up to its newline is skipped.
            const std::size_t frameLineEnd = text.find('\n', at);
            if (frameLineEnd == std::string_view::npos) break;
            at = frameLineEnd + 1;
            // A truncated last picture ends the loop; at never exceeds the size here because a
            // newline was found before it.
            if (bytes.size() - at < lumaBytes + 2 * chromaBytes) break;
            SourcePicture picture{width, height, {}};
            const std::uint8_t* y = bytes.data() + at;
            yuv420ToRgb(y, y + lumaBytes, y + lumaBytes + chromaBytes, width, height, picture.rgb);
            // Oversized pictures are skipped, but the offset still advances past them.
            if (picture.rgb.size() <= kMaxSourceBytes) file.pictures_.push_back(std::move(picture));
            at += lumaBytes + 2 * chromaBytes;
        }
    } else {
        // A trailing partial picture is ignored.
        for (std::size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes)
            file.pictures_.push_back({kWidth, kHeight, {bytes.begin() + at, bytes.begin() + at + kFrameBytes}});
    }
    // Input with no whole picture fails, so startSized reports it as unreadable.
    if (file.pictures_.empty()) return std::nullopt;
    return file;
}

// Default for cameras without their own sizing: it scales from kWidth x kHeight, so it fits only
// sources that deliver that size.
bool Camera::startSized(int device, PictureSize size, FrameFn onFrame, std::string& error) {
    if (size == PictureSize{}) return start(device, std::move(onFrame), error);
    auto map = std::make_shared<NearestPixelMap>(kWidth, kHeight, size);
    // Held by shared_ptr so copies of the callback share one map and one output buffer.
    auto scaled = std::make_shared<std::vector<std::uint8_t>>(size.bytes());
    return start(
        device,
        [map, scaled, onFrame = std::move(onFrame)](std::span<const std::uint8_t> frame) {
            map->scale(frame, *scaled);
            onFrame(*scaled);
        },
        error);
}

std::unique_ptr<Camera> makeVirtualCamera(VirtualCameraOptions options) {
    return std::make_unique<VirtualCamera>(std::move(options));
}

// Only the exact value "virtual" selects the virtual camera; an unset input variable means the
// test pattern.
std::unique_ptr<Camera> makeCameraFromEnvironment() {
    const char* kind = std::getenv("ORVANE_VIDEO");
    if (kind && std::string_view(kind) == "virtual") {
        const char* in = std::getenv("ORVANE_VIDEO_IN");
        return makeVirtualCamera({in ? in : ""});
    }
    return makeV4l2Camera();
}

}  // namespace platform::video
