// The set-up wizard in the desktop client, on the virtual camera and sound devices: opened from
// the system menu, walked page by page with its buttons, the preview showing the camera's
// pattern, the test sound reaching the speaker, the recorded tone moving the level meter, and
// "完成" storing the choices that the conversations read. Cancelling stores nothing.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

#include "client/forms/av_set_form.h"
#include "client/forms/desktop_client.h"
#include "client/media/av_settings.h"
#include "platform/audio/wav_file.h"
#include "tests/client/forms/gui_test_main.h"
#include "tests/support/files.h"

namespace {

using Page = orvane::AvSetupWizard::Page;

// Gives every test its own home folder with the program's resource folders linked in, a generated
// tone as the microphone and a file as the speaker. Virtual sound and camera devices are chosen
// through environment variables, which the client reads when it starts.
class AvSetFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_.path() / "desktop";
        std::filesystem::create_directories(home_ / "run");
        // Entries missing from the program folder are skipped rather than linked.
        const std::filesystem::path program = LUMAFON_PROGRAM_DIR;
        for (const char* entry : {"Face", "Pic", "Images", "Back", "Sound", "MySkins", "nopic.bmp"})
            if (std::filesystem::exists(program / entry)) std::filesystem::create_symlink(program / entry, home_ / entry);
        // The tone is 8000 samples of a sine with 500 periods of 16 samples each, at amplitude
        // 20000, inside the int16 range; the microphone page expects it to lift the level meter
        // above 40.
        std::vector<std::int16_t> tone(8000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(20000 * std::sin(2 * 3.14159265 * 500.0 * static_cast<double>(i) / 8000.0));
        // mic.wav is played as the virtual microphone's input, while out.wav gathers whatever the
        // virtual speaker plays.
        platform::audio::WriteWav((dir_.path() / "mic.wav").string(), tone);
        ::setenv("ORVANE_HOME", home_.c_str(), 1);
        ::setenv("ORVANE_REGISTRY", (home_ / "im.ini").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("ORVANE_AUDIO", "virtual", 1);
        ::setenv("ORVANE_AUDIO_IN", (dir_.path() / "mic.wav").c_str(), 1);
        ::setenv("ORVANE_AUDIO_OUT", (dir_.path() / "out.wav").c_str(), 1);
        ::setenv("ORVANE_VIDEO", "virtual", 1);
    }
    // Only the four device variables are unset; the home and config variables stay until the next
    // SetUp overwrites them.
    void TearDown() override {
        for (const char* name : {"ORVANE_AUDIO", "ORVANE_AUDIO_IN", "ORVANE_AUDIO_OUT", "ORVANE_VIDEO"}) ::unsetenv(name);
    }

    // Counts the samples the virtual speaker has written so far; a missing or unreadable out.wav
    // counts as 0.
    std::size_t playedSamples() {
        auto s = platform::audio::ReadWav((dir_.path() / "out.wav").string());
        return s ? s->size() : 0;
    }

    testsupport::TempDir dir_;
    std::filesystem::path home_;
};

// Clicks "下一步" and checks the page it leads to.
void nextTo(forms::TAVSetForm& form, Page page) {
    // Checking both the stacked widget and the model catches a page change that reaches only one
    // of them.
    form.nextButton()->click();
    EXPECT_EQ(form.pages()->currentIndex(), page);
    EXPECT_EQ(form.model().page(), page);
}

// The whole walk runs inside avSetShown while the modal wizard is open. walked is set only at the
// end, so an ASSERT that returns early from the callback shows up as walked staying false.
TEST_F(AvSetFormTest, EveryPageFromTheMenuAndFinishStoresTheChoices) {
    forms::DesktopClient client(home_);
    client.start({});
    bool walked = false;
    client.avSetShown = [&](forms::TAVSetForm& form) {
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8("音频视频调节向导"));
        EXPECT_EQ(form.pages()->currentIndex(), Page::First);
        EXPECT_FALSE(form.backButton()->isEnabled());
        nextTo(form, Page::SelCamera);
        EXPECT_TRUE(form.backButton()->isEnabled());
        EXPECT_EQ(form.cameraList()->count(), 1);
        nextTo(form, Page::SetCamera);
        // The virtual camera's pattern is colourful: the preview is more than one flat colour.
        EXPECT_TRUE(guitest::waitFor([&] {
            const QPixmap p = form.preview()->pixmap();
            if (p.isNull()) return false;
            const QImage i = p.toImage();
            // Pixel (5, 5) is compared with two other points and the check passes if either
            // differs, so a single flat colour fails.
            return i.pixel(5, 5) != i.pixel(150, 110) || i.pixel(5, 5) != i.pixel(80, 5);
        }));
        ASSERT_EQ(form.sizeList()->count(), 3);
        EXPECT_EQ(form.sizeList()->currentIndex(), 0);
        // Choosing the second of the three sizes is what later makes the stored size 320x240
        // instead of the first entry.
        form.sizeList()->setCurrentIndex(1);
        nextTo(form, Page::AudioSetAttension);
        EXPECT_TRUE(form.preview()->pixmap().isNull()) << "the preview stops with its page";
        nextTo(form, Page::SelAudioDevice);
        EXPECT_EQ(form.micList()->count(), 1);
        EXPECT_EQ(form.speakerList()->currentIndex(), 0);
        nextTo(form, Page::TestSpeaker);
        EXPECT_EQ(form.testButton()->text(), QString::fromUtf8("单击测试扬声器(&T)"));
        form.testButton()->click();
        EXPECT_EQ(form.testButton()->text(), QString::fromUtf8("停止(&S)"));
        // Waits until the virtual speaker has written at least 960 samples to out.wav.
        EXPECT_TRUE(guitest::waitFor([&] { return playedSamples() >= 320 * 3; })) << "the test sound did not play";
        form.testButton()->click();
        EXPECT_EQ(form.testButton()->text(), QString::fromUtf8("单击测试扬声器(&T)"));
        nextTo(form, Page::TestMic);
        // The level comes from the mic.wav tone; its value is printed if the wait times out.
        EXPECT_TRUE(guitest::waitFor([&] { return form.level()->value() > 40; })) << form.level()->value();
        form.backButton()->click();
        EXPECT_EQ(form.model().page(), Page::TestSpeaker);
        EXPECT_EQ(form.level()->value(), 0) << "going back stops the loop-back";
        nextTo(form, Page::TestMic);
        nextTo(form, Page::Competed);
        EXPECT_EQ(form.nextButton()->text(), QString::fromUtf8("完成"));
        form.nextButton()->click();
        walked = true;
    };
    QAction* item = client.window().action(QString::fromUtf8("音频视频调节向导(&Z)..."));
    ASSERT_TRUE(item);
    item->trigger();  // modal: returns once the wizard closed
    EXPECT_TRUE(walked);
    // The client drops its wizard pointer once the wizard has closed.
    EXPECT_EQ(client.avSetForm(), nullptr);
    platform::SettingsStore& store = client.main().store();
    // Each device list held one entry, so every stored device choice is index 0.
    EXPECT_EQ(store.value(orvane::kAvKeyName, orvane::kVideoDeviceName), "0");
    EXPECT_EQ(store.value(orvane::kAvKeyName, orvane::kMicDeviceName), "0");
    EXPECT_EQ(store.value(orvane::kAvKeyName, orvane::kSpeakerDeviceName), "0");
    EXPECT_EQ(store.value(orvane::kAvKeyName, orvane::kVideoSizeName), "320x240");
    client.finish();
}

