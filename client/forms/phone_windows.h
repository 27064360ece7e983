#pragma once
// The net phone of the desktop client put together: the engine, the main window's call controller
// with its 500 ms indicator timer, the dial pad with its video window, the call log and the
// address book, all created once at start and kept until exit.

#include <QString>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "client/forms/mobile_form.h"
#include "client/forms/phone_book_forms.h"
#include "client/netphone/call_controller.h"
#include "client/netphone/dial_pad.h"
#include "platform/audio/mixer.h"

namespace forms {

struct PhoneWindowsServices {
    platform::Ui& ui;
    platform::SettingsStore& store;
    std::filesystem::path programFolder;
    std::function<std::optional<netphone::OwnLine>()> ownLine;
    std::function<bool()> soundDevicePresent = [] { return true; };
    std::function<bool()> conversationOpen = [] { return false; };
    platform::audio::Mixer* mixer = nullptr;  // the sliders' mixer; none keeps the volumes in memory
    std::filesystem::path dataFolder = {};    // where the call log is written; empty: programFolder
};

class PhoneWindows {
public:
    // A null engine means the system's (libQLTerminal's when the build has it).
    explicit PhoneWindows(PhoneWindowsServices services, std::unique_ptr<netphone::NetphoneEngine> engine = nullptr);
    ~PhoneWindows();

    // "LumafonPhone": shows the dial pad.
    void showDialPad();
    // Shows the dial pad with a number in its field and presses the dial key.
    void dialNumber(const QString& number);
    // "通讯录": shows the address book.
    void showAddressBook();
    // "电话记录": fills and shows the call log.
    void showCallLog();

    netphone::CallController& controller() { return controller_; }
    netphone::DialPad& pad() { return pad_; }
    MobileForm& mobile() { return mobile_; }
    VideoForm& video() { return video_; }
    PhoneLogForm& callLog();
    AddressBookForm& addressBook();
    netphone::CallLogStore& store() { return log_; }

private:
    PhoneWindowsServices services_;
    std::unique_ptr<netphone::NetphoneEngine> engine_;
    ProcessRingPlayer ring_;
    std::unique_ptr<netphone::PhoneMixer> mixer_;
    netphone::NullHandset handset_;
    netphone::CallLogStore log_;
    netphone::CallController controller_;
    netphone::DialPad pad_;
    VideoForm video_;
    MobileForm mobile_;
    std::unique_ptr<PhoneLogForm> callLog_;
    std::unique_ptr<AddressBookForm> addressBook_;
    QTimer indicators_;
};

}  // namespace forms
