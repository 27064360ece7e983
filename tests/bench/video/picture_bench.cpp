// CPU cost of the picture path per frame at 160 x 120, 320 x 240 and 640 x 480: compressing a
// picture of a moving scene and decompressing the result, as a share of the 166 ms between two
// frames and against a baseline measured in the same run (copying the picture). Also the bytes a
// second each size puts on the wire at six frames a second: the compressed frames, and what the
// fragments weigh with their heads, the frame around each datagram and the UDP and IP headers; and
// how many frames were too large to send. Not a test: run build/<preset>/bench/video_picture_bench.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "client/media/video_codec.h"
#include "client/media/video_records.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"

namespace {

using namespace orvane;

constexpr int kFrames = 180;  // half a minute at six frames a second
constexpr double kFrameIntervalNs = 166e6;
constexpr double kFramesPerSecond = 1000.0 / 166.0;
constexpr std::size_t kUdpIpHeaders = 28;
// Keeps the copies from being optimised away.
volatile std::uint8_t sink = 0;

double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// A moving scene like a camera's: colour bars drifting sideways, a bright square crossing the
// picture, and a little sensor noise on every pixel.
std::vector<std::vector<std::uint8_t>> scene(int width, int height) {
    static constexpr std::uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                                 {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {40, 40, 40}};
    std::mt19937 noise(1);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int n = 0; n < kFrames; ++n) {
        std::vector<std::uint8_t> rgb(std::size_t{3} * width * height);
        const int side = height / 6, squareX = (n * width / 60) % (width - side), squareY = height / 2;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = rgb.data() + 3 * (std::size_t{1} * y * width + x);
                const bool square = x >= squareX && x < squareX + side && y >= squareY && y < squareY + side;
                const auto& bar = kBars[((x + n * 2) * 8 / width) % 8];
                for (int k = 0; k < 3; ++k) {
                    const int v = (square ? 250 : bar[k]) + static_cast<int>(noise() % 7) - 3;
                    p[k] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                }
            }
        frames.push_back(std::move(rgb));
    }
    return frames;
}

struct Result {
    double baselineNs = 0, encodeNs = 0, decodeNs = 0;
    double frameBytes = 0, wireBytes = 0;  // per second
    int tooLarge = 0, decoded = 0;
};

Result measure(int width, int height) {
    const auto pictures = scene(width, height);
    Result r;
    std::vector<std::uint8_t> copy(pictures[0].size()), out;
    // Best of three for the copy; the codecs run once (their state carries from frame to frame).
    r.baselineNs = 1e300;
    for (int run = 0; run < 3; ++run) {
        const double start = threadCpuNs();
        for (const auto& p : pictures) {
            std::memcpy(copy.data(), p.data(), p.size());
            sink = copy[copy.size() / 2];
        }
        r.baselineNs = std::min(r.baselineNs, (threadCpuNs() - start) / kFrames);
    }
    auto compressor = VideoCompressor::open(width, height);
    if (!compressor) return r;
    auto decompressor = VideoDecompressor::open(compressor->description(), compressor->outputFormat());
    if (!decompressor) return r;
    std::vector<CompressedFrame> frames;
    double start = threadCpuNs();
    for (const auto& p : pictures) frames.push_back(compressor->compress(p).value_or(CompressedFrame{}));
    r.encodeNs = (threadCpuNs() - start) / kFrames;
    start = threadCpuNs();
    for (const auto& f : frames)
        if (!f.bytes.empty() && decompressor->decompress(f.bytes, out)) ++r.decoded;
    r.decodeNs = (threadCpuNs() - start) / kFrames;
    double frameBytes = 0, wireBytes = 0;
    std::uint32_t number = 0;
    for (const auto& f : frames) {
        const auto fragments = SplitVideoFrame(1, 2, f.key, number, f.bytes);
        if (fragments.empty()) {
            ++r.tooLarge;
            continue;
        }
        ++number;
        frameBytes += static_cast<double>(f.bytes.size());
        for (const auto& fragment : fragments)
            wireBytes +=
                static_cast<double>(BuildFrame(EncodePayload(CMD_VIDEO_DATA, fragment)).size() + kUdpIpHeaders);
    }
    r.frameBytes = frameBytes / kFrames * kFramesPerSecond;
    r.wireBytes = wireBytes / kFrames * kFramesPerSecond;
    sink = out.empty() ? 0 : out[0];
    return r;
}

}  // namespace

int main() {
    std::printf("picture path, CPU per frame (%d frames of a moving scene, MS-MPEG-4 v3, key frame every 15)\n",
                kFrames);
    std::printf("%-10s %11s %11s %11s %13s %11s %12s %12s %10s\n", "size", "copy us", "encode us", "decode us",
                "enc+dec/166ms", "x copy", "frames B/s", "wire B/s", "too large");
    for (auto [w, h] : {std::pair{160, 120}, std::pair{320, 240}, std::pair{640, 480}}) {
        const Result r = measure(w, h);
        const double both = r.encodeNs + r.decodeNs;
        std::printf("%4dx%-5d %11.1f %11.1f %11.1f %12.2f%% %11.0f %12.0f %12.0f %6d/%d\n", w, h, r.baselineNs / 1e3,
                    r.encodeNs / 1e3, r.decodeNs / 1e3, 100.0 * both / kFrameIntervalNs, both / r.baselineNs,
                    r.frameBytes, r.wireBytes, r.tooLarge, kFrames);
    }
    return 0;
}
