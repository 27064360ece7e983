/*
 * Drives the audio/video set-up wizard. Each page move runs pageStep, which stops whatever earlier
 * pages left running, starts the camera preview or the microphone loop-back its page needs, and
 * jumps past pages whose device list is empty. Device choices are read from the settings store in
 * the constructor and written back only when next() is pressed on the last page. Device threads
 * reach the wizard in two ways: through Shared under its mutex, or through main-loop posts that
 * check a weak pointer to Shared first. stopAudio clears Shared's output before it closes any
 * device.
 */
#include "client/media/av_setup_wizard.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "client/media/av_settings.h"
#include "platform/audio/wav_file.h"

namespace orvane {
namespace {

constexpr std::string_view kOutputError = "打开音频输出设备时出错。";
constexpr std::string_view kInputError = "打开音频输入设备时出错。";
constexpr std::string_view kTestSoundFile = "/Sound/TestSnd.wav";
// Blocks queued ahead of the one playing, so the loop never runs dry between two reports.
constexpr int kTestBlocksAhead = 4;

// Keeps a stored device index only when it points into the current list; e.g. a stored 3 with two
// devices listed gives -1, so a vanished device leaves its list unselected.
int storedIndex(platform::SettingsStore& store, std::string_view name, std::size_t listSize) {
    const int i = AvDeviceIndex(store, name);
    return i >= 0 && static_cast<std::size_t>(i) < listSize ? i : -1;
}

// Reads the block as little-endian signed 16-bit samples and scales the loudest magnitude to
// 0..100; bytes 0x00,0x40 give 16384, and 16384*100/32767 = 50. An odd trailing byte is ignored,
// and -32768 is capped at 100 by the min.
int peakLevel(std::span<const std::uint8_t> block) {
    int peak = 0;
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(block[i] | block[i + 1] << 8);
        peak = std::max(peak, std::abs(int{v}));
    }
    return std::min(100, peak * 100 / 32767);
}

}  // namespace

std::optional<std::string_view> AvSetupRefusal(bool videoRuns, bool audioRuns, bool phoneBusy) {
    if (videoRuns) return kStopVideoFirst;
    if (audioRuns) return kStopAudioFirst;
    if (phoneBusy) return kStopPhoneFirst;
    return std::nullopt;
}

// The test sound played in a loop: each block reported as played queues the next one. The
// backend's player thread calls feed(); stop() waits for nothing, the caller closes the output.
struct AvSetupWizard::Shared {
    std::mutex mutex;  // guards everything below against the player thread
    platform::audio::Backend* output = nullptr;  // set while the test sound plays
    std::vector<std::uint8_t> sound;
    std::size_t at = 0;

    // Fills one block by reading the sound circularly from `at`, so a sound shorter than a block
    // repeats inside it and the next call carries on where this one stopped. With no output set it
    // plays nothing, which is how stopAudio ends the loop.
    void feed() {
        std::lock_guard lock(mutex);
        if (!output || sound.empty()) return;
        std::vector<std::uint8_t> block(platform::audio::kBlockBytes);
        for (auto& b : block) {
            b = sound[at];
            at = (at + 1) % sound.size();
        }
        output->play(block);
    }
};

AvSetupWizard::AvSetupWizard(Env env, Observer observer)
    : env_(std::move(env)), observer_(std::move(observer)), shared_(std::make_shared<Shared>()) {
    // previewing_ is still false here, so this call only leaves the flag cleared.
    stopPreview();
    if (env_.camera) cameras_ = env_.camera->devices();
    if (env_.mixer) {
        microphones_ = env_.mixer->inputDevices();
        speakers_ = env_.mixer->outputDevices();
    }
    camera_ = storedIndex(env_.store, kVideoDeviceName, cameras_.size());
    microphone_ = storedIndex(env_.store, kMicDeviceName, microphones_.size());
    speaker_ = storedIndex(env_.store, kSpeakerDeviceName, speakers_.size());
    // If the stored size is not in kPictureSizes, pictureSize_ keeps its default 0.
    const platform::video::PictureSize chosen = ChosenPictureSize(env_.store);
    for (std::size_t i = 0; i < std::size(platform::video::kPictureSizes); ++i)
        if (platform::video::kPictureSizes[i] == chosen) pictureSize_ = static_cast<int>(i);
}

std::vector<std::string> AvSetupWizard::pictureSizes() const {
    std::vector<std::string> out;
    for (const auto& size : platform::video::kPictureSizes)
        out.push_back(std::to_string(size.width) + " × " + std::to_string(size.height));
    return out;
}

void AvSetupWizard::choosePictureSize(int index) {
    // An out-of-range index keeps the previous size but still notifies the observer.
    if (index >= 0 && static_cast<std::size_t>(index) < std::size(platform::video::kPictureSizes)) pictureSize_ = index;
    changed();
}

