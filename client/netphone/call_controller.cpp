/*
 * Drives the engine through one NetphoneContext that lives as long as the controller: the
 * constructor gives it to the engine, login and logout fill and empty the sign-in fields, and dial
 * writes the number, devices and video windows into it before asking the engine to call or answer.
 * Every state read goes back to the engine, so two reads in one step can differ. Dial, hangup and
 * the indicator refresh take the shared re-entrance guard first and clear it through GuardRelease
 * on every return, so a poll or a second click arriving mid-step is turned away.
 */
#include "call_controller.h"

#include "platform/text.h"

namespace netphone {
namespace {

// Reads one device index from the settings under kAvKey, with "0" as the default handed to the
// store; a value std::stoi rejects, such as text with no leading number or one beyond int range,
// gives device 0 instead of an exception.
int deviceIndex(platform::SettingsStore& store, const char* name) {
    try {
        return std::stoi(store.valueOrWriteDefault(kAvKey, name, "0"));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

CallController::CallController(CallControllerServices services) : services_(std::move(services)) {
    // The context is reset before init so the engine starts from zeroed fields.
    context_ = NetphoneContext{};
    services_.engine.init(&context_);
}

CallController::~CallController() { services_.engine.free(); }

int CallController::state() const { return services_.engine.read(context_).callState; }

int CallController::reason() const { return services_.engine.read(context_).reason; }

std::string CallController::incomingNumber() const { return fieldText(services_.engine.read(context_).number); }

void CallController::login(const std::string& name, const std::string& password, const std::string& dottedAddress) {
    setField(context_.terminalName, name);
    setField(context_.password, password);
    setField(context_.serviceHost, dottedAddress);
    context_.servicePort = kNetphoneServerPort;
    services_.engine.start();
}

void CallController::logout() {
    services_.engine.stop();
    setField(context_.terminalName, "");
    setField(context_.password, "");
    setField(context_.serviceHost, "");
    context_.servicePort = 0;
}

void CallController::message(const char* text) {
    services_.ui.messageBox("", text, platform::Buttons::Ok, platform::Icon::None);
}

bool CallController::dial(const std::string& typedNumber) {
    // Refused while another guarded step runs; from here GuardRelease clears the guard on each
    // return below, the early ones included.
    if (!takeGuard()) return false;
    GuardRelease release{*this};
    const auto own = ownLine();
    // Signed out means ownLine gives nothing or its presence text equals kSignedOutPresence.
    if (!own || own->presence == kSignedOutPresence) {
        message(kNotSignedInText);
        return false;
    }
    // canDial_ holds whatever setIndicators last stored, so it reflects the state of the last
    // refresh or poll, not this moment.
    if (!canDial_) return false;
    // Each of these two checks runs only when its callback is set; an empty std::function counts
    // as passing.
    if (services_.soundDevicePresent && !services_.soundDevicePresent()) {
        services_.ui.messageBox(kHintCaption, kNoSoundDeviceText, platform::Buttons::Ok, platform::Icon::Information);
        return false;
    }
    if (services_.conversationOpen && services_.conversationOpen()) {
        services_.ui.messageBox(kHintCaption, kConversationOpenText, platform::Buttons::Ok, platform::Icon::Information);
        return false;
    }
    // The kind is cleared and shown empty before the number is checked, so even a blank entry
    // clears the labels.
    calleeKind_.clear();
    if (calleeKindChanged) calleeKindChanged(calleeKind_);
    const std::string number = platform::TrimBlanks(typedNumber);
    if (number.empty()) return false;
    const int current = state();
    if (current == 0) {
        // Uses the untrimmed text: " 8123" with a leading blank counts as an outside user although
        // the trimmed number starts with 8. Only state 0 sets a kind; answering in state 11 leaves
        // it empty.
        calleeKind_ = typedNumber.starts_with('8') || typedNumber.starts_with('6') ? kLumafonUserKind : kOutsideUserKind;
        if (calleeKindChanged) calleeKindChanged(calleeKind_);
    }
    number_ = number;
    setField(context_.number, number);
    // Device indices are re-read before each call or answer, so a settings change applies to the
    // next call.
    readDevices();
    if (videoWindows) {
        const auto [remote, local] = videoWindows();
        context_.remoteVideoWindow = remote;
        context_.localVideoWindow = local;
    }
    // True means the engine was asked, even when it reported failure and a message was shown.
    if (current == 11) {
        if (services_.engine.acceptCall() != 0) message(kAcceptFailedText);
        return true;
    }
    if (current == 0) {
        if (services_.engine.call() != 0) message(kDialFailedText);
        return true;
    }
    // Any state other than 0 or 11 is refused with a message.
    message(kHangUpFirstText);
    return false;
}

void CallController::readDevices() {
    if (!services_.store) return;
    context_.waveInDevice = deviceIndex(*services_.store, "MicDevice");
    context_.waveOutDevice = deviceIndex(*services_.store, "SpeakerDevice");
    if (devicesChosen) devicesChosen(context_.waveInDevice, context_.waveOutDevice);
    context_.cameraIndex = deviceIndex(*services_.store, "VideoDevice");
}

void CallController::hangup() {
    if (!takeGuard()) return;
    GuardRelease release{*this};
    // The engine is asked to hang up only outside state 0.
    if (state() != 0 && services_.engine.hangup() != 0) message(kHangupFailedText);
}

void CallController::refreshIndicators() {
    if (!takeGuard()) return;
    GuardRelease release{*this};
    // While another step holds the guard, the indicators keep their last values.
    setIndicators(state());
}

}  // namespace netphone
