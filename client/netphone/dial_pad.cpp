/*
 * Holds the dial pad's visible state and turns key presses, handset events and timer ticks into
 * calls on the CallController, the mixer, the ring player, the handset link and the call log. Keys
 * edit the number or send touch tones depending on the engine state; dialOrEnter and hangupKey
 * disable the buttons around the controller call and write the log. poll runs under the
 * controller's guard: it reads the state once, sets buttons and the status text, tells the handset
 * only when the state or number differs from what it last sent, and starts or stops the ring and
 * the call clock. Each handler ends with notify.
 */
#include "dial_pad.h"

#include <cstdio>

#include "platform/text.h"

namespace netphone {
namespace {

// Digits join the number in states 0, 4 and 5 and become touch tones in 3 and 12; in any other
// state a digit key does nothing.
bool appendsInState(int state) { return state == 0 || state == 4 || state == 5; }
bool tonesInState(int state) { return state == 3 || state == 12; }

// Fen to two decimals: 1234 gives "12.34", -5 gives "-0.05".
std::string balanceText(std::int32_t fen) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", fen / 100.0);
    return text;
}

// Handset key codes.
constexpr int kHandsetDigit0 = 128, kHandsetDigit9 = 137, kHandsetStar = 139, kHandsetHash = 140,
              kHandsetDelete = 143, kHandsetHangOrDelete = 19, kHandsetDial = 145, kHandsetSpeakerUp = 166,
              kHandsetSpeakerDown = 167, kHandsetMicToggle = 168;
// Handset events.
constexpr int kHandsetAnnounced = 9, kHandsetKey = 11, kHandsetLifted = 12, kHandsetPutDown = 13;

}  // namespace

// States 4 and 5 share one text; an unknown state gives an empty status.
const char* StatusText(int state) {
    switch (state) {
        case 0: return kIdleText;
        case 1: return kDialStartedText;
        case 2: return kDiallingText;
        case 3: return kConnectedText;
        case 4:
        case 5: return kDisconnectedText;
        case 11: return kIncomingText;
        case 12: return kIncomingConnectedText;
        case 13: return kIncomingEndedText;
        default: return "";
    }
}

const char* ReasonText(int reason) {
    // Reasons 0 to 6 index the table and anything else gives empty text; each non-empty text
    // starts with a blank because it is appended to the status.
    static constexpr const char* kTexts[] = {"", " 通讯出错", " 系统忙", " 禁拨号码", " 拨号错", " 余额为0", " 对方挂断"};
    return reason >= 0 && reason < 7 ? kTexts[reason] : "";
}

std::string ClockText(std::chrono::seconds elapsed) {
    // Negative durations count as zero; 3725 s gives "01:02:05". Hours do not wrap, so 100 hours
    // shows "100:00:00".
    const long long s = elapsed.count() < 0 ? 0 : elapsed.count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

DialPad::DialPad(CallController& controller, DialPadServices services)
    : controller_(controller), services_(std::move(services)) {
    state_.status = kIdleText;
}

void DialPad::sound(const std::string& relative) { services_.ui.playSound((services_.programFolder / relative).string()); }

void DialPad::keypad(int tag) {
    const int current = controller_.state();
    if ((tag >= 0 && tag <= 9) || tag == kTagStar || tag == kTagHash) {
        const char key = tag <= 9 ? static_cast<char>('0' + tag) : tag == kTagStar ? '*' : '#';
        if (appendsInState(current)) {
            state_.number += key;
            // A digit plays its own wav/<digit>.wav; star and hash play the click.
            sound(tag <= 9 ? "wav/" + std::string(1, key) + ".wav" : kClickSound);
        } else if (tonesInState(current)) {
            controller_.dialKey(key);
        }
    } else if (tag == kTagDelete) {
        if (state_.number.empty()) return;
        // Drop the last character, whole if it is a multi-byte one.
        std::size_t cut = state_.number.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(state_.number[cut]) & 0xC0) == 0x80) --cut;
        // For "12é" the é takes two bytes, so cut steps from index 3 back to 2 and "12" remains.
        state_.number.erase(cut);
        sound(kClickSound);
    } else if (tag == kTagClearAll) {
        if (state_.number.empty()) return;
        state_.number.clear();
        sound(kClickSound);
    }
    notify();
}

// Typing accepts only digits, blank and backspace; star and hash come only through keypad tags.
bool DialPad::acceptsTyped(char32_t c) { return (c >= U'0' && c <= U'9') || c == U' ' || c == U'\b'; }

