// The chat window's volume sliders on a private PulseAudio server with a second source and sink:
// the stored MicDevice and SpeakerDevice choose which device a slider reads and sets, the other
// device keeps its volume, and the slider scale maps onto the server's volume both ways.
#include <gtest/gtest.h>

#include "client/media/av_settings.h"
#include "platform/audio/mixer.h"
#include "tests/support/files.h"
#include "tests/support/pulse_server.h"

namespace orvane {
namespace {

class DeviceVolumesPulse : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::PulseServer::program().empty()) GTEST_SKIP() << "pulseaudio is not installed";
        server_ = std::make_unique<testsupport::PulseServer>();
        ASSERT_TRUE(server_->started()) << "pulseaudio did not start (see " << server_->folder() << ")";
        server_->pactl("load-module module-null-sink sink_name=headset rate=8000 channels=1");
        server_->pactl("load-module module-null-source source_name=headmic rate=8000 channels=1");
        mixer_ = platform::audio::makePulseMixer(server_->address());
        ASSERT_EQ(mixer_->inputDevices().size(), 2u);
        ASSERT_EQ(mixer_->outputDevices().size(), 2u);
    }

    std::unique_ptr<testsupport::PulseServer> server_;
    std::unique_ptr<platform::audio::Mixer> mixer_;
    testsupport::TempDir dir_;
    platform::SettingsStore store_{dir_.path() / "im.ini"};
};

TEST_F(DeviceVolumesPulse, SlidersSetAndReadTheStoredDevicesOnly) {
    const unsigned speakersBefore = *server_->sinkVolume("speakers");
    const unsigned micBefore = *server_->sourceVolume("microphone");
    store_.set(kAvKeyName, kMicDeviceName, "1");
    store_.set(kAvKeyName, kSpeakerDeviceName, "1");
    DeviceVolumes volumes(*mixer_, store_);

    ASSERT_TRUE(volumes.setMicrophoneSlider(64));
    ASSERT_TRUE(volumes.setSpeakerSlider(192));
    // 64 × 65536 / 256 = 16384 of 65535, a quarter of the server's full volume.
    EXPECT_NEAR(static_cast<double>(*server_->sourceVolume("headmic")), 65536 / 4.0, 2.0);
    EXPECT_NEAR(static_cast<double>(*server_->sinkVolume("headset")), 65536 * 3 / 4.0, 2.0);
    EXPECT_EQ(*server_->sinkVolume("speakers"), speakersBefore);
    EXPECT_EQ(*server_->sourceVolume("microphone"), micBefore);
    EXPECT_EQ(volumes.microphoneSlider(), 64);
    EXPECT_EQ(volumes.speakerSlider(), 192);

    // A volume changed elsewhere shows on the slider, and the next choice of device is followed.
    server_->pactl("set-sink-volume headset 50%");
    EXPECT_EQ(volumes.speakerSlider(), 128);
    store_.set(kAvKeyName, kSpeakerDeviceName, "0");
    ASSERT_TRUE(volumes.setSpeakerSlider(32));
    EXPECT_NEAR(static_cast<double>(*server_->sinkVolume("speakers")), 65536 / 8.0, 2.0);
}

TEST(DeviceVolumes, AnUnreachableMixerShowsZeroAndRefusesToSet) {
    testsupport::TempDir dir;
    platform::SettingsStore store(dir.path() / "im.ini");
    auto mixer = platform::audio::makePulseMixer("unix:" + (dir.path() / "nothing").string());
    DeviceVolumes volumes(*mixer, store);
    EXPECT_EQ(volumes.microphoneSlider(), 0);
    EXPECT_FALSE(volumes.setSpeakerSlider(100));
}

}  // namespace
}  // namespace orvane