AvSetupWizard::~AvSetupWizard() {
    stopPreview();
    stopAudio();
}

void AvSetupWizard::next() {
    if (closed_) return;
    // On the last page this finishes the wizard: media stop first, the picture size is written
    // unconditionally, and closed_ then makes every later next, back and cancel do nothing.
    if (page_ == Competed) {
        stopPreview();
        stopAudio();
        // Only a list with a valid selection changes its stored choice.
        if (camera_ >= 0) env_.store.set(kAvKeyName, kVideoDeviceName, std::to_string(camera_));
        if (microphone_ >= 0) env_.store.set(kAvKeyName, kMicDeviceName, std::to_string(microphone_));
        if (speaker_ >= 0) env_.store.set(kAvKeyName, kSpeakerDeviceName, std::to_string(speaker_));
        env_.store.set(kAvKeyName, kVideoSizeName, PictureSizeText(platform::video::kPictureSizes[pictureSize_]));
        closed_ = true;
        changed();
        return;
    }
    // Any other page moves forward by one; pageStep may then jump further when a device list is
    // empty.
    showPage(page_ + 1);
}

void AvSetupWizard::back() {
    if (closed_ || page_ == First) return;
    int to = page_ - 1;
    // Pages skipped for a missing device are skipped on the way back too, so that going back does
    // not bounce off the same message.
    if (to == SetCamera && cameras_.empty()) to = First;
    // Going back from the last page with no microphone lands on AudioSetAttension, matching the
    // forward jump made from SelAudioDevice.
    if (page_ == Competed && microphones_.empty()) to = AudioSetAttension;
    showPage(to);
}

void AvSetupWizard::cancel() {
    if (closed_) return;
    stopPreview();
    stopAudio();
    closed_ = true;
    changed();
}

void AvSetupWizard::showPage(int page) {
    // Clamping keeps page_ a valid Page; e.g. showPage(8) ends on Competed (7).
    page_ = static_cast<Page>(std::clamp(page, 0, kPageCount - 1));
    pageStep();
    changed();
}

void AvSetupWizard::pageStep() {
    switch (page_) {
    case First:
        break;
    case SelCamera:
        stopPreview();
        if (cameras_.empty()) {
            tell(kNoCaptureDevice);
            // The jump skips SetCamera. AudioSetAttension's own step does not run, and showPage's
            // single changed() reports the page jumped to.
            page_ = AudioSetAttension;
        }
        break;
    case SetCamera:
        stopPreview();
        startPreview();
        break;
    case AudioSetAttension:
        stopPreview();
        stopAudio();
        break;
    case SelAudioDevice:
        stopAudio();
        if (microphones_.empty()) {
            tell(kNoSoundDevice);
            // Competed's own step is not run after this jump, so the stopPreview below does its
            // part.
            page_ = Competed;
            stopPreview();
        }
        break;
    case TestSpeaker:
        stopAudio();
        // The sliders are read again on each visit, because the selected devices may have changed
        // on SelAudioDevice.
        slidersFromMixer();
        break;
    case TestMic:
        stopAudio();
        slidersFromMixer();
        startLoopBack();
        break;
    case Competed:
        stopAudio();
        stopPreview();
        break;
    }
}

void AvSetupWizard::chooseCamera(int index) {
    // Any out-of-range index, -1 included, clears the choice to -1.
    camera_ = index >= 0 && static_cast<std::size_t>(index) < cameras_.size() ? index : -1;
    changed();
}
void AvSetupWizard::chooseMicrophone(int index) {
    microphone_ = index >= 0 && static_cast<std::size_t>(index) < microphones_.size() ? index : -1;
    changed();
}
void AvSetupWizard::chooseSpeaker(int index) {
    speaker_ = index >= 0 && static_cast<std::size_t>(index) < speakers_.size() ? index : -1;
    changed();
}

void AvSetupWizard::slidersFromMixer() {
    if (!env_.mixer) return;
    // Volumes are read through DeviceVolumes for the currently selected microphone and speaker,
    // the same pair the two move methods write to.
    DeviceVolumes volumes(*env_.mixer, microphone_, speaker_);
    speakerSlider_ = volumes.speakerSlider();
    microphoneSlider_ = volumes.microphoneSlider();
}

void AvSetupWizard::moveSpeakerSlider(int value) {
    // Values are clamped before they are kept or sent; e.g. -5 becomes 0.
    speakerSlider_ = std::clamp(value, 0, kVolumeSliderTop);
    if (env_.mixer) DeviceVolumes(*env_.mixer, microphone_, speaker_).setSpeakerSlider(speakerSlider_);
}

