// The wave device object over a backend that plays only when the test says so: the output's carry
// and queue rules step by step, the choice of device, recorded pieces joined into blocks on the
// object's thread, the bound on waiting blocks, and the played block used as the echo reference.
#include "terminal/media/wave_operation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include "tests/support/files.h"
#include "tests/support/wait.h"
#include "tests/support/tone.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A device whose played pieces wait until finish() and whose input records what record() gives.
class HeldBackend : public platform::audio::Backend {
public:
    int deviceCount() override { return 2; }
    std::string name() const override { return "held"; }
    bool openInput(int device, platform::audio::BlockFn onBlock) override {
        std::lock_guard l(m);
        if (inputOpen) return false;
        inputOpen = true;
        inputDevice = device;
        recorded = std::move(onBlock);
        return true;
    }
    void closeInput() override {
        std::lock_guard l(m);
        inputOpen = false;
        recorded = nullptr;
    }
    bool openOutput(int device, platform::audio::BlockFn onPlayed) override {
        std::lock_guard l(m);
        if (outputOpen) return false;
        outputOpen = true;
        outputDevice = device;
        played = std::move(onPlayed);
        return true;
    }
    bool play(std::span<const std::uint8_t> piece) override {
        std::lock_guard l(m);
        if (!outputOpen) return false;
        queued.emplace_back(piece.begin(), piece.end());
        device.insert(device.end(), piece.begin(), piece.end());
        return true;
    }
    void closeOutput() override {
        std::lock_guard l(m);
        outputOpen = false;
        played = nullptr;
        queued.clear();
    }

    // Plays the oldest `pieces` pieces (on the caller's thread, as a device thread would).
    void finish(int pieces) {
        for (int i = 0; i < pieces; ++i) {
            Bytes piece;
            platform::audio::BlockFn report;
            {
                std::lock_guard l(m);
                if (queued.empty()) return;
                piece = std::move(queued.front());
                queued.pop_front();
                report = played;
            }
            if (report) report(piece);
        }
    }
    void record(std::span<const std::uint8_t> piece) {
        platform::audio::BlockFn take;
        {
            std::lock_guard l(m);
            take = recorded;
        }
        if (take) take(piece);
    }
    Bytes deviceBytes() {
        std::lock_guard l(m);
        return device;
    }

    std::mutex m;
    bool inputOpen = false, outputOpen = false;
    int inputDevice = 99, outputDevice = 99;
    platform::audio::BlockFn recorded, played;
    std::deque<Bytes> queued;
    Bytes device;  // every byte handed to the output, in order
};

class FixedMixer : public platform::audio::Mixer {
public:
    explicit FixedMixer(std::vector<std::string> inputs) : inputs_(std::move(inputs)) {}
    std::vector<std::string> inputDevices() override { return inputs_; }
    std::vector<std::string> outputDevices() override { return {"Speakers"}; }
    int inputVolume(int) override { return -1; }
    int outputVolume(int) override { return -1; }
    bool setInputVolume(int, int) override { return false; }
    bool setOutputVolume(int, int) override { return false; }

private:
    std::vector<std::string> inputs_;
};

// The callback is a plain function: it reports to the one collector of the running test.
struct Collector {
    std::mutex m;
    std::condition_variable changed;
    std::vector<Bytes> blocks;
    std::thread::id thread;
    std::function<void()> inside;  // run in the callback, e.g. to hold it up
};
Collector* collector = nullptr;

void collect(WaveOperation*, const std::uint8_t* block, std::int32_t bytes) {
    if (collector->inside) collector->inside();
    std::lock_guard l(collector->m);
    collector->blocks.emplace_back(block, block + bytes);
    collector->thread = std::this_thread::get_id();
    collector->changed.notify_all();
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return b;
}

