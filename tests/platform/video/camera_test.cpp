// Camera pictures: the nearest-pixel map, the frame queue that never hands out a rewritten slot,
// the test pattern and its counter, raw and Y4M files, and the virtual camera's pace and stop.
#include "platform/video/camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/video/frames.h"
#include "tests/support/files.h"

namespace platform::video {
namespace {

using namespace std::chrono_literals;

// One picture's worth of bytes, all set to value, so a popped picture can be identified from any
// one byte.
std::vector<std::uint8_t> Filled(std::uint8_t value) {
    return std::vector<std::uint8_t>(kFrameBytes, value);
}

TEST(NearestPixelMap, PicksTruncatedStepsClampedToTheLastPixel) {
    struct Case {
        int width, height, x, y;
        std::size_t source;
    };
    // Each source coordinate is the output coordinate times the source size over the output size,
    // truncated and clamped to the last source pixel. The identity cases show the output is 160 by
    // 120, so for a 200-wide source x 4 gives 4 × 200 / 160 = 5, and for an 80-wide source x 159
    // gives 79.
    const Case cases[] = {
        {160, 120, 7, 5, 5 * 160 + 7},          // same size: identity
        {320, 240, 159, 119, 238 * 320 + 318},  // halving: every second pixel
        {640, 480, 1, 1, 4 * 640 + 4},
        {200, 150, 3, 3, 3 * 200 + 3},  // 1.25: 3.75 truncates to 3
        {200, 150, 4, 4, 5 * 200 + 5},
        {80, 60, 159, 119, 59 * 80 + 79},  // enlarging keeps within the picture
        {1, 1, 159, 119, 0},
    };
    for (const auto& c : cases) {
        NearestPixelMap map(c.width, c.height);
        EXPECT_EQ(map.at(c.x, c.y), c.source) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
    }
}

TEST(NearestPixelMap, ScalesAPictureAndIgnoresAShortOne) {
    std::vector<std::uint8_t> source(320 * 240 * 3);
    for (std::size_t i = 0; i < 320 * 240; ++i)
        source[3 * i] = static_cast<std::uint8_t>(i % 320 / 2);  // red = column / 2
    std::vector<std::uint8_t> out(kFrameBytes, 7);
    NearestPixelMap map(320, 240);
    // The source's red channel holds column / 2, and halving picks source column 2x for output
    // column x, so output red equals x.
    map.scale(source, out);
    for (int x = 0; x < kWidth; ++x) EXPECT_EQ(out[3 * (50 * kWidth + x)], x) << x;
    std::vector<std::uint8_t> untouched(kFrameBytes, 7);
    // A source one byte short of 320 × 240 × 3 is refused, and the output keeps its 7s.
    map.scale(std::span(source).first(source.size() - 1), untouched);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(kFrameBytes, 7));
}

// The queue holds ten pictures; push refuses an eleventh and any picture that is not exactly
// kFrameBytes long.
TEST(FrameQueue, KeepsTenInOrderDropsTheRestAndNeverRewritesAWaitingSlot) {
    FrameQueue queue;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(queue.push(Filled(static_cast<std::uint8_t>(i))));
    EXPECT_FALSE(queue.push(Filled(99)));
    EXPECT_FALSE(queue.push(std::vector<std::uint8_t>(kFrameBytes - 1)));
    std::vector<std::uint8_t> out(kFrameBytes);
    // Take three, put three: the new ones go into the freed slots, the waiting ones stay intact.
    for (int i = 0; i < 3; ++i) {
        // With a zero timeout pop returns at once, handing back the oldest waiting picture.
        ASSERT_TRUE(queue.pop(out, 1, 0ms));
        EXPECT_EQ(out[0], i);
    }
    // These three take the freed slots while pictures 3 to 9 still wait, and the full comparisons
    // below would catch any overwrite.
    for (int i = 10; i < 13; ++i) EXPECT_TRUE(queue.push(Filled(static_cast<std::uint8_t>(i))));
    for (int i = 3; i < 13; ++i) {
        ASSERT_TRUE(queue.pop(out, 1, 0ms));
        EXPECT_EQ(out, Filled(static_cast<std::uint8_t>(i)));
    }
    EXPECT_EQ(queue.size(), 0u);
}

TEST(FrameQueue, PopWaitsForTheAskedCountAndCloseWakesIt) {
    FrameQueue queue;
    std::vector<std::uint8_t> out(kFrameBytes);
    ASSERT_TRUE(queue.push(Filled(1)));
    // pop fails until at least the asked count is waiting, then takes only the oldest one.
    EXPECT_FALSE(queue.pop(out, 2, 20ms));  // one waiting, two asked
    std::thread pusher([&] { queue.push(Filled(2)); });
    EXPECT_TRUE(queue.pop(out, 2, 5s));
    EXPECT_EQ(out[0], 1);
    pusher.join();

    std::thread closer([&] { queue.close(); });
    // close wakes a pop that waits for more pictures than will ever come, and that pop returns
    // false.
    EXPECT_FALSE(queue.pop(out, 5, 5s));
    closer.join();
    EXPECT_FALSE(queue.push(Filled(3)));
}

TEST(TestPattern, CarriesItsCounterAndConsecutivePicturesDiffer) {
    std::vector<std::uint8_t> a(kFrameBytes), b(kFrameBytes);
    // The counters cover one- and two-byte values up to 65535, and each picture is compared with
    // the next so that neighbouring pictures must differ.
    for (std::uint32_t counter : {0u, 1u, 2u, 255u, 4660u, 65535u}) {
        DrawTestPattern(counter, a);
        EXPECT_EQ(ReadTestPatternCounter(a), counter);
        DrawTestPattern(counter + 1, b);
        EXPECT_NE(a, b) << counter;
    }
}

// Builds a 4:2:0 YUV4MPEG2 stream at six pictures a second. Each picture is a full-size Y plane
// followed by U and V planes of a quarter its size, each plane filled with a single value; the
// quarter size assumes an even width and height.
std::string Y4m(int width, int height, int frames, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F6:1 Ip A1:1 C420jpeg\n";
    const std::size_t luma = std::size_t{1} * width * height, chroma = luma / 4;
    for (int i = 0; i < frames; ++i) {
        s += "FRAME\n";
        s += std::string(luma, static_cast<char>(y));
        s += std::string(chroma, static_cast<char>(u));
        s += std::string(chroma, static_cast<char>(v));
    }
    return s;
}

// Views a string's bytes without copying, so the string must outlive the span.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(FilePictures, ReadsRawAndY4mAndRefusesWhatHoldsNoPicture) {
    std::vector<std::uint8_t> raw = Filled(10);
    // A raw file is plain concatenated pictures of kFrameBytes each; the 100-byte tail is no whole
    // picture and is dropped.
    raw.resize(2 * kFrameBytes + 100, 20);  // two pictures and a partial third
    auto rawFile = FilePictures::parse(raw);
    ASSERT_TRUE(rawFile);
    EXPECT_EQ(rawFile->count(), 2u);
    // Indexes past the end wrap around, so picture 2 of two is picture 0.
    EXPECT_EQ(rawFile->at(2).rgb, rawFile->at(0).rgb);  // looped

