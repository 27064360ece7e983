/*
 * Implements the main window's start sequence and shutdown. start() loads the message key, checks
 * for a release, starts the terminal library and takes the single-instance lock. It then creates
 * folders, probes devices, and reads the server file, window placement and "\Login" values,
 * returning a decision that RunStartDecision carries out through SessionPort. destroy() is guarded
 * by destroyed_ and started_, so it runs once and an instance that never started writes nothing to
 * the store. The device watch and the event action capture the session by reference, so the
 * session must outlive them.
 */
#include "client/core/orvane_main.h"

#include <arpa/inet.h>
#include <charconv>
#include <fstream>
#include <netdb.h>
#include <thread>

#include "client/core/command_line.h"
#include "client/core/protected_password.h"
#include "platform/machine_id.h"
#include "platform/text.h"
#include "protocol/cipher.h"
#include "protocol/message_key.h"

namespace orvane {
namespace {

// Accepts only a whole trimmed base-10 integer. " 42 " gives 42; "42x", "", or a value beyond int
// range gives the fallback.
int toInt(const std::string& text, int fallback) {
    std::string t = platform::TrimBlanks(text);
    int value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && ptr == t.data() + t.size() && !t.empty() ? value : fallback;
}

// Values of "\Login" and the defaults written back at start, in the order they are read.
constexpr std::string_view kLoginStateDefault = "联机";

}  // namespace

std::string UserInitKey(const std::string& userNumber) { return "\\" + userNumber + "\\Init"; }

std::string ResolveIPv4(const std::string& host) {
    std::string name = platform::TrimBlanks(host);
    if (name.empty()) return {};
    in_addr addr{};
    // A dotted address is returned as given, without a lookup. Names go through getaddrinfo
    // restricted to IPv4, and the first result is used.
    if (::inet_pton(AF_INET, name.c_str(), &addr) == 1) return name;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // A failed lookup gives an empty string, which callers store as the resolved address.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result) return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(result);
    return text;
}

TOrvaneMain::TOrvaneMain(MainServices services)
    : events(services.loop),
      link(events),
      alerts(services.loop, services.ui, services.view),
      services_(std::move(services)) {
    // Without given folders the portable layout rooted at programFolder is used. folders() and
    // createFolders() dereference it, so it must be set here.
    if (!services_.folders) services_.folders = platform::ProgramFolders::portable(services_.programFolder);
}

TOrvaneMain::~TOrvaneMain() {
    // destroy() runs only for an instance whose start got past the lock; the link is closed in
    // every case.
    if (started_ && !destroyed_) destroy();
    link.close();
}

StartResult TOrvaneMain::start(const std::vector<std::string>& args) {
    auto& s = services_;
    messageKey_ = LoadMessageKey(s.programFolder);

    // 1. The release check; the notice is due a minute later.
    release_ = CheckRelease(s.programFolder, s.http);
    if (release_.newer) {
        // A one-shot timer. "Upinformation" is read when the timer fires, so setting it within
        // that minute still suppresses the notice.
        s.loop.startTimer(releaseNoticeDelay_, false, [this] {
            if (services_.store.value(kLoginKey, "Upinformation") != "1") services_.view.showReleaseNotice(release_.noticeText);
        });
    }

    // 3. The terminal library and the audio codecs.
    startTerminal();

    // 5. One running client per settings store.
    if (!s.instanceName.empty()) {
        instance_ = platform::SingleInstance::acquire(s.instanceName, [this] {
            services_.loop.post([this] { services_.view.bringForward(); });
        });
        if (!instance_) {
            // The terminal was started before the lock, so it is stopped here. started_ stays
            // false, so destroy() leaves the store untouched.
            stopTerminal();
            return {StartDecision::AnotherInstanceRunning, false};
        }
    }
    started_ = true;

    // 9, 10, 11.
    createFolders();
    // An injected machineId function takes precedence over the system's id.
    settings.machineId = s.machineId ? s.machineId() : platform::machineId();
    s.ui.setTrayHint(std::string(kApplicationTitle) + std::string(kNotLoggedInHint));
    settings.audioPresent = s.audio.deviceCount() > 0;
    videoDevices_ = s.video.captureDevices();
    settings.videoPresent = !videoDevices_.empty();

    // 12, 13.
    settings.serverPort = kDefaultServerPort;
    readServerIpFile();
    placeWindow();

    // 14, 15; a stored password that is not hexadecimal skips the rest of both.
    StartResult result;
    try {
        readLoginSettings();
        result = decide(args);
    } catch (const NotHexError& error) {
        s.ui.messageBox(std::string(kApplicationTitle), error.what(), platform::Buttons::Ok, platform::Icon::Error);
        s.view.activateTray();
        return {StartDecision::StayLoggedOut, false};
    }

    // 16.
    s.view.activateTray();
    s.view.startVideoCompressor();
    return result;
}

void TOrvaneMain::startTerminal() {
    auto& t = services_.terminal;
    udpHandle_ = t.udpInit();
    t.netphoneInit();
    t.createCodecs();
    terminalStarted_ = true;
}

void TOrvaneMain::stopTerminal() {
    if (!terminalStarted_) return;
    terminalStarted_ = false;
    auto& t = services_.terminal;
    t.destroyCodecs();
    t.netphoneFree();
    // A handle of 0 means udpInit gave no transport instance, so there is nothing to destroy.
    if (udpHandle_ != 0) t.udpDestroy(udpHandle_);
    udpHandle_ = 0;
}

void TOrvaneMain::createFolders() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto& f = *services_.folders;
    // Portable layout: every subfolder goes under programFolder. Otherwise only the written ones
    // are created through writable().
    if (f.layout == platform::Layout::Portable) {
        for (const char* name : kProgramSubfolders) fs::create_directories(services_.programFolder / name, ec);
        return;
    }
    for (const char* name : kWrittenSubfolders) fs::create_directories(f.writable(name), ec);
    // Saved history pages refer to the stylesheet one folder up; give the per-user History its copy.
    const fs::path stylesheet = fs::path("History") / "History.xsl";
    // A stylesheet already present is kept. A failed copy is ignored through ec.
    if (!fs::exists(f.data / stylesheet, ec))
        fs::copy_file(f.shipped / stylesheet, f.data / stylesheet, fs::copy_options::skip_existing, ec);
}

