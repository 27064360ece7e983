// The set-up wizard's model on the virtual camera and the virtual sound devices: the pages and the
// messages that skip missing devices, the preview, the test sound and the loop-back on the chosen
// speaker, the sliders on the chosen devices' volumes, and what "完成" and "取消" store.
#include "client/media/av_setup_wizard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>

#include "client/media/av_settings.h"
#include "platform/audio/wav_file.h"
#include "platform/recording_ui.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Page = AvSetupWizard::Page;

// Two devices of each kind whose volumes the test can read; an index outside means device 0.
class TwoDeviceMixer : public platform::audio::Mixer {
public:
    // Set before open() to make both device lists empty, which the wizard answers by skipping its
    // sound pages to the last one.
    bool empty = false;
    // Device index to volume on the 0 to 65535 scale. Output 1 starts at 65535 so its slider reads
    // 255, and the device 0 values stay fixed so a write to the wrong device shows.
    std::map<int, int> in{{0, 1000}, {1, 2000}}, out{{0, 3000}, {1, 65535}};

    std::vector<std::string> inputDevices() override { return empty ? std::vector<std::string>{} : std::vector<std::string>{"Mic A", "Mic B"}; }
    std::vector<std::string> outputDevices() override { return empty ? std::vector<std::string>{} : std::vector<std::string>{"Out A", "Out B"}; }
    // Reads and writes go through pick(), so the -1 of "nothing selected" or any other index lands
    // on device 0 instead of adding a map entry.
    int inputVolume(int d) override { return in[pick(d)]; }
    int outputVolume(int d) override { return out[pick(d)]; }
    // The comma expression stores the volume and then reports success; setting a volume never
    // fails here.
    bool setInputVolume(int d, int v) override { return (in[pick(d)] = v), true; }
    bool setOutputVolume(int d, int v) override { return (out[pick(d)] = v), true; }

private:
    // Only 1 maps to device 1; -1, 7 and every other value map to device 0.
    static int pick(int d) { return d == 1 ? 1 : 0; }
};

// A camera that lists no device.
class NoCamera : public platform::video::Camera {
public:
    // With no device listed the wizard skips the camera pages; start() fails with "none" if it is
    // called anyway.
    std::vector<std::string> devices() override { return {}; }
    bool start(int, platform::video::FrameFn, std::string& error) override {
        error = "none";
        return false;
    }
    void stop() override {}
};

// A 440 Hz sine sampled at 8000 Hz with `amplitude` as its peak, so 4000 samples last half a
// second; sample 0 is always 0.
std::vector<std::int16_t> tone(int amplitude, std::size_t count) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(i) / 8000.0));
    return s;
}

class WizardTest : public ::testing::Test {
protected:
    // The test sound is written to Sound/TestSnd.wav under the folder that open() passes as the
    // program folder, so the wizard plays these exact samples and the speaker test can compare
    // out.wav against testSound_.
    WizardTest() {
        std::filesystem::create_directories(dir_.path() / "Sound");
        testSound_ = tone(12000, 4000);
        platform::audio::WriteWav((dir_.path() / "Sound/TestSnd.wav").string(), testSound_);
    }

    // A wizard on the given camera, with a recorder that hears `micSamples` and a player that
    // writes what it plays into out.wav.
    std::unique_ptr<AvSetupWizard> open(platform::video::Camera* camera, std::vector<std::int16_t> micSamples = {}) {
        // The virtual recorder hands out micSamples, and the player appends what it plays to
        // out.wav, which played() reads back.
        platform::audio::VirtualOptions o;
        o.inputSamples = std::move(micSamples);
        o.outputPath = (dir_.path() / "out.wav").string();
        // Each call replaces the backend. In the finish/cancel loop each wizard is destroyed at
        // the end of its iteration, before the next call destroys the backend that wizard pointed
        // at.
        devices_ = platform::audio::makeVirtualBackend(std::move(o));
        AvSetupWizard::Observer observer;
        // Preview frames are counted and their byte size kept, so tests can see frames arrive and
        // later see them stop.
        observer.preview = [this](std::span<const std::uint8_t> rgb) {
            ++previews_;
            lastPreview_ = rgb.size();
        };
        return std::make_unique<AvSetupWizard>(
            AvSetupWizard::Env{ui_, store_, *loop_, &mixer_, devices_.get(), camera, dir_.path().string()}, observer);
    }

