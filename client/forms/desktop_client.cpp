/*
 * Owns every part of the desktop client and builds them in member-initialiser order: the Qt loop,
 * tray, main window, settings, audio and video devices, the core main object, session, chat forms,
 * conversations, dialogs, pages and the phone windows. The constructor then connects window,
 * chat-form and phone callbacks across these parts. start runs the core start-up, begin installs
 * actions, shows the window and applies the start decision, and finish destroys the core. The
 * destructor clears callbacks that capture this before the members are torn down.
 */
#include "desktop_client.h"

#include "dbus_desktop_probe.h"

#include <QCoreApplication>
#include <QTimer>

#include "av_set_form.h"

#include "client/core/settings_dialog.h"
#include "notice_window.h"
#include "service_bar.h"
#include "platform/qt/qt_main_loop.h"
#include "skin.h"

namespace forms {
namespace {

// Bundles the platform services for the core; the single-instance name is derived from the
// settings file, so each settings file gets its own instance.
orvane::MainServices servicesOf(platform::MainLoop& loop, platform::Ui& ui, platform::SettingsStore& store,
                                const platform::ProgramFolders& folders, orvane::TerminalPort& terminal,
                                platform::AudioProbe& audio, platform::VideoProbe& video, orvane::HttpFetcher& http,
                                orvane::MainWindowView& view) {
    return orvane::MainServices{loop,  ui,   store, folders.shipped, terminal, audio, video, platform::systemClock(),
                                http,  view, orvane::ResolveIPv4, {}, platform::SingleInstance::nameFor(store.file()),
                                folders};
}

// labelFits keeps a reference to the window, so the window must outlive the session that holds
// these options.
orvane::SessionOptions sessionOptions(OrvaneMainWindow& window, orvane::DesktopProbe* probe) {
    orvane::SessionOptions options;
    options.desktopProbe = probe;
    options.programPath = QCoreApplication::applicationFilePath().toStdString();
    options.labelFits = [&window](const std::string& text) { return window.labelFits(text); };
    options.loadSkin = [](const std::filesystem::path& ini) { applySkin(QString::fromStdString(ini.string())); };
    return options;
}

}  // namespace

// Several initialisers use earlier members (audio_ uses audioDevices_, video_ uses camera_,
// session_ uses desktopProbe_), so those members must be declared before the ones that use them.
DesktopClient::DesktopClient(const platform::ProgramFolders& folders)
    : programDir_(QString::fromStdString(folders.shipped.string())),
      loop_(platform::makeQtMainLoop()),
      tray_(programDir_ + "/Pic/tray"),
      ui_(&tray_),
      window_(programDir_, tray_),
      store_(platform::SettingsStore::defaultPath()),
      audioDevices_(platform::audio::makeBackendFromEnvironment()),
      mixer_(platform::audio::makeMixerFromEnvironment()),
      audio_(*audioDevices_),
      camera_(platform::video::makeCameraFromEnvironment()),
      video_(*camera_),
      main_(servicesOf(*loop_, ui_, store_, folders, terminal_, audio_, video_, http_, window_)),
      desktopProbe_(MakeDesktopProbe()),
      session_(main_, window_, sessionOptions(window_, desktopProbe_.get())),
      chatForms_(programDir_),
      conversations_(main_, session_, chatForms_),
      dialogs_(conversations_, window_, session_, programDir_),
      pages_(*loop_, ui_, store_, folders.shipped, main_.settings),
      phone_(PhoneWindowsServices{ui_, store_, folders.shipped,
                                  [this]() -> std::optional<netphone::OwnLine> {
                                      // The phone's own line comes from the own record's presence
                                      // and balance, and is absent until that record is loaded.
                                      const orvane::UserRecord* own = session_.lists().OwnRecord();
                                      if (!own) return std::nullopt;
                                      return netphone::OwnLine{own->presence, own->balance};
                                  },
                                  [this] { return main_.settings.audioPresent; },
                                  [this] { return conversations_.audio().anyExists() || conversations_.video().anyExists(); },
                                  mixer_.get(), folders.data}) {
    ui_.setMainWindow(&window_);
    window_.bind(main_, session_);
    chatForms_.attach(conversations_);
    chatForms_.setMixer(mixer_.get());
    conversations_.setAudioDevices(audioDevices_.get(), &terminal_.codecs());
    conversations_.setCamera(camera_.get());
    window_.showChat = [this](orvane::ChatWindowKey key) { conversations_.showWindow(key); };
    // The flag is ignored; the main window's colour is pushed to the chat forms and to notice
    // windows.
    window_.applyColour = [this](bool) {
        chatForms_.setInterfaceColour(window_.interfaceColour());
        NoticeWindow::setInterfaceColour(window_.interfaceColour());
    };
    chatForms_.colourChanged = [this](QColor colour) { window_.setInterfaceColour(colour); };
    // The chat windows' history button and peer picture open the shared windows.
    chatForms_.showHistory = [this](orvane::HistoryWindow&) { dialogs_.showOpenHistory(); };
    chatForms_.showDetails = [this](const orvane::UserDetails& block) { dialogs_.openDetails(block); };
    pages_.wire(window_, chatForms_, [this] { main_.exitCommand(session_); });
    wirePhone();
    wireAvSetup();
}

void DesktopClient::wireAvSetup() {
    window_.openAvSetup = [this] { runAvSetup(true); };
    conversations_.audio().setSetupWizard([this] { runAvSetup(false); });
    conversations_.video().setSetupWizard([this] { runAvSetup(false); });
}

// Only one setup wizard runs at a time. Opened from the menu, it first asks AvSetupRefusal about
// open video and audio conversations and an active phone call, and shows the refusal text instead;
// opened by a conversation, it skips that check.
void DesktopClient::runAvSetup(bool fromMenu) {
    if (avSetForm_) return;
    if (fromMenu) {
        const auto refusal = orvane::AvSetupRefusal(conversations_.video().anyExists(), conversations_.audio().anyExists(),
                                                    phone_.controller().callActive());
        if (refusal) {
            ui_.messageBox(std::string(orvane::kAvSetupHintCaption), std::string(*refusal), platform::Buttons::Ok,
                           platform::Icon::Information);
            return;
        }
    }
    // The audio devices are passed only when the settings say audio is present; otherwise the
    // wizard gets null.
    TAVSetForm form(orvane::AvSetupWizard::Env{ui_, store_, *loop_, mixer_.get(),
                                               main_.settings.audioPresent ? audioDevices_.get() : nullptr, camera_.get(),
                                               programDir_.toStdString()},
                    programDir_, &window_);
    // avSetForm_ points at this stack form only while exec runs and is reset once the dialog
    // returns.
    avSetForm_ = &form;
    // Deferred to the event loop so avSetShown sees the form once exec is running; using the form
    // as the context drops the call if the form is gone.
    if (avSetShown) QTimer::singleShot(0, &form, [this, &form] {
            if (avSetShown) avSetShown(form);
        });
    form.exec();
    avSetForm_ = nullptr;
}

void DesktopClient::wirePhone() {
    window_.serviceBar()->showPhone = [this] { phone_.showDialPad(); };
    window_.serviceBar()->showAddressBook = [this] { phone_.showAddressBook(); };
    window_.callFriend = [this](const std::string& number) { phone_.dialNumber(QString::fromStdString(number)); };
    // The engine signs in with the login's account and the server's dotted address.
    session_.loginHooks.push_back([this] {
        const auto& s = main_.settings;
        // An empty resolved server address falls back to the configured host name.
        phone_.controller().login(s.userNumber, s.password, s.serverAddress.empty() ? s.serverHost : s.serverAddress);
    });
    session_.logoutHooks.push_back([this] { phone_.controller().logout(); });
    // Audio and video conversations treat an active phone call as busy.
    conversations_.audio().setNetphoneBusy([this] { return phone_.controller().callActive(); });
    conversations_.video().setNetphoneBusy([this] { return phone_.controller().callActive(); });
}

// Callbacks capturing this are cleared first, so nothing calls into the client while its members
// are being destroyed in reverse order.
DesktopClient::~DesktopClient() {
    window_.serviceBar()->showPhone = nullptr;
    window_.serviceBar()->showAddressBook = nullptr;
    window_.callFriend = nullptr;
    window_.openAvSetup = nullptr;
    conversations_.audio().setSetupWizard({});
    conversations_.video().setSetupWizard({});
    window_.showChat = nullptr;
    window_.applyColour = nullptr;
    chatForms_.makeSidePanel = nullptr;
}

orvane::StartResult DesktopClient::start(const std::vector<std::string>& args) {
    orvane::StartResult result = main_.start(args);
    return result;
}

// Event actions and the device watch are installed before the window is shown, and the start
// decision runs last, once the window and first pages exist.
void DesktopClient::begin(const orvane::StartResult& result) {
    main_.installEventActions(session_);
    main_.startDeviceWatch(session_);
    window_.show();
    pages_.firstShow();
    orvane::RunStartDecision(result, main_, session_);
}

// Finishing destroys the core main object.
void DesktopClient::finish() { main_.destroy(); }

}  // namespace forms
