// The start sequence and exit of the main window's logic.
#include "tests/support/startup_fixture.h"

#include "client/core/protected_password.h"
#include "protocol/cipher.h"
#include "protocol/message_key.h"
#include "tests/support/wait.h"

using namespace orvane;
using namespace orvane::testing;

// From an empty store, start writes only the \Login section with these nine defaults, in this
// order, both in memory and in im.ini. It also sets port 7785 and a 60-second reconnect interval,
// creates every program subfolder and shows the logged-out tray hint. The view sees the tray
// activated, then the video compressor started.
TEST_F(StartupFixture, FirstStartWithAnEmptyStoreWritesExactlyTheDefaults) {
    auto result = start();
    EXPECT_EQ(result.decision, StartDecision::LoginDialog);
    EXPECT_EQ(store->keys(), std::vector<std::string>{"\\Login"});
    std::vector<std::pair<std::string, std::string>> expected = {
        {"LoginState", "联机"},
        {"ProxyCategory", "0"},
        {"ProxyPort", "1080"},
        {"MsgSound", (program() / "Sound" / "Type.wav").string()},
        {"DontPlaySound", "0"},
        {"AutoConnectInterval", "60"},
        {"DontAutoConnect", "0"},
        {"DontSeeConnect", "0"},
        {"Upinformation", "0"},
    };
    // values returns ordered pairs, so the order of the writes is part of the check.
    EXPECT_EQ(store->values("\\Login"), expected);
    // The same values are on disk, and the in-memory settings follow them.
    EXPECT_EQ(platform::SettingsStore(dir / "im.ini").values("\\Login"), expected);
    EXPECT_EQ(main->settings.serverPort, 7785);
    EXPECT_EQ(main->settings.reconnectIntervalSeconds, 60);
    EXPECT_EQ(main->settings.machineId, "3C2B1A005E4D");
    EXPECT_TRUE(main->settings.audioPresent);
    EXPECT_TRUE(main->settings.videoPresent);
    for (const char* folder : kProgramSubfolders) EXPECT_TRUE(std::filesystem::is_directory(program() / folder)) << folder;
    EXPECT_EQ(ui.callsOf("trayHint").at(0).text, "Lumafon -- 未登录");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"activateTray", "startVideoCompressor"}));
}

// The protected form is upper-case hex that grows in steps of 16 digits (8 bytes). Inputs of 0, 3
// and 6 bytes (the two characters in UTF-8) give 16 digits, and the 8-byte input gives 32, so a
// full block still adds another. Reveal returns each input exactly.
TEST_F(StartupFixture, SavedPasswordSurvivesTheStore) {
    const std::string key = LoadMessageKey(program());
    struct Case {
        std::string password;
        std::size_t digits;
    } cases[] = {{"abc", 16}, {"12345678", 32}, {"口令", 16}, {"", 16}};
    for (auto& c : cases) {
        std::string stored = ProtectPassword(key, c.password);
        EXPECT_EQ(stored.size(), c.digits) << c.password;
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
        EXPECT_EQ(RevealPassword(key, stored), c.password);
    }

    // With a saved user, a password, SavePass 1 and a HostName, start chooses AutoLogin and
    // reveals both stored passwords. serverAddress holds an address rather than the stored host
    // name.
    store->set("\\Login", "UserName", "10001");
    store->set("\\Login", "Password", ProtectPassword(key, "abc"));
    store->set("\\Login", "SavePass", "1");
    store->set("\\Login", "HostName", "im.example");
    store->set("\\Login", "ProxyPassword", ProtectPassword(key, "proxy-secret"));
    auto result = start();
    EXPECT_EQ(result.decision, StartDecision::AutoLogin);
    EXPECT_EQ(main->settings.password, "abc");
    EXPECT_EQ(main->settings.proxyPassword, "proxy-secret");
    EXPECT_EQ(main->settings.serverAddress, "10.1.2.3");
}