bool DialPad::logResult(const StoreResult& result) {
    if (!result.ok) services_.ui.messageBox("", result.error, platform::Buttons::Ok, platform::Icon::Error);
    return result.ok;
}

void DialPad::dialOrEnter(bool writeLog) {
    if (platform::TrimBlanks(state_.number).empty()) return;
    // The status before dialling chooses the log entry: idle logs a dialled call, incoming marks
    // the newest row answered, any other status logs nothing.
    const std::string statusBefore = state_.status;
    // Buttons are off while the controller works, then only hang-up stays enabled whatever dial
    // returned; the next poll sets them from the state.
    state_.dialEnabled = state_.clearAllEnabled = state_.hangupEnabled = false;
    controller_.dial(state_.number);
    state_.dialEnabled = state_.clearAllEnabled = false;
    state_.hangupEnabled = true;
    state_.phoneUser = controller_.calleeKind();
    if (writeLog) {
        if (statusBefore == kIdleText)
            logResult(services_.log.addDialled(state_.number, NowText()));
        else if (statusBefore == kIncomingText)
            logResult(services_.log.markNewestAnswered());
    }
    sliderFromMixers();
    notify();
}

void DialPad::sliderFromMixers() {
    const auto slider = [](std::uint32_t volume) {
        // Maps the mixer's 0 to 65535 onto 0 to kSliderMax; the 64-bit product keeps it from
        // overflowing. Volume 32768 gives (kSliderMax + 1) / 2.
        return static_cast<int>(static_cast<std::int64_t>(volume) * (kSliderMax + 1) / 65536);
    };
    state_.microphoneSlider = slider(services_.mixer.microphoneVolume());
    state_.speakerSlider = slider(services_.mixer.speakerVolume());
}

void DialPad::dialKey() { dialOrEnter(true); }
void DialPad::enterKey() { dialOrEnter(false); }

void DialPad::hangupKey() {
    // Like dial, hang-up does nothing while the number is blank.
    if (platform::TrimBlanks(state_.number).empty()) return;
    state_.dialEnabled = state_.clearAllEnabled = state_.hangupEnabled = false;
    controller_.hangup();
    // Dial and clear-all come back and the clock stops even when the engine reported an error.
    state_.dialEnabled = state_.clearAllEnabled = true;
    state_.hangupEnabled = false;
    state_.phoneUser.clear();
    stopClock();
    notify();
}

void DialPad::stopClock() { state_.clockRunning = false; }

void DialPad::poll() {
    const auto own = controller_.ownLine();
    if (own) state_.balance = balanceText(own->balance);
    // While another step holds the guard only the balance is refreshed and shown.
    if (!controller_.takeGuard()) {
        notify();
        return;
    }
    GuardRelease release{controller_};
    const bool hangupWasEnabled = state_.hangupEnabled;
    const int current = controller_.state();
    controller_.setIndicators(current);
    state_.hangupEnabled = current != 0;
    state_.dialEnabled = state_.clearAllEnabled = current == 0 || current == 11;
    // The engine's main-thread processing runs on each poll outside state 0.
    if (current != 0) controller_.mainThreadProcess();
    // The balance goes to the handset only when it differs from the last one sent.
    if (own && own->balance != lastSentBalance_) {
        services_.handset.balance(own->balance);
        lastSentBalance_ = own->balance;
    }
    const std::string number = state_.number;
    // True once per change of state or number, recording the pair so an identical later poll sends
    // no handset notice.
    const auto pairChanged = [&] {
        if (lastSentState_ == current && lastSentNumber_ == number) return false;
        lastSentState_ = current;
        lastSentNumber_ = number;
        return true;
    };
    std::string status = StatusText(current);
    switch (current) {
        case 0:
            state_.dialEnabled = state_.clearAllEnabled = true;
            stopClock();
            // The idle notice goes out only while signed in.
            if (own && pairChanged()) services_.handset.idle(number);
            break;
        case 1:
        case 2:
            if (pairChanged()) services_.handset.dialling(number);
            break;
        case 3:
        case 12:
            if (!state_.clockRunning) {
                // The clock starts on this tick; the status follows on the next.
                state_.clockRunning = true;
                clockStart_ = services_.now();
                state_.clock = "00:00:00";
                notify();
                // Returning here skips the status, ring and handset updates for this tick.
                return;
            }
            if (pairChanged()) services_.handset.connected();
            break;
        case 11: {
            state_.number = controller_.incomingNumber();
            // A hang-up button still off means this is the first poll to see the call, so the
            // missed call is logged once; if logging fails, the rest of this tick is skipped.
            if (!hangupWasEnabled && !logResult(services_.log.addMissed(state_.number, NowText()))) {
                notify();
                return;
            }
            if (showPad) showPad();
            if (showVideo) showVideo();
            state_.hangupEnabled = true;
            if (pairChanged()) services_.handset.incomingCall(number);
            break;
        }
        case 13: stopClock(); break;
        default: break;
    }
    // The ring plays while dialling (2) or incoming (11) and stops in every other state; playing()
    // keeps it from restarting each tick.
    if (current == 2 || current == 11) {
        if (!services_.ring.playing()) services_.ring.play((services_.programFolder / kRingFile).string());
    } else if (services_.ring.playing()) {
        services_.ring.stop();
    }
    state_.status = status + ReasonText(controller_.reason());
    notify();
    // States 13 and 4 to 9 end the call; the guard is cleared first because hangup takes it
    // itself, and GuardRelease clearing it again on return does no harm.
    if (current == 13 || (current >= 4 && current <= 9)) {
        controller_.releaseGuard();
        controller_.hangup();
    }
}

