#pragma once
// TAVSetForm's model: the audio/video set-up wizard. Eight pages pick the camera (with a live
// preview), the microphone and the speakers, test the speakers with the test sound, loop the
// microphone back to the speakers with a level meter, set both volumes, and store the choices under
// "\AV", where the conversations and the net phone read them.
//
// Everything runs on the main thread; the camera's pictures and the recorded blocks arrive on
// their devices' threads and reach the observer through the main loop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/mixer.h"
#include "platform/main_loop.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "platform/video/camera.h"

namespace orvane {

inline constexpr std::string_view kAvSetupCaption = "音频视频调节向导";
inline constexpr std::string_view kAvSetupMenuItem = "音频视频调节向导(&Z)...";
inline constexpr std::string_view kAvSetupHintCaption = "提示";
// Refusals of the menu item while media run.
inline constexpr std::string_view kStopVideoFirst = "请先停止视频对话功能！";
inline constexpr std::string_view kStopAudioFirst = "请先停止音频对话功能！";
inline constexpr std::string_view kStopPhoneFirst = "请先停止网络电话功能！";
// The pages' messages when devices are missing.
inline constexpr std::string_view kNoCaptureDevice = "没有在您的机器上检测到任何视频捕获设备！";
inline constexpr std::string_view kNoSoundDevice = "没有在您的机器上检测到任何声音设备！";
// Buttons.
inline constexpr std::string_view kWizardBackButton = "上一步(&B)";
inline constexpr std::string_view kWizardNextButton = "下一步(&N)";
inline constexpr std::string_view kWizardFinishButton = "完成";
inline constexpr std::string_view kWizardCancelButton = "取消";
inline constexpr std::string_view kWizardTestSpeakerButton = "单击测试扬声器(&T)";
inline constexpr std::string_view kWizardStopTestButton = "停止(&S)";
// The pages' texts.
inline constexpr std::string_view kIntroText = "此向导可以帮助您验证摄像机、扬声器和麦克风是否工作正常。";
inline constexpr std::string_view kIntroHints =
    "开始之前，请先将摄像机、麦克风和扬声器（或耳机）连接到计算机上；\n"
    "请关闭其他正在使用摄像机或声音设备的程序。\n\n单击“下一步”继续。";
inline constexpr std::string_view kChooseCameraText = "请选择要使用的摄像机。";
inline constexpr std::string_view kAdjustCameraText = "调整您的摄像机使下面显示的图像正是您所需要的。";
inline constexpr std::string_view kPictureSizeLabel = "发送的图像大小：";
inline constexpr std::string_view kMicPlacementText =
    "请将麦克风放在距离嘴部约 10 到 20 厘米的地方，不要正对扬声器；\n"
    "使用耳机可以避免扬声器的声音被麦克风录入而产生回声。";
inline constexpr std::string_view kChooseAudioText = "请选择您要使用的麦克风和扬声器：";
inline constexpr std::string_view kTestSpeakerText = "单击下面的按钮播放测试声音，并调节扬声器的音量。";
inline constexpr std::string_view kTestMicText =
    "请对着麦克风朗读下面的句子，您将从扬声器中听到自己的声音，音量指示会随之变化：\n\n"
    "“我正在测试麦克风，声音清楚吗？”";
inline constexpr std::string_view kCompletedText = "您已经成功完成了音频视频的调节。\n\n单击“完成”保存您的选择并关闭此向导。";

// Why the wizard may not open now; none when it may.
std::optional<std::string_view> AvSetupRefusal(bool videoRuns, bool audioRuns, bool phoneBusy);

class AvSetupWizard {
public:
    enum Page { First, SelCamera, SetCamera, AudioSetAttension, SelAudioDevice, TestSpeaker, TestMic, Competed };
    static constexpr int kPageCount = 8;

    struct Env {
        platform::Ui& ui;
        platform::SettingsStore& store;
        platform::MainLoop& loop;
        platform::audio::Mixer* mixer = nullptr;      // device names and volumes; none: no sound device
        platform::audio::Backend* devices = nullptr;  // the test sound and the loop-back
        platform::video::Camera* camera = nullptr;    // the capture devices and the preview
        std::string programFolder;                    // holds Sound/TestSnd.wav
    };
    struct Observer {
        std::function<void()> changed;  // page, buttons, lists or sliders changed
        // A picture of the preview (160 x 120 RGB24), on the main thread.
        std::function<void(std::span<const std::uint8_t> rgb)> preview;
        std::function<void()> levelChanged;  // the loop-back's input level moved
    };

    AvSetupWizard(Env env, Observer observer = {});
    ~AvSetupWizard();
    AvSetupWizard(const AvSetupWizard&) = delete;
    AvSetupWizard& operator=(const AvSetupWizard&) = delete;

    Page page() const { return page_; }
    bool backEnabled() const { return page_ != First; }
    bool nextEnabled() const { return true; }
    std::string_view nextText() const { return page_ == Competed ? kWizardFinishButton : kWizardNextButton; }
    // "下一步" (on the last page "完成": store and close), "上一步", "取消" (close, store nothing).
    void next();
    void back();
    void cancel();
    bool closed() const { return closed_; }

    const std::vector<std::string>& cameras() const { return cameras_; }
    const std::vector<std::string>& microphones() const { return microphones_; }
    const std::vector<std::string>& speakers() const { return speakers_; }
    // The selected entry of each list; -1 when none.
    int camera() const { return camera_; }
    int microphone() const { return microphone_; }
    int speaker() const { return speaker_; }
    void chooseCamera(int index);
    void chooseMicrophone(int index);
    void chooseSpeaker(int index);
    // The sizes pictures can be sent at ("160 × 120" first, the default), and the chosen one.
    std::vector<std::string> pictureSizes() const;
    int pictureSize() const { return pictureSize_; }
    void choosePictureSize(int index);

    // The volume sliders (0 to 255) of the selected devices; moving one sets the device's volume.
    int speakerSlider() const { return speakerSlider_; }
    int microphoneSlider() const { return microphoneSlider_; }
    void moveSpeakerSlider(int value);
    void moveMicrophoneSlider(int value);

    // "单击测试扬声器(&T)": starts the looping test sound, or stops it when it plays.
    void testSpeaker();
    std::string_view testButtonText() const { return testPlaying_ ? kWizardStopTestButton : kWizardTestSpeakerButton; }
    bool testPlaying() const { return testPlaying_; }
    bool loopBackRunning() const { return loopBack_; }
    bool previewRunning() const { return previewing_; }
    // The loudest sample of the latest recorded block, 0 to 100.
    int level() const { return level_.load(); }

private:
    void showPage(int page);
    void pageStep();
    void stopPreview();
    void startPreview();
    void stopAudio();
    void startLoopBack();
    void slidersFromMixer();
    void tell(std::string_view text);
    void changed();

    Env env_;
    Observer observer_;
    Page page_ = First;
    bool closed_ = false;
    std::vector<std::string> cameras_, microphones_, speakers_;
    int camera_ = -1, microphone_ = -1, speaker_ = -1;
    int pictureSize_ = 0;
    int speakerSlider_ = 0, microphoneSlider_ = 0;
    bool previewing_ = false;
    bool testPlaying_ = false;
    bool loopBack_ = false;
    std::atomic<int> level_{0};
    // What the device threads reach: cleared (under its lock) before the devices close.
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvane
