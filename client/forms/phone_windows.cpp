#include "phone_windows.h"

namespace forms {

PhoneWindows::PhoneWindows(PhoneWindowsServices services, std::unique_ptr<netphone::NetphoneEngine> engine)
    : services_(std::move(services)),
      engine_(engine ? std::move(engine) : netphone::makeSystemNetphoneEngine()),
      log_(netphone::PhoneStorePath(services_.programFolder)),
      controller_(netphone::CallControllerServices{*engine_, services_.ui, &services_.store, services_.ownLine,
                                                   services_.soundDevicePresent, services_.conversationOpen}),
      pad_(controller_, netphone::DialPadServices{services_.ui, ring_, mixer_, handset_, log_, services_.programFolder}),
      mobile_(pad_, video_, QString::fromStdString(services_.programFolder.string())) {
    controller_.calleeKindChanged = [this](const std::string&) { mobile_.refresh(); };
    controller_.devicesChosen = [this](int in, int out) { mixer_.selectDevices(in, out); };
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

PhoneLogForm& PhoneWindows::callLog() {
    if (!callLog_) {
        callLog_ = std::make_unique<PhoneLogForm>(log_, services_.ui);
        callLog_->redial = [this](const QString& number) {
            mobile_.numberField()->setText(number);
            mobile_.pressDial();
        };
    }
    return *callLog_;
}

AddressBookForm& PhoneWindows::addressBook() {
    if (!addressBook_) {
        addressBook_ = std::make_unique<AddressBookForm>(log_, services_.ui);
        addressBook_->fillDialPad = [this](const QString& number) {
            mobile_.numberField()->setText(number);
            pad_.setNumber(number.toStdString());
            showDialPad();
        };
    }
    return *addressBook_;
}

void PhoneWindows::showAddressBook() {
    addressBook().reload();
    addressBook().show();
    addressBook().raise();
}

void PhoneWindows::showCallLog() { callLog().fillAndShow(); }

}  // namespace forms