void DialPad::clockTick() {
    if (!state_.clockRunning) return;
    // Measured from clockStart_ each tick, so a late or missed tick does not make the clock drift.
    state_.clock = ClockText(std::chrono::duration_cast<std::chrono::seconds>(services_.now() - clockStart_));
    notify();
}

void DialPad::speakerSliderMoved(int value) {
    state_.speakerSlider = value;
    // value * 65536 / (kSliderMax + 1) reverses sliderFromMixers; the slider position is always
    // kept but the mixer changes only outside state 0.
    if (controller_.state() != 0) services_.mixer.setSpeakerVolume(static_cast<std::uint32_t>(value) * 65536 / (kSliderMax + 1));
}

void DialPad::microphoneSliderMoved(int value) {
    state_.microphoneSlider = value;
    if (controller_.state() != 0)
        services_.mixer.setMicrophoneVolume(static_cast<std::uint32_t>(value) * 65536 / (kSliderMax + 1));
}

void DialPad::shown() {
    // Each showing resets the clock text; a call still in state 3 or 12 restarts its clock from
    // zero on the next poll.
    state_.clockRunning = false;
    state_.clock = "00:00:00";
    if (const auto own = controller_.ownLine()) state_.balance = balanceText(own->balance);
    notify();
}

// Closing the pad ends any call.
void DialPad::closed() { controller_.hangup(); }

void DialPad::handsetEvent(int event, int parameter) {
    // On announce the handset learns whether a user is signed in and, if so, the balance, which
    // also updates what poll compares against.
    if (event == kHandsetAnnounced) {
        if (const auto own = controller_.ownLine()) {
            services_.handset.signedIn();
            services_.handset.balance(own->balance);
            lastSentBalance_ = own->balance;
        } else {
            services_.handset.signedOut();
        }
        return;
    }
    // Other events are ignored; these three first bring the pad forward when showPad is set.
    if (event != kHandsetKey && event != kHandsetLifted && event != kHandsetPutDown) return;
    if (showPad) showPad();
    if (event == kHandsetLifted) dialKey();
    if (event == kHandsetPutDown) hangupKey();
    if (event == kHandsetKey) handsetKey(parameter);
}

void DialPad::handsetKey(int code) {
    // Handset codes 128 to 137 map to keypad tags 0 to 9, so 133 gives tag 5; code 19 deletes in
    // state 0 and hangs up in any other state.
    if (code >= kHandsetDigit0 && code <= kHandsetDigit9) keypad(code - kHandsetDigit0);
    else if (code == kHandsetStar) keypad(kTagStar);
    else if (code == kHandsetHash) keypad(kTagHash);
    else if (code == kHandsetDelete) keypad(kTagDelete);
    else if (code == kHandsetHangOrDelete) controller_.state() == 0 ? keypad(kTagDelete) : hangupKey();
    else if (code == kHandsetDial) dialKey();
    else if (code == kHandsetSpeakerUp && state_.speakerSlider < kSliderMax) speakerSliderMoved(state_.speakerSlider + 1);
    else if (code == kHandsetSpeakerDown && state_.speakerSlider > 0) speakerSliderMoved(state_.speakerSlider - 1);
    else if (code == kHandsetMicToggle) microphoneSliderMoved(state_.microphoneSlider == 0 ? kSliderMax : 0);
    // Also notifies for codes that changed nothing, such as a speaker key already at its limit.
    notify();
}

}  // namespace netphone