void TOrvaneMain::readServerIpFile() {
    std::ifstream in(services_.programFolder / kServerIpFile, std::ios::binary);
    std::string line;
    if (in && std::getline(in, line)) {
        std::string host = platform::TrimBlanks(line);
        if (!host.empty()) settings.serverHost = host;
    }
}

void TOrvaneMain::placeWindow() {
    auto& store = services_.store;
    // The stored Left, Top, Width and Height are applied over the default placement derived from
    // the work area. The result is kept in bounds_ for destroy() to write back.
    bounds_ = ApplyStoredBounds(DefaultPlacement(services_.view.workArea()), store.value(kFormStoreKey, "Left"),
                                store.value(kFormStoreKey, "Top"), store.value(kFormStoreKey, "Width"),
                                store.value(kFormStoreKey, "Height"));
    services_.view.placeWindow(bounds_);
}

void TOrvaneMain::readLoginSettings() {
    auto& store = services_.store;
    auto& st = settings;
    auto read = [&](std::string_view name) { return store.value(kLoginKey, name); };
    auto withDefault = [&](std::string_view name, std::string_view fallback) {
        return store.valueOrWriteDefault(kLoginKey, name, fallback);
    };

    st.userNumber = platform::TrimBlanks(read("UserName"));
    st.password = RevealPassword(messageKey_, read("Password"));
    st.savePassword = read("SavePass") == "1";
    // valueOrWriteDefault writes the fallback into the store when the value is missing, so later
    // reads find it.
    st.loginState = withDefault("LoginState", kLoginStateDefault);
    std::string host = platform::TrimBlanks(read("HostName"));
    if (!host.empty()) st.serverHost = host;
    st.serverAddress = services_.resolve(st.serverHost);
    int kind = toInt(withDefault("ProxyCategory", "0"), 0);
    // Values outside 0..4 fall back to None. For example, "7" gives None, while "abc" becomes 0
    // through toInt.
    st.proxyKind = kind >= 0 && kind <= 4 ? static_cast<ProxyKind>(kind) : ProxyKind::None;
    st.proxyHost = platform::TrimBlanks(read("ProxyAddress"));
    // An empty proxy host gives an empty address without calling resolve.
    st.proxyAddress = st.proxyHost.empty() ? std::string() : services_.resolve(st.proxyHost);
    st.proxyPort = toInt(withDefault("ProxyPort", "1080"), 1080);
    st.proxyUser = read("ProxyUsername");
    st.proxyPassword = RevealPassword(messageKey_, read("ProxyPassword"));
    st.messageSound = withDefault("MsgSound", (services_.programFolder / "Sound" / "Type.wav").string());
    st.dontPlaySound = withDefault("DontPlaySound", "0") == "1";
    st.reconnectIntervalSeconds = toInt(withDefault("AutoConnectInterval", "60"), 60);
    st.dontAutoConnect = withDefault("DontAutoConnect", "0") == "1";
    st.dontShowOnlineNotices = withDefault("DontSeeConnect", "0") == "1";
    st.dontShowUpdateNotices = withDefault("Upinformation", "0") == "1";
}

