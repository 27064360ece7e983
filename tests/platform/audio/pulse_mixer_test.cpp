// The PulseAudio mixer against a private server with a null sink and a null source: device names
// are the descriptions (monitors left out), volumes set through the mixer are what pactl reads
// back and the other way round, and device indexes outside the lists mean the default devices,
// for volumes as for the backend's streams. Skipped when pulseaudio is not installed.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "platform/audio/audio.h"
#include "platform/audio/mixer.h"
#include "tests/support/pulse_server.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

class PulseMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::PulseServer::program().empty()) GTEST_SKIP() << "pulseaudio is not installed";
        server_ = std::make_unique<testsupport::PulseServer>();
        ASSERT_TRUE(server_->started()) << "pulseaudio did not start (see " << server_->folder() << ")";
        mixer_ = makePulseMixer(server_->address());
    }

    // The name of the source a recording stream of this test is connected to ("" when none).
    std::string recordingSource() {
        // "ID SOURCE-ID ..." per stream, then "ID NAME ..." per source.
        const std::string streams = server_->pactl("list short source-outputs");
        if (streams.empty()) return {};
        const std::string sourceId =
            streams.substr(streams.find('\t') + 1, streams.find('\t', streams.find('\t') + 1) - streams.find('\t') - 1);
        std::istringstream sources(server_->pactl("list short sources"));
        std::string line;
        while (std::getline(sources, line))
            if (line.substr(0, line.find('\t')) == sourceId) {
                const auto from = line.find('\t') + 1;
                return line.substr(from, line.find('\t', from) - from);
            }
        return {};
    }

    std::unique_ptr<testsupport::PulseServer> server_;
    std::unique_ptr<Mixer> mixer_;
};

TEST_F(PulseMixerTest, DevicesAreListedByDescriptionWithoutMonitors) {
    EXPECT_EQ(mixer_->inputDevices(), std::vector<std::string>{"Test microphone"});
    EXPECT_EQ(mixer_->outputDevices(), std::vector<std::string>{"Test speakers"});
}

TEST_F(PulseMixerTest, VolumesSetAreWhatTheServerHoldsAndReadBackUnchanged) {
    const struct {
        int volume;
        unsigned pulse;  // what pactl shows (65536 = 100 %)
    } cases[] = {{0, 0}, {1, 1}, {12345, 12345}, {32767, 32767}, {32768, 32769}, {65534, 65535}, {65535, 65536}};
    for (const auto& c : cases) {
        // Index 0 is the listed device; 1 (= the count) and -1 the default, the same one here.
        ASSERT_TRUE(mixer_->setOutputVolume(0, c.volume)) << c.volume;
        EXPECT_EQ(server_->sinkVolume("speakers"), c.pulse) << c.volume;
        EXPECT_EQ(mixer_->outputVolume(1), c.volume);
        ASSERT_TRUE(mixer_->setInputVolume(-1, c.volume)) << c.volume;
        EXPECT_EQ(server_->sourceVolume("microphone"), c.pulse) << c.volume;
        EXPECT_EQ(mixer_->inputVolume(0), c.volume);
    }
    // Set from outside, read through the mixer; amplified volumes read as full scale.
    server_->pactl("set-sink-volume speakers 50%");
    EXPECT_EQ(mixer_->outputVolume(0), 32768);
    server_->pactl("set-source-volume microphone 150%");
    EXPECT_EQ(mixer_->inputVolume(0), kMaxVolume);
    // Volumes outside the range change nothing.
    EXPECT_FALSE(mixer_->setOutputVolume(0, 65536));
    EXPECT_FALSE(mixer_->setOutputVolume(0, -1));
    EXPECT_EQ(mixer_->outputVolume(0), 32768);
}

TEST_F(PulseMixerTest, AnIndexPastTheListOpensAndSetsTheDefaultDevice) {
    // Make the default source something other than device 0.
    server_->pactl("set-default-source speakers.monitor");
    auto backend = makePulseBackend(server_->address());
    const struct {
        int index;
        const char* source;
    } cases[] = {{0, "microphone"}, {1, "speakers.monitor"}, {-1, "speakers.monitor"}, {7, "speakers.monitor"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(backend->openInput(c.index, {})) << c.index;
        EXPECT_TRUE(testsupport::waitUntil([&] { return recordingSource() == c.source; }, 5s))
            << "index " << c.index << " recorded from " << recordingSource();
        backend->closeInput();
        ASSERT_TRUE(testsupport::waitUntil([&] { return recordingSource().empty(); }, 5s));
    }
    ASSERT_TRUE(mixer_->setInputVolume(1, 1000));
    EXPECT_EQ(server_->sourceVolume("speakers.monitor"), 1000u);
    EXPECT_NE(server_->sourceVolume("microphone"), 1000u);
}

TEST(PulseMixer, AnUnreachableServerAnswersAtOnceWithNothing) {
    testsupport::TempDir dir;
    auto mixer = makePulseMixer("unix:" + (dir.path() / "no-server").string());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(mixer->inputDevices().empty());
    EXPECT_TRUE(mixer->outputDevices().empty());
    EXPECT_EQ(mixer->inputVolume(0), -1);
    EXPECT_EQ(mixer->outputVolume(0), -1);
    EXPECT_FALSE(mixer->setOutputVolume(0, 100));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(VolumeScale, RoundTripsEveryValue) {
    for (int v = 0; v <= kMaxVolume; ++v) ASSERT_EQ(FromPulseVolume(ToPulseVolume(v)), v);
    EXPECT_EQ(ToPulseVolume(kMaxVolume), 0x10000u);
    EXPECT_EQ(FromPulseVolume(0x20000u), kMaxVolume);
}

}  // namespace
}  // namespace platform::audio