// One row per start: the store, an optional ServerIP.txt and the command line decide.
// ServerIP.txt's first line is used with its CR LF cut, and a HostName wins over it. With a saved
// password but no host, the login dialog is shown, and a single argument is a normal start. NULL
// NULL, in either case, logs in from the command line with an empty user, with the settings shown
// first when no host is known. A NULL host clears the stored one, and the fourth argument names
// the user to chat with.
TEST_F(StartupFixture, StartDecisionFollowsStoreAndCommandLine) {
    struct Case {
        const char* name;
        bool savePass;
        const char* storedHost;    // "" = none
        const char* serverIpFile;  // nullptr = no file
        std::vector<std::string> args;
        StartDecision decision;
        bool settingsFirst;
        const char* user;
        const char* password;
        const char* host;
    } cases[] = {
        {"saved password and host", true, "im.example", nullptr, {}, StartDecision::AutoLogin, false, "10001", "abc", "im.example"},
        {"host from ServerIP.txt", true, "", "192.168.7.9\r\nignored\n", {}, StartDecision::AutoLogin, false, "10001", "abc", "192.168.7.9"},
        {"HostName overrides ServerIP.txt", true, "im.example", "192.168.7.9\n", {}, StartDecision::AutoLogin, false, "10001", "abc", "im.example"},
        {"saved password, no host", true, "", nullptr, {}, StartDecision::LoginDialog, false, "10001", "abc", ""},
        {"password not saved", false, "im.example", nullptr, {}, StartDecision::LoginDialog, false, "10001", "abc", "im.example"},
        {"one argument is the normal start", false, "im.example", nullptr, {"20002"}, StartDecision::LoginDialog, false, "10001", "abc", "im.example"},
        {"NULL NULL without a host", true, "", nullptr, {"NULL", "null"}, StartDecision::CommandLineLogin, true, "", "", ""},
        {"NULL NULL with a host", true, "im.example", nullptr, {"NULL", "NULL"}, StartDecision::CommandLineLogin, false, "", "", "im.example"},
        {"all four arguments", false, "im.example", nullptr, {"20002", "pw", "10.9.9.9", "30003"}, StartDecision::CommandLineLogin, false, "20002", "pw", "10.9.9.9"},
        {"NULL host clears it", false, "im.example", nullptr, {"20002", "pw", "NULL"}, StartDecision::CommandLineLogin, true, "20002", "pw", ""},
    };
    // TearDown and SetUp give every row a fresh store and main object; SCOPED_TRACE names the row
    // that fails.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string key = LoadMessageKey(program());
        store->set("\\Login", "UserName", "10001");
        store->set("\\Login", "Password", ProtectPassword(key, "abc"));
        store->set("\\Login", "SavePass", c.savePass ? "1" : "0");
        // An empty storedHost means no HostName key is written at all, not an empty value.
        if (*c.storedHost) store->set("\\Login", "HostName", c.storedHost);
        if (c.serverIpFile) writeFile("ServerIP.txt", c.serverIpFile);
        auto result = start(c.args);
        EXPECT_EQ(result.decision, c.decision);
        EXPECT_EQ(result.settingsFirst, c.settingsFirst);
        EXPECT_EQ(main->settings.userNumber, c.user);
        EXPECT_EQ(main->settings.password, c.password);
        EXPECT_EQ(main->settings.serverHost, c.host);
        EXPECT_EQ(main->settings.chatWithUser, c.args.size() == 4 ? "30003" : "");
    }
}

// RunStartDecision turns each decision into session calls. CommandLineLogin with settingsFirst
// opens the network settings before connecting, and StayLoggedOut makes no call. start runs first
// so that main exists.
TEST_F(StartupFixture, DecisionsRunThroughTheSession) {
    struct Case {
        StartResult result;
        std::vector<std::string> calls;
    } cases[] = {
        {{StartDecision::AutoLogin, false}, {"connectAndLogin"}},
        {{StartDecision::LoginDialog, false}, {"showLoginDialog"}},
        {{StartDecision::CommandLineLogin, true}, {"showSettingsDialog network", "connectAndLogin"}},
        {{StartDecision::CommandLineLogin, false}, {"connectAndLogin"}},
        {{StartDecision::StayLoggedOut, false}, {}},
    };
    start();
    for (auto& c : cases) {
        session.calls.clear();
        RunStartDecision(c.result, *main, session);
        EXPECT_EQ(session.calls, c.calls);
    }
}

// A Password with a non-hex digit ('G') stops the start: one error box, StayLoggedOut, and
// LoginState never written. The decision then makes no session call.
TEST_F(StartupFixture, PasswordThatIsNotHexLeavesTheClientLoggedOut) {
    store->set("\\Login", "UserName", "10001");
    store->set("\\Login", "Password", "0G1234");
    store->set("\\Login", "SavePass", "1");
    store->set("\\Login", "HostName", "im.example");
    auto result = start();
    EXPECT_EQ(result.decision, StartDecision::StayLoggedOut);
    auto boxes = ui.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error: not a Hex String");
    // The tray is still activated; the video compressor start and the rest of the settings are skipped.
    EXPECT_EQ(view.calls, std::vector<std::string>{"activateTray"});
    EXPECT_FALSE(store->get("\\Login", "LoginState").has_value());
    session.calls.clear();
    RunStartDecision(result, *main, session);
    EXPECT_TRUE(session.calls.empty());
}