Bytes ToBytes(std::span<const std::int16_t> samples) {
    Bytes b(samples.size() * 2);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

std::vector<std::int16_t> ToSamples(const Bytes& b) {
    std::vector<std::int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

struct WaveFixture : ::testing::Test {
    WaveFixture() {
        auto b = std::make_unique<HeldBackend>();
        held = b.get();
        std::vector<std::string> inputs = {"Microphone", std::string(300, 'm'), "Line in \xe7\xba\xbf"};
        // 254 ASCII bytes and a three-byte character across the 255-byte cut.
        inputs.push_back(std::string(254, 'x') + "\xe7\xba\xbf");
        wave = std::make_unique<WaveOperation>("test", std::move(b), std::make_unique<FixedMixer>(inputs));
        EXPECT_TRUE(wave->start());
        collector = &got;
        wave->setWaveInCallback(collect);
    }
    ~WaveFixture() override {
        wave.reset();
        collector = nullptr;
    }
    bool blocksArrive(std::size_t n) {
        std::unique_lock l(got.m);
        return got.changed.wait_for(l, 10s, [&] { return got.blocks.size() >= n; });
    }

    HeldBackend* held = nullptr;
    std::unique_ptr<WaveOperation> wave;
    Collector got;
};

TEST_F(WaveFixture, PlayingKeepsTheTailQueuesFourBlocksAndOpensTheDefaultDeviceForIndexesOutsideTheList) {
    const Bytes stream = Pattern(8 * 1280, 1);
    const Bytes stranger = Pattern(1280, 99);
    char name[WaveOperation::kNameBytes];
    // Output blocks played so far, for waiting until the object's thread has freed one.
    const auto playWhenFree = [&](const std::uint8_t* data) {
        int rt = 0;
        testsupport::waitUntil([&] { return (rt = wave->play(data, 1280)) != 0; }, 10s);
        return rt;
    };
    const struct {
        const char* what;
        std::function<int()> act;
        int expected;
    } steps[] = {
        {"play with the output closed", [&] { return wave->play(stream.data(), 1280); }, -1},
        {"open the output", [&] { return wave->openOutput(0); }, 0},
        {"a second open of the output is refused", [&] { return wave->openOutput(0); }, -1},
        {"1,000 bytes are kept and nothing is played", [&] { return wave->play(stream.data(), 1000); }, 0},
        {"1,560 more play two blocks: 1,000 + 280, then 1,280", [&] { return wave->play(stream.data() + 1000, 1560); },
         2560},
        {"a tail of 600 is kept again, 1,960 more play the two last free blocks",
         [&] { return wave->play(stream.data() + 2560, 600) + wave->play(stream.data() + 3160, 1960); }, 2560},
        {"with all four blocks queued nothing is played and nothing kept",
         [&] { return wave->play(stranger.data(), 1280); }, 0},
        {"the device got the stream in order, in pieces of 640",
         [&] { return held->deviceBytes() == Bytes(stream.begin(), stream.begin() + 5120) ? 1 : 0; }, 1},
        {"once the first block has played, its buffer takes the next block",
         [&] {
             held->finish(2);
             return playWhenFree(stream.data() + 5120);
         },
         1280},
        {"the dropped block never reached the device",
         [&] { return held->deviceBytes() == Bytes(stream.begin(), stream.begin() + 6400) ? 1 : 0; }, 1},
        {"input index = device count opens the default device",
         [&] { return wave->openInput(4) == 0 ? held->inputDevice : 99; }, -1},
        {"a second open of the input is refused", [&] { return wave->openInput(0); }, -1},
        {"closed and opened with a listed index, that device opens",
         [&] { return wave->closeInput() + wave->openInput(1) == 0 ? held->inputDevice : 99; }, 1},
        {"output index -1 opens the default device",
         [&] { return wave->closeOutput() + wave->openOutput(-1) == 0 ? held->outputDevice : 99; }, -1},
        {"input index -1 has no name", [&] { return wave->inputDeviceName(-1, name); }, -1},
        {"input index = device count has no name", [&] { return wave->inputDeviceName(4, name); }, -1},
        {"output index 1 is past the one speaker", [&] { return wave->outputDeviceName(1, name); }, -1},
        {"a listed device has its name",
         [&] { return wave->inputDeviceName(0, name) + std::strcmp(name, "Microphone"); }, 0},
        {"a 300-byte name is cut to 255 bytes",
         [&] { return wave->inputDeviceName(1, name) == 0 ? static_cast<int>(std::strlen(name)) : -1; }, 255},
        {"a name with a wide character keeps it whole",
         [&] { return wave->inputDeviceName(2, name) + std::strcmp(name, "Line in \xe7\xba\xbf"); }, 0},
        {"a cut never splits a character",
         [&] { return wave->inputDeviceName(3, name) == 0 ? static_cast<int>(std::strlen(name)) : -1; }, 254},
        {"volumes the mixer does not know read as -1", [&] { return wave->inputVolume(); }, -1},
        {"closing twice is harmless", [&] { return wave->closeOutput() + wave->closeOutput(); }, 0},
    };
    for (const auto& step : steps) EXPECT_EQ(step.act(), step.expected) << step.what;
}

TEST_F(WaveFixture, RecordedPiecesReachTheCallbackAsWholeBlocksOnTheObjectsThread) {
    ASSERT_EQ(wave->openInput(0), 0);
    const Bytes sound = Pattern(3 * 1280, 5);
    // Pieces of the backend's size arrive; two make a block, the last half block waits.
    for (std::size_t at = 0; at + 640 <= sound.size(); at += 640) held->record({sound.data() + at, 640});
    held->record({sound.data(), 320});
    ASSERT_TRUE(blocksArrive(3));
    std::lock_guard l(got.m);
    ASSERT_EQ(got.blocks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(got.blocks[i], Bytes(sound.begin() + static_cast<std::ptrdiff_t>(i * 1280),
                                       sound.begin() + static_cast<std::ptrdiff_t>((i + 1) * 1280)));
    EXPECT_NE(got.thread, std::this_thread::get_id());
}

TEST_F(WaveFixture, AtMostFourRecordedBlocksWaitForASlowCallbackAndClosingStartsAfresh) {
    std::mutex gate;
    std::atomic<bool> entered{false};
    got.inside = [&] {
        entered = true;
        std::lock_guard pass(gate);
    };
    ASSERT_EQ(wave->openInput(0), 0);
    // Taken after the opening: the callback holds the operation's lock while it waits here, so
    // the test must not call into the operation with the gate held.
    std::unique_lock holdCallback(gate);
    const Bytes block = Pattern(1280, 9);
    const auto recordBlock = [&] {
        held->record({block.data(), 640});
        held->record({block.data() + 640, 640});
    };
    // The first block is taken into the held callback; four more wait; the rest find no buffer.
    recordBlock();
    ASSERT_TRUE(testsupport::waitUntil([&] { return entered.load(); }, 10s));
    for (int i = 0; i < 9; ++i) recordBlock();
    holdCallback.unlock();
    ASSERT_TRUE(blocksArrive(5));
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard l(got.m);
        EXPECT_EQ(got.blocks.size(), 5u);
    }
    // After closing and opening again the count starts afresh.
    ASSERT_EQ(wave->closeInput(), 0);
    ASSERT_EQ(wave->openInput(0), 0);
    for (int i = 0; i < 4; ++i) recordBlock();
    EXPECT_TRUE(blocksArrive(9));
}

TEST_F(WaveFixture, TheBlockJustPlayedIsTakenOutOfTheNextRecordedBlock) {
    ASSERT_EQ(wave->openOutput(0), 0);
    ASSERT_EQ(wave->openInput(0), 0);
    // The microphone hears exactly what the speaker played: the canceller learns it away.
    const auto far = testsupport::Noise(640 * 120, 3000);
    for (std::size_t i = 0; i < 120; ++i) {
        const Bytes block = ToBytes({far.data() + i * 640, 640});
        ASSERT_EQ(wave->play(block.data(), 1280), 1280) << i;
        // The object's thread takes the played block before the recorded one: events keep their order.
        held->finish(2);
        held->record({block.data(), 640});
        held->record({block.data() + 640, 640});
        ASSERT_TRUE(blocksArrive(i + 1)) << i;
    }
    std::lock_guard l(got.m);
    double before = 0, after = 0;
    for (std::size_t i = 100; i < 120; ++i) {
        before += testsupport::Energy(std::span<const std::int16_t>(far.data() + i * 640, 640));
        after += testsupport::Energy(ToSamples(got.blocks[i]));
    }
    EXPECT_LT(after, before / 10) << "the echo is at least 10 dB down after nine seconds";
}

}  // namespace