    // The condition is checked after each pump, so work the wizard queued on the main loop has run
    // before it is read. Returns false after 10 seconds without success.
    bool waitPumping(const std::function<bool()>& condition) {
        return testsupport::waitUntil(
            [&] {
                loop_->pump();
                return condition();
            },
            10s);
    }

    // Empty when out.wav is missing or cannot be read, for example before anything has played.
    std::vector<std::int16_t> played() {
        auto s = platform::audio::ReadWav((dir_.path() / "out.wav").string());
        return s ? *s : std::vector<std::int16_t>{};
    }

    // dir_ is declared first because store_ is built from its path; members are initialised in
    // declaration order.
    testsupport::TempDir dir_;
    platform::SettingsStore store_{dir_.path() / "im.ini"};
    platform::RecordingUi ui_;
    std::unique_ptr<platform::MainLoop> loop_ = platform::makeThreadMainLoop();
    TwoDeviceMixer mixer_;
    std::unique_ptr<platform::audio::Backend> devices_;
    std::vector<std::int16_t> testSound_;
    int previews_ = 0;
    std::size_t lastPreview_ = 0;
};

// The busy video conversation is named before audio, and audio before the phone. The second row
// has all three busy and gets the video refusal; all free gives no refusal.
TEST(AvSetupRefusal, VideoThenAudioThenThePhoneAreNamed) {
    struct Row {
        bool video, audio, phone;
        std::optional<std::string_view> refusal;
    } rows[] = {{false, false, false, std::nullopt},
                {true, true, true, kStopVideoFirst},
                {false, true, true, kStopAudioFirst},
                {false, false, true, kStopPhoneFirst}};
    for (const Row& r : rows) EXPECT_EQ(AvSetupRefusal(r.video, r.audio, r.phone), r.refusal);
}

// Slider = volume / 256 and volume = slider × 256: 255 gives slider 0, 256 gives 1, 65535 gives
// 255, and 255 goes back as 65280. A slider of 400 is treated as 255.
TEST(VolumeSliders, ConvertWithTheSliderScale) {
    struct Row {
        int volume, slider, volumeBack;
    } rows[] = {{0, 0, 0}, {255, 0, 0}, {256, 1, 256}, {32768, 128, 32768}, {65535, 255, 65280}};
    for (const Row& r : rows) {
        EXPECT_EQ(SliderFromVolume(r.volume), r.slider) << r.volume;
        EXPECT_EQ(VolumeFromSlider(r.slider), r.volumeBack) << r.slider;
    }
    EXPECT_EQ(VolumeFromSlider(400), 65280) << "a slider past its top is its top";
}

// A stored speaker index that exists is selected; mic index 7 exceeds the two listed mics, so -1.
// The missing VideoDevice choice is written as "0" when the wizard opens.
TEST_F(WizardTest, OpeningWritesMissingChoicesAndSelectsTheStoredOnes) {
    store_.set(kAvKeyName, kSpeakerDeviceName, "1");
    store_.set(kAvKeyName, kMicDeviceName, "7");  // no such device: nothing selected
    auto camera = platform::video::makeVirtualCamera();
    auto w = open(camera.get());
    EXPECT_EQ(w->page(), Page::First);
    EXPECT_FALSE(w->backEnabled());
    EXPECT_EQ(w->speaker(), 1);
    EXPECT_EQ(w->microphone(), -1);
    EXPECT_EQ(w->camera(), 0);
    EXPECT_EQ(store_.value(kAvKeyName, kVideoDeviceName), "0");
    EXPECT_EQ(w->microphones(), (std::vector<std::string>{"Mic A", "Mic B"}));
}