// Runs the same walk twice, once ending on the cancel button and once on the window's close box;
// both times the test sound is playing when the wizard goes away.
TEST_F(AvSetFormTest, CancelAndTheCloseBoxStoreNoChoice) {
    forms::DesktopClient client(home_);
    client.start({});
    // Seeding a microphone choice of 3 before the wizard opens shows that choosing index 0 inside
    // the wizard is never stored.
    client.main().store().set(orvane::kAvKeyName, orvane::kMicDeviceName, "3");
    for (bool closeBox : {false, true}) {
        client.avSetShown = [&](forms::TAVSetForm& form) {
            while (form.model().page() != Page::SelAudioDevice) form.nextButton()->click();
            form.micList()->setCurrentIndex(0);
            nextTo(form, Page::TestSpeaker);
            form.testButton()->click();
            if (closeBox) {
                form.close();
                return;
            }
            // The cancel button is found by its caption among the form's push buttons.
            for (QPushButton* b : form.findChildren<QPushButton*>())
                if (b->text() == QString::fromUtf8("取消")) b->click();
        };
        client.runAvSetup(true);
        EXPECT_EQ(client.avSetForm(), nullptr);
        EXPECT_EQ(client.main().store().value(orvane::kAvKeyName, orvane::kMicDeviceName), "3");
        // The sample count is read, the event loop runs for 300 ms on a condition that never
        // holds, and the count is read again; any growth means the sound was left playing.
        const std::size_t played = playedSamples();
        guitest::waitFor([] { return false; }, 300);  // long enough for several blocks to play
        EXPECT_EQ(playedSamples(), played) << "the test sound goes on after the wizard closed";
    }
    client.finish();
}

}  // namespace
