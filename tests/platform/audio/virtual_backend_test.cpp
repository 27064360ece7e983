// The virtual audio backend and its WAV files: recording and playing keep real time, the output
// queue holds at most eleven blocks, every played block is reported and written in order, and
// WAV files of another format are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "platform/audio/audio.h"
#include "platform/audio/wav_file.h"
#include "tests/support/tone.h"
#include "tests/support/wait.h"
#include "tests/support/files.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> BlockOf(std::int16_t value) {
    std::vector<std::uint8_t> b(kBlockBytes);
    for (std::size_t i = 0; i < kBlockSamples; ++i) {
        b[2 * i] = static_cast<std::uint8_t>(value);
        b[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
    }
    return b;
}

TEST(WavFile, WritesAndReadsBackAndRefusesOtherFormats) {
    testsupport::TempDir dir;
    const auto path = (dir.path() / "t.wav").string();
    const auto tone = testsupport::Tone(1000, 800);
    ASSERT_TRUE(WriteWav(path, tone));
    auto back = ReadWav(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, tone);

    // The same file claiming 16 kHz, then stereo, then cut inside its data.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto variant = [&](const std::function<void(std::string&)>& change) {
        std::string b = bytes;
        change(b);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
        std::string error;
        auto r = ReadWav(path, &error);
        EXPECT_FALSE(error.empty());
        return r.has_value();
    };
    EXPECT_FALSE(variant([](std::string& b) { b[25] = 0x3E; }));  // 16000 Hz
    EXPECT_FALSE(variant([](std::string& b) { b[22] = 2; }));     // two channels
    EXPECT_FALSE(variant([](std::string& b) { b.resize(100); }));  // data runs past the end
    EXPECT_FALSE(variant([](std::string& b) { b[0] = 'X'; }));
    EXPECT_FALSE(ReadWav((dir.path() / "missing.wav").string()));
}

// A shipped sound at another rate or in stereo is read as 8 kHz mono speech: 16 kHz stereo
// with a ramp on the left and silence on the right gives every second frame, at half its value.
TEST(WavFile, ShippedSoundsOfAnyRateAreReadAsSpeech) {
    testsupport::TempDir dir;
    const auto path = (dir.path() / "s.wav").string();
    std::vector<std::int16_t> interleaved;
    for (int i = 0; i < 1600; ++i) {
        interleaved.push_back(static_cast<std::int16_t>(i * 10));
        interleaved.push_back(0);
    }
    ASSERT_TRUE(WriteWav(path, interleaved));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    bytes[22] = 2;                                              // stereo
    bytes[24] = static_cast<char>(0x80), bytes[25] = 0x3E;      // 16000 Hz
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_FALSE(ReadWav(path)) << "the devices' own files stay 8 kHz mono";
    auto speech = ReadWavAsSpeech(path);
    ASSERT_TRUE(speech);
    ASSERT_EQ(speech->size(), 800u);
    for (std::size_t i = 0; i < speech->size(); i += 57) EXPECT_EQ((*speech)[i], static_cast<std::int16_t>(i * 2 * 10 / 2)) << i;
    EXPECT_FALSE(ReadWavAsSpeech((dir.path() / "missing.wav").string()));
}

TEST(VirtualBackend, RecordsItsInputInALoopAtRealTimePace) {
    std::vector<std::int16_t> input(kBlockSamples * 3);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int16_t>(i / kBlockSamples + 1);
    auto backend = makeVirtualBackend({{}, {}, input});
    std::mutex m;
    std::vector<std::vector<std::uint8_t>> blocks;
    ASSERT_TRUE(backend->openInput(0, [&](std::span<const std::uint8_t> b) {
        std::lock_guard lock(m);
        blocks.emplace_back(b.begin(), b.end());
    }));
    EXPECT_FALSE(backend->openInput(0, {})) << "already open";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::waitUntil([&] { std::lock_guard lock(m); return blocks.size() >= 25; }, 10s));
    const auto took = std::chrono::steady_clock::now() - start;
    backend->closeInput();
    EXPECT_GE(took, std::chrono::milliseconds(24 * kBlockMs)) << "25 blocks of 40 ms cannot come faster than real time";
    std::lock_guard lock(m);
    for (std::size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(blocks[i].size(), kBlockBytes);
        EXPECT_EQ(blocks[i][0], static_cast<std::uint8_t>(i % 3 + 1)) << "block " << i << " repeats the input in order";
    }
}

TEST(VirtualBackend, PlaysQueuedBlocksInOrderIntoItsFileAndBoundsTheQueue) {
    testsupport::TempDir dir;
    const auto out = (dir.path() / "out.wav").string();
    auto backend = makeVirtualBackend({{}, out, {}});
    EXPECT_FALSE(backend->play(BlockOf(1))) << "output closed";
    std::atomic<int> reported{0};
    std::vector<std::uint8_t> firstReported;
    ASSERT_TRUE(backend->openOutput(0, [&](std::span<const std::uint8_t> b) {
        if (reported++ == 0) firstReported.assign(b.begin(), b.end());
    }));
    int accepted = 0;
    for (int i = 0; i < 20; ++i) accepted += backend->play(BlockOf(static_cast<std::int16_t>(100 + i))) ? 1 : 0;
    // Eleven blocks fit (one more if the player took one meanwhile).
    EXPECT_GE(accepted, 11);
    EXPECT_LE(accepted, 12);
    ASSERT_TRUE(testsupport::waitUntil([&] { return reported.load() >= accepted; }, 10s));
    backend->closeOutput();
    EXPECT_EQ(firstReported, BlockOf(100));
    auto written = ReadWav(out);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), static_cast<std::size_t>(accepted) * kBlockSamples);
    for (int i = 0; i < accepted; ++i) EXPECT_EQ((*written)[static_cast<std::size_t>(i) * kBlockSamples], 100 + i);
}

TEST(VirtualBackend, AMissingInputFileOrAnUnwritableOutputFailsToOpen) {
    testsupport::TempDir dir;
    auto backend = makeVirtualBackend({(dir.path() / "none.wav").string(), (dir.path() / "no/such/dir.wav").string(), {}});
    EXPECT_FALSE(backend->openInput(0, {}));
    EXPECT_FALSE(backend->openOutput(0, {}));
    EXPECT_EQ(backend->deviceCount(), 1);
}

}  // namespace
}  // namespace platform::audio