// Next from First skips the camera pages to AudioSetAttension with one message box. Back skips
// them again to First without a second box.
TEST_F(WizardTest, WithoutCameraTheCameraPagesAreSkippedWithOneMessageBothWays) {
    NoCamera camera;
    auto w = open(&camera);
    w->next();
    EXPECT_EQ(w->page(), Page::AudioSetAttension);
    ASSERT_EQ(ui_.callsOf("messageBox").size(), 1u);
    EXPECT_EQ(ui_.callsOf("messageBox")[0].text, kNoCaptureDevice);
    EXPECT_EQ(ui_.callsOf("messageBox")[0].caption, kAvSetupHintCaption);
    w->back();
    EXPECT_EQ(w->page(), Page::First);
    EXPECT_EQ(ui_.callsOf("messageBox").size(), 1u);
}

// With a camera present, the four steps are First, the page before SetCamera, SetCamera,
// AudioSetAttension, and then a jump over the empty sound pages to Competed, whose button becomes
// the finish button.
TEST_F(WizardTest, WithoutSoundInputTheAudioPagesAreSkippedToTheLast) {
    mixer_.empty = true;
    auto camera = platform::video::makeVirtualCamera();
    auto w = open(camera.get());
    for (int i = 0; i < 4; ++i) w->next();
    EXPECT_EQ(w->page(), Page::Competed);
    EXPECT_EQ(w->nextText(), kWizardFinishButton);
    ASSERT_EQ(ui_.callsOf("messageBox").size(), 1u);
    EXPECT_EQ(ui_.callsOf("messageBox")[0].text, kNoSoundDevice);
    w->back();
    EXPECT_EQ(w->page(), Page::AudioSetAttension);
}

// The preview runs only on SetCamera: not on the page before it, and not after it is left. Each
// delivered frame has kFrameBytes bytes.
TEST_F(WizardTest, TheCameraPagePreviewsTheChosenCameraUntilLeft) {
    auto camera = platform::video::makeVirtualCamera();
    auto w = open(camera.get());
    w->next();
    EXPECT_FALSE(w->previewRunning());
    w->next();
    ASSERT_EQ(w->page(), Page::SetCamera);
    EXPECT_TRUE(waitPumping([&] { return previews_ >= 2; }));
    EXPECT_EQ(lastPreview_, platform::video::kFrameBytes);
    w->next();
    EXPECT_FALSE(w->previewRunning());
    // Frames queued before the stop are delivered by this pump, so `seen` includes them. After the
    // wait only new frames could raise the count.
    loop_->pump();
    const int seen = previews_;
    std::this_thread::sleep_for(400ms);  // two frame intervals: a running preview would deliver
    loop_->pump();
    EXPECT_EQ(previews_, seen) << "pictures arrive after the preview page was left";
}

// Without a camera the camera pages are skipped, and stepping stops at TestSpeaker. testSpeaker()
// toggles between playing and stopped, and the button text follows.
TEST_F(WizardTest, TheTestSoundLoopsOnTheSpeakerUntilStopped) {
    auto w = open(nullptr);
    while (w->page() != Page::TestSpeaker) w->next();
    EXPECT_EQ(w->testButtonText(), kWizardTestSpeakerButton);
    w->testSpeaker();
    EXPECT_EQ(w->testButtonText(), kWizardStopTestButton);
    // 4000 samples is 12.5 blocks: once more than that has played, the sound started over.
    ASSERT_TRUE(waitPumping([&] { return played().size() > testSound_.size() + 640; }));
    // Stopping takes effect here; the size check that follows needs more than one block of the
    // second pass already written.
    w->testSpeaker();
    EXPECT_EQ(w->testButtonText(), kWizardTestSpeakerButton);
    const auto out = played();
    // The first 4000 samples must equal the test sound, and the next 320 its beginning, so the
    // loop restarts at sample 0 with no gap or filler.
    ASSERT_GT(out.size(), testSound_.size() + 320);
    EXPECT_TRUE(std::equal(testSound_.begin(), testSound_.end(), out.begin()));
    EXPECT_TRUE(std::equal(testSound_.begin(), testSound_.begin() + 320, out.begin() + static_cast<std::ptrdiff_t>(testSound_.size())));
}

