// The wave device exports over the virtual devices (ORVANE_AUDIO=virtual): a WAV file recorded in
// blocks of 1,280 bytes, samples played into a WAV file, names and volumes of the virtual mixer,
// and every call refusing a null object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "QLTerminal.h"
#include "platform/audio/wav_file.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"
#include "tests/support/tone.h"

namespace {

using namespace std::chrono_literals;

// recordedLock guards recorded and wrongSizes, because keep runs on whichever thread delivers
// recorded blocks while the test body reads the same vector and count from its own thread.
std::mutex recordedLock;
std::vector<std::int16_t> recorded;
int wrongSizes = 0;

// The callback has to be a plain function, so it keeps its results in globals shared by every test
// here. It counts each block whose size is not QL_WAVE_BLOCK_BYTES and appends bytes / 2 samples,
// since each sample takes two bytes.
void keep(WaveOperation*, const std::uint8_t* block, std::int32_t bytes) {
    std::lock_guard l(recordedLock);
    if (bytes != QL_WAVE_BLOCK_BYTES) ++wrongSizes;
    const auto* s = reinterpret_cast<const std::int16_t*>(block);
    recorded.insert(recorded.end(), s, s + bytes / 2);
}

// Writes one second of a 1000 Hz tone (8000 samples) as in.wav, then points the three environment
// variables at the virtual devices and the two files before the test body creates its wave object.
// TearDown unsets them so later tests do not find virtual devices.
struct VirtualWave : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(platform::audio::WriteWav((dir.path() / "in.wav").string(), testsupport::Tone(1000, 8000)));
        ::setenv("ORVANE_AUDIO", "virtual", 1);
        ::setenv("ORVANE_AUDIO_IN", (dir.path() / "in.wav").c_str(), 1);
        ::setenv("ORVANE_AUDIO_OUT", (dir.path() / "out.wav").c_str(), 1);
        // The globals outlive each test, so they are cleared here before the callback can add to
        // them.
        std::lock_guard l(recordedLock);
        recorded.clear();
        wrongSizes = 0;
    }
    void TearDown() override {
        for (const char* name : {"ORVANE_AUDIO", "ORVANE_AUDIO_IN", "ORVANE_AUDIO_OUT"}) ::unsetenv(name);
    }
    testsupport::TempDir dir;
};

// Each call runs with a null object while the table is built. Every result must be -1, and the
// call's name goes with any failure.
TEST(WaveExports, EveryCallRefusesANullObject) {
    char name[QL_WAVE_NAME_BYTES];
    const std::uint8_t data[QL_WAVE_BLOCK_BYTES] = {};
    const struct {
        const char* call;
        std::int32_t result;
    } calls[] = {
        {"QL_WaveOperation_Destroy", QL_WaveOperation_Destroy(nullptr)},
        {"QL_WaveOperation_SetWaveInCallBack", QL_WaveOperation_SetWaveInCallBack(nullptr, keep)},
        {"QL_WaveIn_Open", QL_WaveIn_Open(nullptr, 0)},
        {"QL_WaveIn_Close", QL_WaveIn_Close(nullptr)},
        {"QL_WaveOut_Open", QL_WaveOut_Open(nullptr, 0)},
        {"QL_WaveOut_Close", QL_WaveOut_Close(nullptr)},
        {"QL_Wave_Out_Play", QL_Wave_Out_Play(nullptr, data, sizeof data)},
        {"QL_WaveIn_GetDeviceName", QL_WaveIn_GetDeviceName(nullptr, 0, name)},
        {"QL_WaveOut_GetDeviceName", QL_WaveOut_GetDeviceName(nullptr, 0, name)},
        {"QL_WaveIn_GetVolume", QL_WaveIn_GetVolume(nullptr)},
        {"QL_WaveIn_SetVolume", QL_WaveIn_SetVolume(nullptr, 100)},
        {"QL_WaveOut_GetVolume", QL_WaveOut_GetVolume(nullptr)},
        {"QL_WaveOut_SetVolume", QL_WaveOut_SetVolume(nullptr, 100)},
    };
    for (const auto& c : calls) EXPECT_EQ(c.result, -1) << c.call;
}

