/*
 * Assembles the net phone from its services and ties its parts together with callbacks. The
 * constructor builds the members in declaration order: the engine (the system's when none is
 * given), a mixer, the call log store, the call controller, the dial pad and its windows. It then
 * routes controller events to the dial pad window and the mixer, and starts a 500 ms timer that
 * refreshes the indicators. The call log and address book windows are made on first use and send
 * their numbers back to the dial pad.
 */
#include "phone_windows.h"

namespace forms {
namespace {

// The sliders over the sound system's mixer, on the call's devices (the default ones until the
// first call chooses them); a volume it cannot read reads as the last one set.
class SoundSystemMixer : public netphone::MemoryMixer {
public:
    explicit SoundSystemMixer(platform::audio::Mixer& mixer) : mixer_(mixer) {}
    void selectDevices(int waveIn, int waveOut) override {
        waveIn_ = waveIn;
        waveOut_ = waveOut;
    }
    // A negative reading means the sound system could not report a volume, so the value last
    // stored through the setter is returned instead.
    std::uint32_t microphoneVolume() override { return known(mixer_.inputVolume(waveIn_), microphone); }
    std::uint32_t speakerVolume() override { return known(mixer_.outputVolume(waveOut_), speaker); }
    // The value is stored before it is pushed to the sound system, so a later unreadable volume
    // still reads back as this one.
    void setMicrophoneVolume(std::uint32_t v) override {
        microphone = v;
        mixer_.setInputVolume(waveIn_, static_cast<int>(v));
    }
    // The whole sink: its volume is both the speakers' and the wave output's.
    void setSpeakerVolume(std::uint32_t v) override {
        speaker = v;
        mixer_.setOutputVolume(waveOut_, static_cast<int>(v));
    }

private:
    // For example, -1 gives the fallback and 42 gives 42.
    static std::uint32_t known(int volume, std::uint32_t fallback) {
        return volume < 0 ? fallback : static_cast<std::uint32_t>(volume);
    }
    platform::audio::Mixer& mixer_;
    // Both stay -1 until devicesChosen passes the call's devices, and -1 is handed to the mixer as
    // it is.
    int waveIn_ = -1, waveOut_ = -1;
};

// Without a sound-system mixer, the sliders only keep their values in a MemoryMixer.
std::unique_ptr<netphone::PhoneMixer> mixerFor(platform::audio::Mixer* mixer) {
    if (mixer) return std::make_unique<SoundSystemMixer>(*mixer);
    return std::make_unique<netphone::MemoryMixer>();
}

}  // namespace

// The initialisers rely on member order: controller_ uses *engine_, and pad_ uses ring_, *mixer_,
// handset_ and log_, all declared before them.
PhoneWindows::PhoneWindows(PhoneWindowsServices services, std::unique_ptr<netphone::NetphoneEngine> engine)
    : services_(std::move(services)),
      engine_(engine ? std::move(engine) : netphone::makeSystemNetphoneEngine()),
      mixer_(mixerFor(services_.mixer)),
      log_(netphone::PhoneStorePath(services_.dataFolder.empty() ? services_.programFolder : services_.dataFolder)),
      controller_(netphone::CallControllerServices{*engine_, services_.ui, &services_.store, services_.ownLine,
                                                   services_.soundDevicePresent, services_.conversationOpen}),
      pad_(controller_, netphone::DialPadServices{services_.ui, ring_, *mixer_, handset_, log_, services_.programFolder}),
      mobile_(pad_, video_, QString::fromStdString(services_.programFolder.string())) {
    controller_.calleeKindChanged = [this](const std::string&) { mobile_.refresh(); };
    controller_.devicesChosen = [this](int in, int out) { mixer_->selectDevices(in, out); };
    // The remote panel comes first and the local one second, each window id narrowed to 32 bits.
    controller_.videoWindows = [this] {
        return std::pair{static_cast<std::uint32_t>(video_.remotePanel()->winId()),
                         static_cast<std::uint32_t>(video_.localPanel()->winId())};
    };
    mobile_.openAddressBook = [this] { showAddressBook(); };
    mobile_.openCallLog = [this] { showCallLog(); };
    handset_.open();
    indicators_.setInterval(500);
    QObject::connect(&indicators_, &QTimer::timeout, [this] { controller_.refreshIndicators(); });
    indicators_.start();
}

// The timer stops first so no refresh runs during teardown. mobile_ and video_ are declared after
// pad_ and so are destroyed before it, which is why the pad's callbacks are cleared here.
PhoneWindows::~PhoneWindows() {
    indicators_.stop();
    handset_.close();
    pad_.changed = nullptr;
    pad_.showPad = nullptr;
    pad_.showVideo = nullptr;
}

void PhoneWindows::showDialPad() {
    mobile_.show();
    mobile_.raise();
    mobile_.activateWindow();
}

// The field is filled before pressDial so the dial key reads the new number.
void PhoneWindows::dialNumber(const QString& number) {
    showDialPad();
    mobile_.numberField()->setText(number);
    mobile_.pressDial();
}

PhoneLogForm& PhoneWindows::callLog() {
    if (!callLog_) {
        callLog_ = std::make_unique<PhoneLogForm>(log_, services_.ui);
        // A redial goes through dialNumber, so it shows the pad and also dials.
        callLog_->redial = [this](const QString& number) { dialNumber(number); };
    }
    return *callLog_;
}

AddressBookForm& PhoneWindows::addressBook() {
    if (!addressBook_) {
        addressBook_ = std::make_unique<AddressBookForm>(log_, services_.ui);
        // Both the visible field and the pad's own number are set, and the pad is shown without
        // dialing, unlike a redial.
        addressBook_->fillDialPad = [this](const QString& number) {
            mobile_.numberField()->setText(number);
            pad_.setNumber(number.toStdString());
            showDialPad();
        };
    }
    return *addressBook_;
}

void PhoneWindows::showAddressBook() {
    // The form reloads from the store before it is shown, so the grid reflects calls and edits
    // made since it was last open.
    addressBook().reload();
    addressBook().show();
    addressBook().raise();
}

void PhoneWindows::showCallLog() { callLog().fillAndShow(); }

}  // namespace forms