// Loop-back starts on arriving at TestMic. The speaker's first 320 samples must match the
// microphone tone's first 320. Going back to TestSpeaker stops the loop-back and sets the level to
// 0.
TEST_F(WizardTest, TheMicrophonePageLoopsBackWithALevelAndGoingBackStopsIt) {
    auto w = open(nullptr, tone(30000, 8000));
    while (w->page() != Page::TestMic) w->next();
    EXPECT_TRUE(w->loopBackRunning());
    EXPECT_TRUE(waitPumping([&] { return w->level() > 80 && played().size() >= 640; })) << w->level();
    const auto heard = played();
    const auto sent = tone(30000, 8000);
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + 320, sent.begin())) << "the speaker plays what the microphone hears";
    w->back();
    EXPECT_EQ(w->page(), Page::TestSpeaker);
    EXPECT_FALSE(w->loopBackRunning());
    EXPECT_EQ(w->level(), 0);
}

// After choosing device 1 of each kind, the sliders read device 1: speaker 65535 gives 255, and
// mic 2000 gives 7. Moving them to 64 and 128 writes 16384 and 32768 to device 1 only.
TEST_F(WizardTest, SlidersFollowAndSetTheSelectedDevices) {
    auto w = open(nullptr);
    while (w->page() != Page::SelAudioDevice) w->next();
    w->chooseMicrophone(1);
    w->chooseSpeaker(1);
    w->next();
    EXPECT_EQ(w->speakerSlider(), 255);
    EXPECT_EQ(w->microphoneSlider(), SliderFromVolume(2000));
    w->moveSpeakerSlider(64);
    w->moveMicrophoneSlider(128);
    EXPECT_EQ(mixer_.out[1], 16384);
    EXPECT_EQ(mixer_.in[1], 32768);
    EXPECT_EQ(mixer_.out[0], 3000);
    EXPECT_EQ(mixer_.in[0], 1000);
}

// Cancel runs first and finish second on the same store_, so the finish writes cannot leak into
// the cancel checks. After cancel only the "0" choices written at opening remain; VideoSize stays
// empty, and ChosenPictureSize falls back to width 160.
TEST_F(WizardTest, FinishStoresTheChoicesAndCancelStoresNothing) {
    auto camera = platform::video::makeVirtualCamera();
    for (bool finish : {false, true}) {
        auto w = open(camera.get());
        while (w->page() != Page::SelAudioDevice) w->next();
        w->chooseMicrophone(1);
        w->chooseSpeaker(1);
        ASSERT_EQ(w->pictureSizes().size(), 3u);
        // Index 2 of the three offered sizes is stored as "640x480" when the wizard finishes.
        w->choosePictureSize(2);
        while (w->page() != Page::Competed) w->next();
        if (finish)
            w->next();
        else
            w->cancel();
        // Either way of closing stops the microphone loop-back.
        EXPECT_TRUE(w->closed());
        EXPECT_FALSE(w->loopBackRunning());
        EXPECT_EQ(store_.value(kAvKeyName, kMicDeviceName), finish ? "1" : "0");
        EXPECT_EQ(store_.value(kAvKeyName, kSpeakerDeviceName), finish ? "1" : "0");
        EXPECT_EQ(store_.value(kAvKeyName, kVideoSizeName), finish ? "640x480" : "");
        EXPECT_EQ(ChosenPictureSize(store_).width, finish ? 640 : 160);
    }
}

}  // namespace
}  // namespace orvane