void AvSetupWizard::moveMicrophoneSlider(int value) {
    microphoneSlider_ = std::clamp(value, 0, kVolumeSliderTop);
    if (env_.mixer) DeviceVolumes(*env_.mixer, microphone_, speaker_).setMicrophoneSlider(microphoneSlider_);
}

// ---- camera preview ----

void AvSetupWizard::startPreview() {
    if (!env_.camera || cameras_.empty()) return;
    // Frames arrive on the camera's thread. Each one is copied so it can outlive the callback,
    // then posted to the main loop. There it reaches the observer only if Shared still exists and
    // the preview is still on.
    std::weak_ptr<Shared> alive = shared_;
    platform::MainLoop& loop = env_.loop;
    std::string error;
    previewing_ = env_.camera->start(
        std::max(camera_, 0),
        [this, alive, &loop](std::span<const std::uint8_t> frame) {
            loop.post([this, alive, copy = std::vector<std::uint8_t>(frame.begin(), frame.end())] {
                if (alive.lock() && previewing_ && observer_.preview) observer_.preview(copy);
            });
        },
        error);
    // On failure, the camera's error text follows the message.
    if (!previewing_) tell("打开视频出错:" + error);
}

void AvSetupWizard::stopPreview() {
    if (env_.camera && previewing_) env_.camera->stop();
    previewing_ = false;
}

// ---- sound ----

void AvSetupWizard::testSpeaker() {
    // Pressed again while the sound plays, the button stops it instead.
    if (testPlaying_) {
        stopAudio();
        changed();
        return;
    }
    stopAudio();
    auto samples = platform::audio::ReadWavAsSpeech(env_.programFolder + std::string(kTestSoundFile));
    if (!env_.devices || !samples || samples->empty()) {
        tell(kOutputError);
        return;
    }
    // Samples become little-endian bytes; e.g. -2 is 0xFFFE, stored as 0xFE then 0xFF.
    std::vector<std::uint8_t> bytes(samples->size() * 2);
    for (std::size_t i = 0; i < samples->size(); ++i) {
        const auto v = static_cast<std::uint16_t>((*samples)[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(v);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    std::shared_ptr<Shared> shared = shared_;
    {
        // The sound is in place before the output opens. The output pointer is set only after
        // opening succeeds, so a feed() arriving in between plays nothing.
        std::lock_guard lock(shared->mutex);
        shared->sound = std::move(bytes);
        shared->at = 0;
    }
    if (!env_.devices->openOutput(speaker_, [shared](std::span<const std::uint8_t>) { shared->feed(); })) {
        tell(kOutputError);
        return;
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->output = env_.devices;
    }
    // Queues kTestBlocksAhead blocks up front; each block reported as played then calls feed()
    // once, keeping that many ahead.
    for (int i = 0; i < kTestBlocksAhead; ++i) shared->feed();
    testPlaying_ = true;
    changed();
}

void AvSetupWizard::startLoopBack() {
    if (!env_.devices) return;
    platform::audio::Backend* devices = env_.devices;
    // The output gets no played-callback: its blocks come only from the recorder below.
    if (!devices->openOutput(speaker_, {})) {
        tell(kOutputError);
        return;
    }
    std::weak_ptr<Shared> alive = shared_;
    platform::MainLoop& loop = env_.loop;
    // Each recorded block is played at once and sets the level; the input closes before the
    // wizard goes, so the recorder's thread never outlives `this`.
    const bool recording = devices->openInput(microphone_, [this, devices, alive, &loop](std::span<const std::uint8_t> block) {
        devices->play(block);
        // level_ is atomic because this runs on the recorder's thread while level() is read on the
        // main thread.
        level_ = peakLevel(block);
        loop.post([this, alive] {
            if (alive.lock() && observer_.levelChanged) observer_.levelChanged();
        });
    });
    if (!recording) {
        // The output opened above is closed again, so a failed start leaves no device open.
        devices->closeOutput();
        tell(kInputError);
        return;
    }
    loopBack_ = true;
}

void AvSetupWizard::stopAudio() {
    {
        // With output cleared under the mutex, a feed() on the player thread has either finished
        // already or plays nothing, before the devices close.
        std::lock_guard lock(shared_->mutex);
        shared_->output = nullptr;
    }
    // Devices are closed only when this wizard opened them. Both input and output close, whichever
    // of the two was running.
    if (env_.devices && (testPlaying_ || loopBack_)) {
        env_.devices->closeInput();
        env_.devices->closeOutput();
    }
    testPlaying_ = loopBack_ = false;
    level_ = 0;
}

void AvSetupWizard::tell(std::string_view text) {
    env_.ui.messageBox(std::string(kAvSetupHintCaption), std::string(text), platform::Buttons::Ok, platform::Icon::Information);
}

void AvSetupWizard::changed() {
    // Without a changed observer, the notification is dropped.
    if (observer_.changed) observer_.changed();
}

}  // namespace orvane
