#pragma once
// The call controller of the main window: it owns the NetphoneContext for the whole run, fills it
// at login and logout, places, answers and ends calls through the engine, and keeps the two
// indicators other windows ask (can dial, call active). User-interface thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/netphone/netphone_engine.h"
#include "platform/settings_store.h"
#include "platform/ui.h"

namespace netphone {

inline constexpr std::int32_t kNetphoneServerPort = 8899;
inline constexpr const char* kNotSignedInText = "您尚未登录,请登录后再拨打电话!";
inline constexpr const char* kSignedOutPresence = "断开";
inline constexpr const char* kNoSoundDeviceText = "您的机器没有安装声音设备，不能进行网络电话!";
inline constexpr const char* kConversationOpenText = "您已经打开了一个视频对话功能！不能进行网络电话!";
inline constexpr const char* kHintCaption = "提示";
inline constexpr const char* kHangUpFirstText = "请先挂断当前电话!";
inline constexpr const char* kDialFailedText = "拨号失败!";
inline constexpr const char* kAcceptFailedText = "接听电话失败!";
inline constexpr const char* kHangupFailedText = "挂断电话出错!";
inline constexpr const char* kLumafonUserKind = "Lumafon用户";
inline constexpr const char* kOutsideUserKind = "外网用户";
inline constexpr const char* kAvKey = "\\AV";

// The signed-in user as the phone sees it: presence text and balance in fen.
struct OwnLine {
    std::string presence;
    std::int32_t balance = 0;
};

struct CallControllerServices {
    NetphoneEngine& engine;
    platform::Ui& ui;
    platform::SettingsStore* store = nullptr;  // the "\AV" device indices; none keeps the old ones
    std::function<std::optional<OwnLine>()> ownLine;      // none while signed out
    std::function<bool()> soundDevicePresent = [] { return true; };
    std::function<bool()> conversationOpen = [] { return false; };  // audio or video conversation
};

class CallController {
public:
    explicit CallController(CallControllerServices services);
    ~CallController();
    CallController(const CallController&) = delete;
    CallController& operator=(const CallController&) = delete;

    // Fills name, password, dotted server address and port 8899 and starts the engine.
    void login(const std::string& name, const std::string& password, const std::string& dottedAddress);
    // Stops the engine and empties what login filled.
    void logout();

    // Dial or answer with the number as typed (trimmed here); false when nothing was placed.
    bool dial(const std::string& typedNumber);
    void hangup();
    // Sends one touch tone during a connected call.
    void dialKey(char key) { services_.engine.dialKey(key); }
    // The main window's 500 ms indicator refresh.
    void refreshIndicators();
    // The indicators for a state read by a step that holds the guard.
    void setIndicators(int state) {
        canDial_ = state == 0 || state == 11;
        callActive_ = state != 0;
    }
    bool canDial() const { return canDial_; }
    bool callActive() const { return callActive_; }

    // The state and reason as the engine wrote them, read once.
    int state() const;
    int reason() const;
    std::string incomingNumber() const;
    int mainThreadProcess() { return services_.engine.mainThreadProcess(); }

    // The re-entrance guard shared by dial, hang-up and the polls.
    bool guarded() const { return guard_; }
    bool takeGuard() { return guard_ ? false : (guard_ = true); }
    void releaseGuard() { guard_ = false; }

    const std::string& number() const { return number_; }
    const std::string& calleeKind() const { return calleeKind_; }
    std::optional<OwnLine> ownLine() const { return services_.ownLine ? services_.ownLine() : std::nullopt; }
    NetphoneContext& context() { return context_; }
    platform::Ui& ui() { return services_.ui; }

    // Shows the callee kind (both LabelPhoneUser labels).
    std::function<void(const std::string&)> calleeKindChanged;
    // The devices of the call were chosen (the mixer follows them).
    std::function<void(int waveIn, int waveOut)> devicesChosen;
    // The window handles of the two video panels, taken before each dial or answer.
    std::function<std::pair<std::uint32_t, std::uint32_t>()> videoWindows;

private:
    void readDevices();
    void message(const char* text);

    CallControllerServices services_;
    NetphoneContext context_{};
    bool guard_ = false;
    bool canDial_ = true;
    bool callActive_ = false;
    std::string number_;
    std::string calleeKind_;
};

// Clears the phone guard on every way out of a step that took it.
struct GuardRelease {
    CallController& controller;
    ~GuardRelease() { controller.releaseGuard(); }
};

}  // namespace netphone
