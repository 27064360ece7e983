#pragma once
// The desktop client put together: the Qt main loop, tray and Ui port, the main window, the
// settings store, the client's main-window logic and session, the conversation client with one
// chat window per conversation, and the friend, details, group and history windows. `orvane` runs one; the GUI tests drive one in their own process.

#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/core/orvane_main.h"
#include "client/forms/chat_forms.h"
#include "client/forms/friend_dialogs.h"
#include "client/forms/main_window.h"
#include "client/forms/phone_windows.h"
#include "client/forms/qt_ui.h"
#include "client/forms/service_pages.h"
#include "client/forms/tray_icon.h"
#include "client/media/speech_codecs.h"
#include "client/session/conversation_client.h"
#include "client/session/session.h"
#include "platform/audio/audio.h"
#include "platform/audio/mixer.h"
#include "platform/device_probe.h"
#include "platform/video/camera.h"

namespace forms {

class DesktopClient {
public:
    explicit DesktopClient(const platform::ProgramFolders& folders);
    // The portable layout: everything in `programFolder`.
    explicit DesktopClient(const std::filesystem::path& programFolder)
        : DesktopClient(platform::ProgramFolders::portable(programFolder)) {}
    ~DesktopClient();
    DesktopClient(const DesktopClient&) = delete;
    DesktopClient& operator=(const DesktopClient&) = delete;

    // The start sequence with the command line (without the program name).
    orvane::StartResult start(const std::vector<std::string>& args);
    // After a start that did not hand over to another instance: event actions, device watch, the
    // main window, then the login the start decided on (the login dialog runs modally here).
    void begin(const orvane::StartResult& result);
    // The exit's teardown after the main loop ended.
    void finish();

    platform::MainLoop& loop() { return *loop_; }
    OrvaneMainWindow& window() { return window_; }
    orvane::TOrvaneMain& main() { return main_; }
    orvane::Session& session() { return session_; }
    orvane::ConversationClient& conversations() { return conversations_; }
    ChatForms& chatForms() { return chatForms_; }
    FriendDialogs& dialogs() { return dialogs_; }
    ServicePages& pages() { return pages_; }
    PhoneWindows& phone() { return phone_; }
    // The set-up wizard, modally: from the menu it refuses while media run; before a conversation
    // (no device choices stored yet) it just runs. The window while it is open.
    void runAvSetup(bool fromMenu);
    class TAVSetForm* avSetForm() const { return avSetForm_; }
    // Called with the wizard's window once it shows (tests drive it from here).
    std::function<void(TAVSetForm&)> avSetShown;

private:
    void wirePhone();
    void wireAvSetup();

    QString programDir_;
    std::unique_ptr<platform::MainLoop> loop_;
    TrayIcon tray_;
    QtUi ui_;
    OrvaneMainWindow window_;
    platform::SettingsStore store_;
    orvane::SpeechTerminalPort terminal_;
    std::unique_ptr<platform::audio::Backend> audioDevices_;
    std::unique_ptr<platform::audio::Mixer> mixer_;  // the volumes of the sound devices
    platform::audio::BackendProbe audio_;
    std::unique_ptr<platform::video::Camera> camera_;  // $ORVANE_VIDEO chooses it
    platform::video::CameraProbe video_;
    orvane::CurlHttpFetcher http_;
    orvane::TOrvaneMain main_;
    std::unique_ptr<orvane::DesktopProbe> desktopProbe_;  // idle time and full-screen test, when the desktop tells
    orvane::Session session_;
    ChatForms chatForms_;
    orvane::ConversationClient conversations_;
    FriendDialogs dialogs_;
    ServicePages pages_;
    PhoneWindows phone_;
    TAVSetForm* avSetForm_ = nullptr;
};

}  // namespace forms
