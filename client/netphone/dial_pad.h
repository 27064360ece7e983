#pragma once
// TFrmMobile's logic: the keypad, the dial and hang-up keys, the number field's typing rule, the
// 500 ms call status poll (status text, key states, ring tone, call clock, call-log rows,
// handset notices, automatic hang-up), the volume sliders and the handset's events. The Qt
// window draws `state()` and forwards clicks here.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "client/netphone/call_controller.h"
#include "client/netphone/call_log_store.h"
#include "client/netphone/phone_ports.h"

namespace netphone {

// Status texts by call state; states 0 to 5 begin with a blank.
inline constexpr const char* kIdleText = " 空闲.";
inline constexpr const char* kDialStartedText = " 开始拨号...";
inline constexpr const char* kDiallingText = " 正在拨号...";
inline constexpr const char* kConnectedText = " 接通电话";
inline constexpr const char* kDisconnectedText = " 电话断开";
inline constexpr const char* kIncomingText = "来电";
inline constexpr const char* kIncomingConnectedText = "来电接通";
inline constexpr const char* kIncomingEndedText = "来电挂断";
// The status text of a state, and the text a reason code appends.
const char* StatusText(int state);
const char* ReasonText(int reason);

inline constexpr const char* kRingFile = "ring.wav";
inline constexpr const char* kClickSound = "wav/click.wav";
inline constexpr int kSliderMax = 255;

// The dial pad's controls by tag.
enum KeyTag : int { kTagDial = 1, kTagHangup = 2, kTagStar = 11, kTagHash = 12, kTagDelete = 13, kTagClearAll = 14 };

// What the window shows.
struct DialPadState {
    std::string number;      // EditPhoneNumber
    std::string status;      // LabelPhoneStatus
    std::string phoneUser;   // LabelPhoneUser: the callee kind
    std::string balance;     // LabelCurrentValue, yuan with two decimals
    std::string clock = "00:00:00";  // labtime
    bool dialEnabled = true, clearAllEnabled = true, hangupEnabled = false;
    int speakerSlider = 0, microphoneSlider = 0;  // bsSkinTrackBar1, bsSkinTrackBar2
    bool clockRunning = false;
};

struct DialPadServices {
    platform::Ui& ui;
    RingPlayer& ring;
    PhoneMixer& mixer;
    Handset& handset;
    CallLogStore& log;
    std::filesystem::path programFolder;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class DialPad {
public:
    DialPad(CallController& controller, DialPadServices services);

    // Keypad keys by tag (digits 0 to 9, star, hash, delete, clear all).
    void keypad(int tag);
    // The dial (tag 1) and hang-up (tag 2) keys.
    void dialKey();
    void hangupKey();
    // Enter in the number field: dial without a call-log row.
    void enterKey();
    // Whether a typed character is kept in the number field.
    static bool acceptsTyped(char32_t c);
    // The number field was edited by the person.
    void setNumber(const std::string& number) { state_.number = number; }

    void poll();
    // The one-second call clock.
    void clockTick();
    void speakerSliderMoved(int value);
    void microphoneSliderMoved(int value);
    // Window events: shown, closed.
    void shown();
    void closed();
    // Window message 1025 from the handset: event and parameter.
    void handsetEvent(int event, int parameter);

    const DialPadState& state() const { return state_; }
    CallController& controller() { return controller_; }

    // The window redraws from state().
    std::function<void()> changed;
    // Show the dial pad; show the video window (an incoming call).
    std::function<void()> showPad, showVideo;

private:
    void dialOrEnter(bool writeLog);
    void sound(const std::string& relative);
    void stopClock();
    void sliderFromMixers();
    bool logResult(const StoreResult& result);
    void notify() {
        if (changed) changed();
    }
    void handsetKey(int code);

    CallController& controller_;
    DialPadServices services_;
    DialPadState state_;
    std::chrono::system_clock::time_point clockStart_{};
    int lastSentState_ = 0;
    std::string lastSentNumber_;
    std::int32_t lastSentBalance_ = 0;
};

// "hh:nn:ss" of an elapsed time.
std::string ClockText(std::chrono::seconds elapsed);

}  // namespace netphone