    // Pure red in studio-range BT.601: Y 81, U 90, V 240.
    std::string y4m = Y4m(320, 240, 2, 81, 90, 240);
    y4m += "FRAME\nshort";  // a cut last picture is left out
    auto y4mFile = FilePictures::parse(Bytes(y4m));
    ASSERT_TRUE(y4mFile);
    ASSERT_EQ(y4mFile->count(), 2u);
    const auto& p = y4mFile->at(0);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_NEAR(p.rgb[0], 255, 3);
    EXPECT_NEAR(p.rgb[1], 0, 3);
    EXPECT_NEAR(p.rgb[2], 0, 3);

    // The refused inputs are a zero width, a 4:4:4 colour space, an oversized width with no
    // picture, and bytes with no header at all.
    for (const std::string& bad :
         {std::string("YUV4MPEG2 W0 H10\nFRAME\n"), std::string("YUV4MPEG2 W16 H16 C444\nFRAME\n"),
          std::string("YUV4MPEG2 W99999 H16\n"), std::string(100, 'x')})
        EXPECT_FALSE(FilePictures::parse(Bytes(bad))) << bad.substr(0, 30);
}

// Collects the pictures a camera hands on.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> frames;
    // The callback copies each picture under the mutex and wakes waitFor. It captures this, so the
    // collector must outlive the camera's calls.
    FrameFn fn() {
        return [this](std::span<const std::uint8_t> f) {
            std::lock_guard lock(mutex);
            frames.emplace_back(f.begin(), f.end());
            changed.notify_all();
        };
    }
    // Returns false when fewer than n pictures arrived before the timeout.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return frames.size() >= n; });
    }
};

TEST(VirtualCamera, HandsOnCountedPatternsAboutSixASecondUntilStopped) {
    auto camera = makeVirtualCamera();
    EXPECT_EQ(camera->devices(), std::vector<std::string>{"virtual"});
    Collector got;
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(camera->start(0, got.fn(), error)) << error;
    // A camera that is already running refuses a second start.
    EXPECT_FALSE(camera->start(0, got.fn(), error));
    ASSERT_TRUE(got.waitFor(7, 5s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    camera->stop();
    // Seven pictures span six intervals because the first is sent at once, so less elapsed time
    // means the camera ran too fast.
    EXPECT_GE(elapsed, 6 * kFrameInterval);  // seven pictures, the first at once
    std::unique_lock lock(got.mutex);
    const std::size_t stopped = got.frames.size();
    for (std::size_t i = 0; i < stopped; ++i) {
        ASSERT_EQ(got.frames[i].size(), kFrameBytes);
        // Counters start at 0 and rise by one per picture, so any gap or reordering fails here.
        EXPECT_EQ(ReadTestPatternCounter(got.frames[i]), i);
    }
    lock.unlock();
    std::this_thread::sleep_for(2 * kFrameInterval);  // nothing may arrive after stop returned
    lock.lock();
    EXPECT_EQ(got.frames.size(), stopped);
}

TEST(VirtualCamera, PlaysAFileScaledToTheSentSizeAndRefusesAMissingOne) {
    testsupport::TempDir dir;
    {
        std::ofstream out(dir / "in.y4m", std::ios::binary);
        out << Y4m(320, 240, 1, 81, 90, 240);
    }
    auto camera = makeVirtualCamera({(dir / "in.y4m").string()});
    Collector got;
    std::string error;
    ASSERT_TRUE(camera->start(0, got.fn(), error)) << error;
    ASSERT_TRUE(got.waitFor(2, 5s));
    camera->stop();
    EXPECT_EQ(got.frames[0].size(), kFrameBytes);
    // Byte 300 is the red channel of pixel 100, which stays near 255 after the red file is scaled
    // to the sent size.
    EXPECT_NEAR(got.frames[1][3 * 100], 255, 3);

    auto missing = makeVirtualCamera({(dir / "none.raw").string()});
    // A missing file fails at start, and the error text names the file.
    EXPECT_FALSE(missing->start(0, got.fn(), error));
    EXPECT_NE(error.find("none.raw"), std::string::npos);
}

}  // namespace
}  // namespace platform::video
