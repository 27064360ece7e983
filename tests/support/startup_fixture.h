#pragma once
// A client's start-up surroundings in a temporary folder: program folder, settings store, a
// recording Ui, fixed device probes, a scripted HTTP fetcher, a recording terminal port and view.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/orvane_main.h"
#include "platform/recording_ui.h"
#include "tests/support/files.h"

namespace orvane::testing {

// Pages are looked up by exact URL. Every request is recorded in asked, including requests with no
// page, and those return nullopt.
class ScriptedHttp : public HttpFetcher {
public:
    std::map<std::string, std::string> pages;
    std::vector<std::string> asked;
    std::optional<std::string> get(const std::string& url) override {
        asked.push_back(url);
        auto it = pages.find(url);
        if (it == pages.end()) return std::nullopt;
        return it->second;
    }
};

class RecordingTerminal : public TerminalPort {
public:
    std::vector<std::string> calls;
    // The handle is always 77, so a test can expect the matching "udpDestroy 77".
    Handle udpInit() override {
        calls.push_back("udpInit");
        return 77;
    }
    void udpDestroy(Handle h) override { calls.push_back("udpDestroy " + std::to_string(h)); }
    void netphoneInit() override { calls.push_back("netphoneInit"); }
    void netphoneFree() override { calls.push_back("netphoneFree"); }
    void createCodecs() override { calls.push_back("createCodecs"); }
    void destroyCodecs() override { calls.push_back("destroyCodecs"); }
};

class RecordingView : public MainWindowView {
public:
    std::vector<std::string> calls;
    std::vector<WindowBounds> placed;
    // The default work area is 1200 by 900 at the origin; a test may replace it before calling
    // start.
    WorkArea area{0, 0, 1200, 900};
    WorkArea workArea() const override { return area; }
    void placeWindow(const WindowBounds& b) override { placed.push_back(b); }
    void bringForward() override { calls.push_back("bringForward"); }
    void activateTray() override { calls.push_back("activateTray"); }
    void applyUserView(const UserViewSettings& v) override { calls.push_back("applyUserView " + v.viewStyle); }
    void showReleaseNotice(const std::string& text) override { calls.push_back("releaseNotice " + text); }
    void startVideoCompressor() override { calls.push_back("startVideoCompressor"); }
};

class FakeSession : public SessionPort {
public:
    // A test sets this directly. Only userLogout clears it; no other call changes it.
    bool isLoggedIn = false;
    std::vector<std::string> calls;
    bool loggedIn() const override { return isLoggedIn; }
    void connectAndLogin() override { calls.push_back("connectAndLogin"); }
    void showLoginDialog() override { calls.push_back("showLoginDialog"); }
    void showSettingsDialog(bool networkPage) override {
        // The network page is recorded as a separate string, so tests can tell the two ways of
        // opening the dialog apart.
        calls.push_back(networkPage ? "showSettingsDialog network" : "showSettingsDialog");
    }
    void userLogout() override {
        calls.push_back("userLogout");
        isLoggedIn = false;
    }
    void loginMenuAction() override { calls.push_back("loginMenuAction"); }
    void sendPresenceAgain() override { calls.push_back("sendPresenceAgain"); }
};

class StartupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // im.ini sits at the root of the temporary folder, beside the program folder and not
        // inside it.
        std::filesystem::create_directories(dir / "program");
        store = std::make_unique<platform::SettingsStore>(dir / "im.ini");
    }
    // Tests that run several cases call TearDown and SetUp between them: each starts empty.
    void TearDown() override {
        // main is released first, while everything it was given still exists; after that
        // remove_all deletes the whole folder, and SetUp's create_directories rebuilds it.
        main.reset();
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path program() const { return dir / "program"; }

    void writeFile(const std::string& name, const std::string& text) {
        // Parent folders are created for nested names such as "lang/text.ini". Binary mode writes
        // the text byte for byte, with no newline translation.
        std::filesystem::create_directories((program() / name).parent_path());
        std::ofstream(program() / name, std::ios::binary) << text;
    }

    MainServices services(platform::SettingsStore& s, const std::string& instance = {}) {
        // The aggregate is filled in declaration order; the three trailing members stay empty, and
        // resolve, machineId and instanceName are set afterwards.
        MainServices m{*loop, ui, s, program(), terminal, audio, video, clock, http, view, {}, {}, {}};
        m.resolve = [](const std::string& host) -> std::string {
            if (host.empty() || host == "nowhere.invalid") return {};
            return host.find_first_not_of("0123456789.") == std::string::npos ? host : "10.1.2.3";
        };
        m.machineId = [] { return std::string("3C2B1A005E4D"); };
        m.instanceName = instance;
        return m;
    }

    StartResult start(const std::vector<std::string>& args = {}, const std::string& instance = {}) {
        // Each call builds a new main object, and the assignment destroys any earlier one. It
        // dereferences store, so SetUp must have run first.
        main = std::make_unique<TOrvaneMain>(services(*store, instance));
        return main->start(args);
    }

    testsupport::TempDir scratch_{"orvane-start"};
    // This member can use scratch_ because scratch_ is declared above it and is therefore
    // constructed first.
    const std::filesystem::path dir = scratch_.path();
    std::unique_ptr<platform::MainLoop> loop = platform::makeThreadMainLoop();
    platform::RecordingUi ui;
    std::unique_ptr<platform::SettingsStore> store;
    RecordingTerminal terminal;
    platform::FixedAudioProbe audio{1};
    platform::FixedVideoProbe video{{"/dev/video0"}};
    platform::ManualClock clock;
    ScriptedHttp http;
    RecordingView view;
    FakeSession session;
    std::unique_ptr<TOrvaneMain> main;
};

}  // namespace orvane::testing
