// The PulseAudio backend against a private pulseaudio server with a null sink: a tone played into
// the sink comes back through the sink's monitor source, every block played is reported, and the
// streams close without hanging. Skipped when pulseaudio is not installed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/audio/audio.h"
#include "tests/support/pulse_server.h"
#include "tests/support/tone.h"
#include "tests/support/wait.h"
#include "tests/support/files.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

class PulseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::PulseServer::program().empty())
            GTEST_SKIP() << "pulseaudio is not installed; the device-level test needs it";
        server_ = std::make_unique<testsupport::PulseServer>();
        ASSERT_TRUE(server_->started()) << "pulseaudio did not start (see " << server_->folder() << ")";
        // The default devices (index -1) are the sink and its monitor, so what plays comes back.
        ::setenv("PULSE_SERVER", server_->address().c_str(), 1);
        ::setenv("PULSE_SINK", "speakers", 1);
        ::setenv("PULSE_SOURCE", "speakers.monitor", 1);
    }
    void TearDown() override {
        for (const char* name : {"PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE"}) ::unsetenv(name);
    }

    std::unique_ptr<testsupport::PulseServer> server_;
};

TEST_F(PulseBackendTest, AToneThroughTheNullSinkComesBackThroughItsMonitor) {
    auto backend = makePulseBackend();
    EXPECT_GE(backend->deviceCount(), 1);
    std::mutex m;
    std::vector<std::int16_t> recorded;
    bool wrongSize = false;
    ASSERT_TRUE(backend->openInput(-1, [&](std::span<const std::uint8_t> b) {
        std::lock_guard lock(m);
        wrongSize = wrongSize || b.size() != kBlockBytes;
        for (std::size_t i = 0; i + 1 < b.size(); i += 2) recorded.push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8));
    }));
    std::atomic<int> played{0};
    ASSERT_TRUE(backend->openOutput(-1, [&](std::span<const std::uint8_t> b) {
        if (b.size() == kBlockBytes) ++played;
    }));

    // Two seconds of tone, kept a few blocks ahead of what was played.
    constexpr int kBlocks = 100;
    const auto tone = testsupport::Tone(1000, kBlocks * kBlockSamples);
    int queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (queued < kBlocks && std::chrono::steady_clock::now() < deadline) {
        if (queued - played.load() < 5) {
            std::vector<std::uint8_t> block(kBlockBytes);
            for (std::size_t i = 0; i < kBlockSamples; ++i) {
                const auto v = static_cast<std::uint16_t>(tone[queued * kBlockSamples + i]);
                block[2 * i] = static_cast<std::uint8_t>(v);
                block[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            if (backend->play(block)) ++queued;
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_EQ(queued, kBlocks);
    EXPECT_TRUE(testsupport::waitUntil([&] { return played.load() >= kBlocks; }, 20s)) << played.load();
    std::this_thread::sleep_for(300ms);  // the last blocks reach the monitor
    backend->closeOutput();
    backend->closeInput();

    std::lock_guard lock(m);
    EXPECT_FALSE(wrongSize);
    ASSERT_GE(recorded.size(), 8000u) << "at least a second recorded";
    // The loudest second of the recording holds the tone.
    std::size_t best = 0;
    double bestEnergy = -1;
    for (std::size_t at = 0; at + 8000 <= recorded.size(); at += 800) {
        const double e = testsupport::Energy({recorded.data() + at, 8000});
        if (e > bestEnergy) bestEnergy = e, best = at;
    }
    EXPECT_GT(bestEnergy, 1e5);
    EXPECT_TRUE(testsupport::ToneDominates({recorded.data() + best, 8000}, 1000));
}

TEST_F(PulseBackendTest, OpeningTwiceIsRefusedAndAnUnreachableServerFailsAtOnce) {
    auto backend = makePulseBackend();
    ASSERT_TRUE(backend->openOutput(0, {}));
    EXPECT_FALSE(backend->openOutput(0, {}));
    backend->closeOutput();
    EXPECT_TRUE(backend->openOutput(0, {})) << "open again after closing";
    backend->closeOutput();

    auto nowhere = makePulseBackend("unix:" + (server_->folder() / "no-server").string());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(nowhere->openInput(0, {}));
    EXPECT_FALSE(nowhere->openOutput(0, {}));
    EXPECT_FALSE(nowhere->play(std::vector<std::uint8_t>(kBlockBytes)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace platform::audio