TEST_F(VirtualWave, RecordsTheInputFileInBlocksAndPlaysIntoTheOutputFile) {
    // Init runs after SetUp has set the environment, so this object is expected to use the virtual
    // devices.
    WaveOperation* wave = QL_WaveOperation_Init("call");
    ASSERT_NE(wave, nullptr);
    char name[QL_WAVE_NAME_BYTES];
    ASSERT_EQ(QL_WaveIn_GetDeviceName(wave, 0, name), 0);
    EXPECT_STREQ(name, "Virtual microphone");
    ASSERT_EQ(QL_WaveOut_GetDeviceName(wave, 0, name), 0);
    EXPECT_STREQ(name, "Virtual speaker");
    // The virtual mixer lists one microphone, so index 1 has no name and is refused.
    EXPECT_EQ(QL_WaveIn_GetDeviceName(wave, 1, name), -1);

    ASSERT_EQ(QL_WaveOperation_SetWaveInCallBack(wave, keep), 0);
    // Input volume reads -1 until an input is open.
    EXPECT_EQ(QL_WaveIn_GetVolume(wave), -1) << "no input open";
    // With one listed microphone, index 1 equals the device count. For the output, -1 is given
    // instead.
    ASSERT_EQ(QL_WaveIn_Open(wave, 1), 0) << "index = device count: the default device";
    ASSERT_EQ(QL_WaveOut_Open(wave, -1), 0);

    // Volumes of the virtual mixer read back as set; values outside 0..65535 are refused.
    EXPECT_EQ(QL_WaveIn_SetVolume(wave, 40000), 0);
    EXPECT_EQ(QL_WaveIn_GetVolume(wave), 40000);
    EXPECT_EQ(QL_WaveOut_SetVolume(wave, 65535), 0);
    EXPECT_EQ(QL_WaveOut_GetVolume(wave), 65535);
    // 65536 is one past the top of 0..65535, and -1 is one below the bottom.
    EXPECT_EQ(QL_WaveOut_SetVolume(wave, 65536), -1);
    EXPECT_EQ(QL_WaveIn_SetVolume(wave, -1), -1);

    // One second of a 500 Hz tone, offered block by block as the four buffers free up.
    const auto tone = testsupport::Tone(500, 8000);
    // 8000 samples are 16000 bytes. The loop stops at the last whole block: 16000 / 1280 = 12.5,
    // so 12 blocks (15360 bytes) are played. Each play is retried for up to 10 s until it takes
    // the whole block, that is, until a buffer is free.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(tone.data());
    for (std::size_t at = 0; at + QL_WAVE_BLOCK_BYTES <= tone.size() * 2; at += QL_WAVE_BLOCK_BYTES)
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return QL_Wave_Out_Play(wave, bytes + at, QL_WAVE_BLOCK_BYTES) == QL_WAVE_BLOCK_BYTES; }, 10s))
            << at;
    // 8000 samples is the one second held in in.wav.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            std::lock_guard l(recordedLock);
            return recorded.size() >= 8000;
        },
        10s));
    // Everything queued has played once a fresh block is taken into all four buffers again.
    const std::vector<std::uint8_t> silence(4 * QL_WAVE_BLOCK_BYTES, 0);
    // The literal 4 * 1280 equals silence.size(). The whole 5120 bytes are taken only when all
    // four buffers are free, so the tone blocks queued before have played.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return QL_Wave_Out_Play(wave, silence.data(), static_cast<std::int32_t>(silence.size())) == 4 * 1280; },
        10s));
    EXPECT_EQ(QL_WaveIn_Close(wave), 0);
    EXPECT_EQ(QL_WaveOut_Close(wave), 0);
    // After the output is closed, play is refused.
    EXPECT_EQ(QL_Wave_Out_Play(wave, bytes, QL_WAVE_BLOCK_BYTES), -1) << "output closed";
    EXPECT_EQ(QL_WaveOperation_Destroy(wave), 0);

    {
        std::lock_guard l(recordedLock);
        EXPECT_EQ(wrongSizes, 0);
        EXPECT_TRUE(testsupport::ToneDominates({recorded.data(), 8000}, 1000)) << "the microphone file was recorded";
    }
    const auto played = platform::audio::ReadWav((dir.path() / "out.wav").string());
    ASSERT_TRUE(played);
    // 12 blocks of 640 samples each make 7680 samples. The 500 Hz check covers exactly those
    // samples and none of the silence played after them.
    ASSERT_GE(played->size(), 12u * 640) << "the twelve whole blocks of the tone";
    EXPECT_TRUE(testsupport::ToneDominates({played->data(), 12 * 640}, 500));
}

}  // namespace
