#pragma once
// TOrvaneMain: the main window's logic, one per process. It owns the in-memory settings, the server
// link with SendLock, the client events, the command handler table, LastReceiveTick and the
// terminal-library handles, and runs the start sequence and the exit. The window itself (Qt or the
// headless client) is reached through MainWindowView; login and dialogs through SessionPort.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/alert_queue.h"
#include "client/core/block_map.h"
#include "client/core/client_events.h"
#include "client/core/client_settings.h"
#include "client/core/command_handlers.h"
#include "client/core/reader_thread.h"
#include "client/core/release_check.h"
#include "client/core/server_link.h"
#include "client/core/session_port.h"
#include "client/core/terminal_port.h"
#include "client/core/window_placement.h"
#include "platform/clock.h"
#include "platform/device_probe.h"
#include "platform/main_loop.h"
#include "platform/program_folder.h"
#include "platform/settings_store.h"
#include "platform/single_instance.h"
#include "platform/ui.h"

namespace orvane {

inline constexpr std::string_view kApplicationTitle = "Lumafon";
inline constexpr std::string_view kNotLoggedInHint = " -- 未登录";
inline constexpr std::string_view kServerIpFile = "ServerIP.txt";
inline constexpr std::string_view kConfigChangedCaption = "Orvane";
inline constexpr std::string_view kConfigChangedQuestion = "系统配置改变,您需要重新登录.";

// Settings store keys.
inline constexpr std::string_view kLoginKey = "\\Login";
inline constexpr std::string_view kFormStoreKey = "\\FormStore";
inline constexpr std::string_view kAvKey = "\\AV";
std::string UserInitKey(const std::string& userNumber);  // "\<user>\Init"

// The sub-folders created at start (in the portable layout all of them; installed, the writable ones).
inline constexpr const char* kProgramSubfolders[] = {"Sound", "Cache", "History", "Pic", "Back", "face", "Images", "Screens"};
inline constexpr const char* kWrittenSubfolders[] = {"Cache", "History", "Screens"};

// What the window front end does for the main window's logic. Every call runs on the main thread.
class MainWindowView : public AlertQueueHost {
public:
    virtual WorkArea workArea() const { return {}; }
    virtual void placeWindow(const WindowBounds&) {}
    // A later start of the program asked this one to come forward.
    virtual void bringForward() {}
    virtual void activateTray() {}
    virtual void applyUserView(const UserViewSettings&) {}
    // The release notice is due (a minute after start, when a newer release was found).
    virtual void showReleaseNotice(const std::string& /*text*/) {}
    virtual void startVideoCompressor() {}
    virtual void closeSecondaryWindows() {}

    void showMainWindowFromTray() override {}
    void showChatWindow(ChatWindowKey) override {}
    void showPresenceIcon() override {}
    void openPendingSystemMessage() override {}
};

enum class StartDecision {
    AnotherInstanceRunning,  // brought the running one forward; end this process
    AutoLogin,               // saved password and host: connect and log in at once
    LoginDialog,             // show the login dialog
    CommandLineLogin,        // login data from the command line (settings dialog first without a host)
    StayLoggedOut,           // the stored password could not be read; the user logs in from the menu
};

struct StartResult {
    StartDecision decision = StartDecision::LoginDialog;
    bool settingsFirst = false;  // CommandLineLogin without a server host
};

// Host name or dotted address to a dotted IPv4 address; empty when it does not resolve.
std::string ResolveIPv4(const std::string& host);

struct MainServices {
    platform::MainLoop& loop;
    platform::Ui& ui;
    platform::SettingsStore& store;
    std::filesystem::path programFolder;
    TerminalPort& terminal;
    platform::AudioProbe& audio;
    platform::VideoProbe& video;
    platform::Clock& clock;
    HttpFetcher& http;
    MainWindowView& view;
    std::function<std::string(const std::string&)> resolve = ResolveIPv4;
    std::function<std::string()> machineId;  // empty function: the system's machine id
    std::string instanceName;                // single-instance name; empty: no check
    // Where the client writes; empty: everything in programFolder (the portable layout).
    std::optional<platform::ProgramFolders> folders = {};
};

class TOrvaneMain {
public:
    explicit TOrvaneMain(MainServices services);
    ~TOrvaneMain();
    TOrvaneMain(const TOrvaneMain&) = delete;
    TOrvaneMain& operator=(const TOrvaneMain&) = delete;

    // The start sequence; `args` are the command-line arguments without the program name.
    StartResult start(const std::vector<std::string>& args);

    // Per-user view settings from "\<user>\Init", defaults written back, applied to the view.
    UserViewSettings loadUserViewSettings();

    // The exit command: pending work, logout when logged in, a short pause, destruction, quit.
    void exitCommand(SessionPort& session);
    // Destruction in order: codecs, net phone, transport instance, window bounds. Runs once.
    void destroy();

    // Main-window events: the configuration-changed question (event 8).
    void installEventActions(SessionPort& session);
    // A device was added or removed: detect video again and tell the server while logged in.
    void deviceChanged(SessionPort& session);
    // Watches the video devices every `interval` and calls deviceChanged() when the list changes.
    void startDeviceWatch(SessionPort& session, std::chrono::milliseconds interval = std::chrono::seconds(3));

    // A reader for the current connection.
    std::unique_ptr<TClientHandleThread> makeReader();

    ClientSettings settings;
    ClientEvents events;
    ServerLink link;
    CommandHandlers handlers;
    std::atomic<std::uint32_t> lastReceiveTick{0};  // LastReceiveTick
    TransferTable transfers;
    AlertQueue alerts;

    const std::string& messageKey() const { return messageKey_; }
    // The shipped data (read); writes go through folders().writable().
    const std::filesystem::path& programFolder() const { return services_.programFolder; }
    const platform::ProgramFolders& folders() const { return *services_.folders; }
    platform::SettingsStore& store() { return services_.store; }
    platform::Ui& ui() { return services_.ui; }
    platform::MainLoop& loop() { return services_.loop; }
    platform::Clock& clock() { return services_.clock; }
    TerminalPort::Handle udpHandle() const { return udpHandle_; }

    const WindowBounds& bounds() const { return bounds_; }
    void setBounds(const WindowBounds& bounds) { bounds_ = bounds; }

    const ReleaseCheck& releaseCheck() const { return release_; }
    // How long after start a due release notice shows (a minute; tests shorten it). Set before start().
    void setReleaseNoticeDelay(std::chrono::milliseconds delay) { releaseNoticeDelay_ = delay; }

private:
    void startTerminal();
    void stopTerminal();
    void createFolders();
    void readServerIpFile();
    void placeWindow();
    void readLoginSettings();  // throws NotHexError
    StartResult decide(const std::vector<std::string>& args);

    MainServices services_;
    std::string messageKey_;
    std::unique_ptr<platform::SingleInstance> instance_;
    TerminalPort::Handle udpHandle_ = 0;
    bool terminalStarted_ = false;
    bool started_ = false;
    bool destroyed_ = false;
    WindowBounds bounds_;
    ReleaseCheck release_;
    std::chrono::milliseconds releaseNoticeDelay_ = kReleaseNoticeDelay;
    std::vector<std::string> videoDevices_;
};

// Carries out the start decision through the session layer.
void RunStartDecision(const StartResult& result, TOrvaneMain& main, SessionPort& session);

}  // namespace orvane