StartResult TOrvaneMain::decide(const std::vector<std::string>& args) {
    CommandLine line = ParseCommandLine(args);
    if (!line.replacesLogin) {
        // Auto login needs the save-password flag, a user number and a host; the stored password
        // itself is not checked.
        bool known = settings.savePassword && !settings.userNumber.empty() && !settings.serverHost.empty();
        return {known ? StartDecision::AutoLogin : StartDecision::LoginDialog, false};
    }
    settings.userNumber = line.userNumber;
    settings.password = line.password;
    // Without a host on the command line the stored host stays. settingsFirst is true only when
    // the host is still empty.
    if (line.hasHost) {
        settings.serverHost = line.serverHost;
        settings.serverAddress = services_.resolve(settings.serverHost);
    }
    settings.chatWithUser = line.chatWithUser;
    return {StartDecision::CommandLineLogin, settings.serverHost.empty()};
}

UserViewSettings TOrvaneMain::loadUserViewSettings() {
    auto& store = services_.store;
    std::string key = UserInitKey(settings.userNumber);
    UserViewSettings view;
    view.viewStyle = store.valueOrWriteDefault(key, "ViewStyle", "Tree");
    store.valueOrWriteDefault(key, "HiddenState", "0");
    view.autoLeave = store.valueOrWriteDefault(key, "AutoLeave", "1") != "0";
    view.autoBusy = store.valueOrWriteDefault(key, "AutoBusy", "1") != "0";
    // A missing, non-numeric, negative or out-of-range CustomColor gives -1, so the default colour
    // is used.
    int color = toInt(store.value(key, "CustomColor"), -1);
    view.color = color >= 0 ? static_cast<std::uint32_t>(color) : kDefaultCustomColor;
    settings.color = view.color;
    services_.view.applyUserView(view);
    return view;
}

void TOrvaneMain::exitCommand(SessionPort& session) {
    auto& loop = services_.loop;
    // Pending events are pumped only when called on the main thread.
    if (loop.isMainThread()) loop.pump();
    if (session.loggedIn()) session.userLogout();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    destroy();
    loop.quit(0);
}

void TOrvaneMain::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    services_.view.closeSecondaryWindows();
    stopTerminal();
    if (!started_) return;  // a second instance never touches the store
    auto& store = services_.store;
    store.set(kFormStoreKey, "Left", std::to_string(bounds_.left));
    store.set(kFormStoreKey, "Top", std::to_string(bounds_.top));
    store.set(kFormStoreKey, "Width", std::to_string(bounds_.width));
    store.set(kFormStoreKey, "Height", std::to_string(bounds_.height));
    instance_.reset();
}

void TOrvaneMain::installEventActions(SessionPort& session) {
    // On Yes: log out, pump so the logout is processed, then run the login menu action again. On
    // any other answer nothing changes.
    events.setAction(EVENT_CONFIG_CHANGED, [this, &session](const ClientEvent&) {
        auto answer = services_.ui.messageBox(std::string(kConfigChangedCaption), std::string(kConfigChangedQuestion),
                                              platform::Buttons::YesNo, platform::Icon::Question);
        if (answer != platform::Answer::Yes) return;
        session.userLogout();
        services_.loop.pump();
        session.loginMenuAction();
    });
}

void TOrvaneMain::deviceChanged(SessionPort& session) {
    // While logged out nothing is updated, so the watch timer is what keeps videoDevices_ current
    // then.
    if (!session.loggedIn()) return;
    videoDevices_ = services_.video.captureDevices();
    settings.videoPresent = !videoDevices_.empty();
    session.sendPresenceAgain();
}

void TOrvaneMain::startDeviceWatch(SessionPort& session, std::chrono::milliseconds interval) {
    // A repeating timer. The device lists are compared as whole vectors, so a change in order also
    // counts as a change.
    services_.loop.startTimer(interval, true, [this, &session] {
        auto now = services_.video.captureDevices();
        if (now != videoDevices_) {
            videoDevices_ = now;
            deviceChanged(session);
        }
    });
}

std::unique_ptr<TClientHandleThread> TOrvaneMain::makeReader() {
    // The reader receives the link, loop, handlers, events, clock, LastReceiveTick and the
    // transfer table in its context.
    return std::make_unique<TClientHandleThread>(
        ReaderContext{link, services_.loop, handlers, events, services_.clock, lastReceiveTick, &transfers});
}

void RunStartDecision(const StartResult& result, TOrvaneMain& main, SessionPort& session) {
    switch (result.decision) {
        case StartDecision::AnotherInstanceRunning:
        case StartDecision::StayLoggedOut:
            return;
        case StartDecision::LoginDialog:
            session.showLoginDialog();
            return;
        case StartDecision::CommandLineLogin:
            // Without a host, the settings dialog opens on its network page, then the login
            // continues as AutoLogin does: user view settings are loaded before connecting.
            if (result.settingsFirst) session.showSettingsDialog(true);
            [[fallthrough]];
        case StartDecision::AutoLogin:
            main.loadUserViewSettings();
            session.connectAndLogin();
            return;
    }
}

}  // namespace orvane