// Starting as user 10001 keeps the existing AutoBusy and CustomColor values in \10001\Init and
// writes defaults for the missing ViewStyle, HiddenState and AutoLeave.
TEST_F(StartupFixture, PerUserViewSettingsWriteTheirDefaults) {
    store->set("\\10001\\Init", "AutoBusy", "0");
    store->set("\\10001\\Init", "CustomColor", "255");
    start({"10001", "pw", "im.example"});
    auto viewSettings = main->loadUserViewSettings();
    EXPECT_EQ(viewSettings.viewStyle, "Tree");
    EXPECT_TRUE(viewSettings.autoLeave);
    EXPECT_FALSE(viewSettings.autoBusy);
    EXPECT_EQ(viewSettings.color, 255u);
    EXPECT_EQ(store->value("\\10001\\Init", "ViewStyle"), "Tree");
    EXPECT_EQ(store->value("\\10001\\Init", "HiddenState"), "0");
    EXPECT_EQ(store->value("\\10001\\Init", "AutoLeave"), "1");
    EXPECT_EQ(store->value("\\10001\\Init", "AutoBusy"), "0");

    // When CustomColor is missing, the read falls back to kDefaultCustomColor without storing it.
    store->remove("\\10001\\Init", "CustomColor");
    EXPECT_EQ(main->loadUserViewSettings().color, kDefaultCustomColor);
    EXPECT_FALSE(store->get("\\10001\\Init", "CustomColor").has_value());  // never written back
}

// Each field falls back on its own. Top 40 is kept, while blank or non-numeric Left, Width and
// Height take the default placement. Default top would be (900 − 600) / 2 = 150; x is 1200 − 240 =
// 960.
TEST_F(StartupFixture, WindowBoundsComeFromTheStoreUnlessBlank) {
    store->set("\\FormStore", "Left", " ");
    store->set("\\FormStore", "Top", "40");
    store->set("\\FormStore", "Width", "");
    store->set("\\FormStore", "Height", "x");
    start();
    // Work area 1200 x 900: 240 wide, 600 high, at the right edge, centred.
    EXPECT_EQ(main->bounds(), (WindowBounds{960, 40, 240, 600}));
    // The view is placed once, with the same bounds main reports.
    ASSERT_EQ(view.placed.size(), 1u);
    EXPECT_EQ(view.placed[0], main->bounds());
}

// Start brings the library up in the order udpInit, netphoneInit, createCodecs. Exit logs the
// session out, tears the library down in reverse and writes the bounds to \FormStore on disk. A
// later destroy adds no terminal call.
TEST_F(StartupFixture, ExitStopsTheLibraryInOrderAndStoresTheBounds) {
    start();
    EXPECT_EQ(terminal.calls, (std::vector<std::string>{"udpInit", "netphoneInit", "createCodecs"}));
    terminal.calls.clear();
    main->setBounds({10, 20, 300, 515});
    session.isLoggedIn = true;
    main->exitCommand(session);
    EXPECT_EQ(session.calls, std::vector<std::string>{"userLogout"});
    EXPECT_EQ(terminal.calls, (std::vector<std::string>{"destroyCodecs", "netphoneFree", "udpDestroy 77"}));
    platform::SettingsStore reread(dir / "im.ini");
    EXPECT_EQ(reread.value("\\FormStore", "Left"), "10");
    EXPECT_EQ(reread.value("\\FormStore", "Top"), "20");
    EXPECT_EQ(reread.value("\\FormStore", "Width"), "300");
    EXPECT_EQ(reread.value("\\FormStore", "Height"), "515");
    main->destroy();  // once only
    EXPECT_EQ(terminal.calls.size(), 3u);
}

// A second main with the same instance name returns AnotherInstanceRunning and never creates its
// store file. It stops the library it had started, and the first main's view is later brought
// forward.
TEST_F(StartupFixture, SecondStartBringsTheFirstForwardWithoutTouchingItsStore) {
    // The process id keeps runs in separate processes from finding each other's instance.
    const std::string instance = "start-test-" + std::to_string(::getpid());
    ASSERT_EQ(start({}, instance).decision, StartDecision::LoginDialog);

    platform::SettingsStore secondStore(dir / "second.ini");
    RecordingView secondView;
    auto secondServices = services(secondStore, instance);
    TOrvaneMain second(MainServices{secondServices.loop, secondServices.ui, secondStore, program(), terminal, audio,
                                    video, clock, http, secondView, secondServices.resolve,
                                    secondServices.machineId, instance});
    terminal.calls.clear();
    EXPECT_EQ(second.start({}).decision, StartDecision::AnotherInstanceRunning);
    second.destroy();
    EXPECT_FALSE(std::filesystem::exists(dir / "second.ini"));
    // The library started by the second start is stopped again.
    EXPECT_EQ(terminal.calls, (std::vector<std::string>{"udpInit", "netphoneInit", "createCodecs", "destroyCodecs",
                                                        "netphoneFree", "udpDestroy 77"}));
    testsupport::waitUntil(
        [&] {
            // The first main's loop is pumped so that it can act on the second start's request.
            loop->pump();
            return view.calls.back() == "bringForward";
        },
        std::chrono::seconds(20));
    EXPECT_EQ(view.calls.back(), "bringForward");
}

// The update server is read from vedu.ini, and the local marker from update/upinformation. A
// notice is due only when the remote marker compares greater than the local one. Equal, older or
// unreachable gives no notice and empty text.
TEST_F(StartupFixture, ReleaseNoticeIsDueWhenTheRemoteMarkerIsNewer) {
    writeFile("vedu.ini", "[update]\n升级服务器=http://updates.example/lumafon/\n");
    struct Case {
        const char* local;
        std::optional<std::string> remote;
        bool newer;
    } cases[] = {
        {"2026-01", "2026-02", true},
        {"2026-02", "2026-02", false},
        {"2026-03", "2026-02", false},
        {"2026-01", std::nullopt, false},  // the server cannot be reached: silent
    };
    for (auto& c : cases) {
        writeFile("update/upinformation", c.local);
        // Clearing the pages leaves the unreachable row with no page to fetch.
        http.pages.clear();
        if (c.remote) {
            http.pages["http://updates.example/lumafon/upinformation.htm"] = *c.remote;
            http.pages["http://updates.example/lumafon/upinformationtxt.htm"] = "新版本";
        }
        auto check = CheckRelease(program(), http);
        EXPECT_EQ(check.newer, c.newer) << c.local;
        EXPECT_EQ(check.noticeText, c.newer ? "新版本" : "") << c.local;
    }
    EXPECT_EQ(UpdateUrl("http://", "upinformation.htm"), "http:/upinformation.htm");
    EXPECT_EQ(UpdateServerAddress(dir), "http://");
}

// Each CONFIG_CHANGED post, once the loop is pumped, shows one message box. Yes logs out and then
// runs the login menu action; No makes no session call.
TEST_F(StartupFixture, ConfigurationChangedAsksAndLogsInAgainOnYes) {
    start();
    main->installEventActions(session);
    for (auto answer : {platform::Answer::No, platform::Answer::Yes}) {
        session.calls.clear();
        ui.clear();
        ui.scriptAnswer(answer);
        main->events.post(EVENT_CONFIG_CHANGED, EventDataPtr());
        loop->pump();
        auto boxes = ui.callsOf("messageBox");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Orvane");
        EXPECT_EQ(boxes[0].text, "系统配置改变,您需要重新登录.");
        if (answer == platform::Answer::Yes)
            EXPECT_EQ(session.calls, (std::vector<std::string>{"userLogout", "loginMenuAction"}));
        else
            EXPECT_TRUE(session.calls.empty());
    }
}

// With no video device, a device change while logged out changes nothing. Logged in, it clears
// videoPresent and sends presence again.
TEST_F(StartupFixture, DeviceChangeUpdatesVideoAndPresenceWhileLoggedIn) {
    start();
    video.set({});
    main->deviceChanged(session);  // logged out: nothing
    EXPECT_TRUE(main->settings.videoPresent);
    EXPECT_TRUE(session.calls.empty());
    session.isLoggedIn = true;
    main->deviceChanged(session);
    EXPECT_FALSE(main->settings.videoPresent);
    EXPECT_EQ(session.calls, std::vector<std::string>{"sendPresenceAgain"});
}
