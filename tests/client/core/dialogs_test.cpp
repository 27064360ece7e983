/*
 * Tests the settings dialog and the login dialog through their service structs, wiring in a
 * recording UI, a temporary folder, a settings store file and stub callbacks so every message box,
 * store write and session call can be checked. The settings tests cover the order of field checks,
 * what ok writes to memory and to the store, proxy defaults, logging out after a server change,
 * the autostart entry and skin selection. The login tests cover what creation does, the checks
 * before ok, the password length limit, the hand-off file and the sign-up address.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "client/core/login_dialog.h"
#include "client/core/protected_password.h"
#include "client/core/session_port.h"
#include "client/core/settings_dialog.h"
#include "platform/recording_ui.h"
#include "platform/settings_store.h"
#include "tests/support/files.h"

using namespace orvane;
using testsupport::TempDir;

namespace {

// Only connect and logout are recorded. Logout also clears the logged-in flag, so a later check
// sees the user as logged out.
struct FakeSession : SessionPort {
    bool in = false;
    std::vector<std::string> calls;
    bool loggedIn() const override { return in; }
    void connectAndLogin() override { calls.push_back("connect"); }
    void showLoginDialog() override {}
    void showSettingsDialog(bool) override {}
    void userLogout() override {
        calls.push_back("logout");
        in = false;
    }
    void loginMenuAction() override {}
    void sendPresenceAgain() override {}
};

class SettingsDialogTest : public ::testing::Test {
protected:
    // The store file lives in the temporary folder. The starting settings give the dialog a host,
    // port 7785 and a 60 second reconnect interval to load.
    SettingsDialogTest() : store(dir.path() / "im.ini") {
        settings.serverHost = "im.example";
        settings.serverPort = 7785;
        settings.reconnectIntervalSeconds = 60;
    }
    TSystemSetForm form() {
        SettingsDialogServices s{settings, store, ui, "key", dir.path(), dir.path() / "autostart" / "orvane.desktop",
                                 "/opt/lumafon/orvane", {"tel.example", "uni.example"},
                                 [](const std::string& h) { return h == "bad.example" ? std::string() : "10.1.2.3"; },
                                 [this](const std::filesystem::path& p) { loadedSkins.push_back(p); }, &session,
                                 dataFolder};
        TSystemSetForm f(std::move(s));
        f.open();
        return f;
    }
    TempDir dir;
    std::filesystem::path dataFolder;  // empty: the program folder (portable)
    ClientSettings settings;
    platform::SettingsStore store;
    platform::RecordingUi ui;
    FakeSession session;
    std::vector<std::filesystem::path> loadedSkins;
};

}  // namespace

TEST_F(SettingsDialogTest, ChecksRunInOrderWithTheirMessages) {
    // Each row fails one check further along than the row before, which pins the order of the
    // checks: server host, port format, port range, proxy host, proxy port format and range, then
    // the reconnect interval.
    struct Case {
        const char* host;
        const char* port;
        int proxyKind;
        const char* proxyHost;
        const char* proxyPort;
        bool dontAutoConnect;
        const char* interval;
        const char* message;  // empty: accepted
    } cases[] = {
        {"  ", "abc", 1, "", "x", false, "x", "请输入服务器地址！"},
        {"h", "abc", 1, "", "x", false, "x", "端口号必须为数字！"},
        {"h", "0", 1, "", "x", false, "x", "端口号必须为大于0且小于32768的数字！"},
        {"h", "32768", 0, "", "", false, "60", "端口号必须为大于0且小于32768的数字！"},
        {"h", "32767", 1, " ", "x", false, "x", "请输入代理服务器地址！"},
        {"h", "7785", 3, "p", "x", false, "x", "代理服务器端口号必须为数字！"},
        {"h", "7785", 4, "p", "40000", false, "x", "代理服务器端口号必须为大于0且小于32768的数字！"},
        {"h", "7785", 0, "", "junk", false, "x", "自动连接时间必须为数字！"},
        {"h", "7785", 0, "", "junk", false, "0", "自动连接时间必须为大于0的数字！"},
        {"h", "7785", 0, "", "junk", true, "", ""},  // no reconnecting: interval not checked
        {"h", "32767", 2, "p", "1080", false, "30", ""},
    };
    // A fresh form per case keeps fields from earlier cases out, and clearing the UI lets the test
    // expect exactly one message box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ui.clear();
        auto f = form();
        f.fields.hostName = c.host;
        f.fields.serverPort = c.port;
        f.fields.proxyKind = c.proxyKind;
        f.fields.proxyAddress = c.proxyHost;
        f.fields.proxyPort = c.proxyPort;
        f.fields.dontAutoConnect = c.dontAutoConnect;
        f.fields.autoConnectInterval = c.interval;
        auto result = f.ok();
        auto boxes = ui.callsOf("messageBox");
        if (*c.message) {
            EXPECT_EQ(result, TSystemSetForm::OkResult::Refused);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "提示");
            EXPECT_EQ(boxes[0].text, c.message);
        } else {
            EXPECT_EQ(result, TSystemSetForm::OkResult::Stored);
            EXPECT_TRUE(boxes.empty());
        }
    }
}

TEST_F(SettingsDialogTest, OkStoresIntoMemoryAndTheStore) {
    auto f = form();
    f.fields.hostName = "  new.example ";
    f.setProxyKind(3);
    EXPECT_EQ(f.fields.proxyPort, "1080");
    f.fields.proxyAddress = " proxy.example ";
    f.fields.proxyUsername = " ann ";
    f.fields.proxyPassword = "pw";
    f.fields.dontAutoConnect = true;
    f.fields.autoConnectInterval = "";  // kept as it was
    f.fields.dontSeeConnect = true;
    ASSERT_EQ(f.ok(), TSystemSetForm::OkResult::Stored);
    EXPECT_EQ(settings.serverHost, "new.example");
    EXPECT_EQ(settings.serverAddress, "10.1.2.3");
    EXPECT_EQ(settings.proxyKind, ProxyKind::Socks5);
    EXPECT_EQ(settings.proxyHost, "proxy.example");
    EXPECT_EQ(settings.proxyUser, "ann");
    EXPECT_EQ(settings.reconnectIntervalSeconds, 60);
    EXPECT_TRUE(settings.dontShowOnlineNotices);
    EXPECT_EQ(store.value("\\Login", "HostName"), "new.example");
    EXPECT_EQ(store.value("\\Login", "ServerPort"), "7785");
    EXPECT_EQ(store.value("\\Login", "ProxyCategory"), "3");
    EXPECT_EQ(store.value("\\Login", "ProxyPort"), "1080");
    EXPECT_EQ(store.value("\\Login", "AutoConnectInterval"), "60");
    EXPECT_EQ(store.value("\\Login", "DontAutoConnect"), "1");
    EXPECT_EQ(store.value("\\Login", "DontSeeConnect"), "1");
    // The proxy password is never stored in the clear.
    EXPECT_NE(store.value("\\Login", "ProxyPassword"), "pw");
    // RevealPassword, given the same key the form received, turns the stored value back into the
    // typed password.
    EXPECT_EQ(RevealPassword("key", store.value("\\Login", "ProxyPassword")), "pw");
}

// Kinds 1 and 3 set the port default to 1080 and kind 4 sets it to 808. Kind 0 disables the proxy
// group.
TEST_F(SettingsDialogTest, ProxyKindSetsPortDefaultsAndEnabling) {
    auto f = form();
    EXPECT_FALSE(f.fields.proxyGroupEnabled);
    f.setProxyKind(4);
    EXPECT_EQ(f.fields.proxyPort, "808");
    EXPECT_TRUE(f.fields.proxyGroupEnabled);
    f.setProxyKind(1);
    EXPECT_EQ(f.fields.proxyPort, "1080");
    f.setProxyKind(0);
    EXPECT_FALSE(f.fields.proxyGroupEnabled);
    // With no proxy chosen the stored proxy port stays as it was.
    settings.proxyPort = 3128;
    f.fields.proxyPort = "9999";
    f.ok();
    EXPECT_EQ(settings.proxyPort, 3128);
    f.fields.dontPlaySound = true;
    // checkBoxClicked recomputes enabling from the fields, so ticking no-sound greys out the sound
    // controls.
    f.checkBoxClicked();
    EXPECT_FALSE(f.fields.soundControlsEnabled);
    // Index 1 picks the second of the preset hosts given to the services.
    f.choosePresetHost(1);
    EXPECT_EQ(f.fields.hostName, "uni.example");
}

// Only server fields matter here. A new message sound leaves the session alone, while a host or
// port change logs out and, when the scripted answer is Yes, connects again.
TEST_F(SettingsDialogTest, AServerChangeWhileLoggedInLogsOutAndOffersToLogInAgain) {
    session.in = true;
    auto f = form();
    f.fields.msgSound = "/x/other.wav";
    f.ok();
    EXPECT_TRUE(session.calls.empty());  // the sound alone changes nothing of the session

    ui.scriptAnswer(platform::Answer::Yes);
    f.fields.hostName = "other.example";
    f.ok();
    EXPECT_EQ(session.calls, (std::vector<std::string>{"logout", "connect"}));
    auto boxes = ui.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "服务器信息已改动，当前登录已注销，是否使用当前的帐号自动重新登录？");

    // The flag is set back because the stub logout cleared it. With No scripted, only the logout
    // happens.
    session.in = true;
    session.calls.clear();
    ui.scriptAnswer(platform::Answer::No);
    f.fields.serverPort = "7786";
    f.ok();
    EXPECT_EQ(session.calls, std::vector<std::string>{"logout"});
}

// The autostart entry is a file at the path given to the services, and its Exec line quotes the
// program path. AutostartEnabled matches that path exactly, so another program location reads as
// off, and unticking deletes the file.
TEST_F(SettingsDialogTest, StartWithTheSystemIsAnAutostartEntry) {
    auto entry = dir.path() / "autostart" / "orvane.desktop";
    auto f = form();
    EXPECT_FALSE(f.fields.autoRun);
    f.fields.autoRun = true;
    f.ok();
    EXPECT_NE(testsupport::readFile(entry).find("Exec=\"/opt/lumafon/orvane\""), std::string::npos);
    // A new form reads the tick back from the entry on disk.
    EXPECT_TRUE(form().fields.autoRun);
    EXPECT_FALSE(AutostartEnabled(entry, "/elsewhere/orvane"));
    // Paths with quotes and dollars are escaped, not interpreted.
    SetAutostart(entry, "/tmp/a \"b\" $HOME", true);
    EXPECT_TRUE(AutostartEnabled(entry, "/tmp/a \"b\" $HOME"));
    EXPECT_NE(testsupport::readFile(entry).find("Exec=\"/tmp/a \\\"b\\\" \\$HOME\""), std::string::npos);
    auto g = form();
    g.fields.autoRun = false;
    g.ok();
    EXPECT_FALSE(std::filesystem::exists(entry));
}

// Every folder under MySkins is listed, sorted by name, even one without a skin file. The current
// choice comes from skin.ini in the program folder, because dataFolder is empty.
TEST_F(SettingsDialogTest, SkinsComeFromMySkins) {
    for (const char* skin : {"orange", "bule", "gray"}) {
        std::filesystem::create_directories(dir.path() / "MySkins" / skin);
        testsupport::writeFile(dir.path() / "MySkins" / skin / "skin.ini", "[skin]\n");
    }
    std::filesystem::create_directories(dir.path() / "MySkins" / "empty");
    testsupport::writeFile(dir.path() / "skin.ini", "gray\n");
    auto f = form();
    EXPECT_EQ(f.fields.skins, (std::vector<std::string>{"bule", "empty", "gray", "orange"}));
    EXPECT_EQ(f.fields.skin, "gray");
    f.chooseSkin("orange");
    // Choosing a valid skin writes its name and hands that skin's file path to the loader callback
    // once.
    EXPECT_EQ(ChosenSkin(dir.path()), "orange");
    ASSERT_EQ(loadedSkins.size(), 1u);
    EXPECT_EQ(loadedSkins[0], dir.path() / "MySkins" / "orange" / "skin.ini");
    // A skin without its file, or a name that is not a folder of MySkins, changes nothing.
    f.chooseSkin("empty");
    f.chooseSkin("../orange");
    EXPECT_EQ(ChosenSkin(dir.path()), "orange");
    EXPECT_EQ(loadedSkins.size(), 1u);
}

// With a data folder set, the choice is read from and written to that folder, while skins are
// still listed from MySkins in the program folder.
TEST_F(SettingsDialogTest, AnInstalledClientKeepsTheSkinChoiceInItsOwnFolder) {
    dataFolder = dir.path() / "user";
    std::filesystem::create_directories(dataFolder);
    std::filesystem::create_directories(dir.path() / "MySkins" / "orange");
    testsupport::writeFile(dir.path() / "MySkins" / "orange" / "skin.ini", "[skin]\n");
    testsupport::writeFile(dataFolder / "skin.ini", "orange\n");
    auto f = form();
    EXPECT_EQ(f.fields.skin, "orange");  // read from the per-user folder
    std::filesystem::create_directories(dir.path() / "MySkins" / "gray");
    testsupport::writeFile(dir.path() / "MySkins" / "gray" / "skin.ini", "[skin]\n");
    f.chooseSkin("gray");
    EXPECT_EQ(ChosenSkin(dataFolder), "gray");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "skin.ini")) << "the program folder was written";
}

namespace {

class LoginDialogTest : public ::testing::Test {
protected:
    LoginDialogTest() { settings.serverHost = "im.example"; }
    // Each makeForm call runs either the store callback or the settings callback during creation.
    // The callbacks return whatever values the test set beforehand, and they also record each
    // call.
    TLoginForm makeForm() {
        LoginDialogServices s{settings, ui, dir.path(), dir.path() / "orvane-lnp.tmp", dir.path() / "orvane-login.tmp",
                              [this] {
                                  ++stores;
                                  return storeResult;
                              },
                              [this](bool networkPage) {
                                  settingsShown.push_back(networkPage);
                                  return settingsResult;
                              },
                              nullptr};
        return TLoginForm(std::move(s));
    }
    TempDir dir;
    ClientSettings settings;
    platform::RecordingUi ui;
    int stores = 0;
    bool storeResult = true;
    bool settingsResult = false;
    std::vector<bool> settingsShown;
};

}  // namespace

// When the store callback succeeds, creation calls it once and removes the login temp file. When
// it fails, the settings dialog is shown on its network page (true).
TEST_F(LoginDialogTest, CreationStoresTheNetworkSettingsOrAsksForAServer) {
    testsupport::writeFile(dir.path() / "orvane-login.tmp", "x");
    makeForm();
    EXPECT_EQ(stores, 1);
    EXPECT_TRUE(settingsShown.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "orvane-login.tmp"));
    storeResult = false;
    makeForm();
    EXPECT_EQ(settingsShown, std::vector<bool>{true});
}

TEST_F(LoginDialogTest, OkNeedsUserAndPasswordAndAServer) {
    auto form = makeForm();
    // A blank password counts as missing, so ok leaves the form open and shows a prompt box.
    form.show("1000", false);
    form.password = "  ";
    form.pressOk();
    EXPECT_EQ(form.result(), TLoginForm::Result::Open);
    ASSERT_EQ(ui.callsOf("messageBox").size(), 1u);
    EXPECT_EQ(ui.callsOf("messageBox")[0].text, "请输入用户名和口令！");
    EXPECT_EQ(ui.callsOf("messageBox")[0].caption, "提示");

    // With no server host, ok opens the settings dialog on its general page (false) rather than a
    // box. The form closes with Ok only when that dialog returns true.
    settings.serverHost.clear();
    form.password = "pw";
    form.pressOk();  // the settings dialog is cancelled: the login dialog shows again
    EXPECT_EQ(form.result(), TLoginForm::Result::Open);
    EXPECT_TRUE(form.visible);
    EXPECT_EQ(settingsShown, std::vector<bool>{false});
    settingsResult = true;
    form.pressOk();
    EXPECT_EQ(form.result(), TLoginForm::Result::Ok);
    EXPECT_FALSE(form.visible);
}

TEST_F(LoginDialogTest, PasswordTakesTwentyCharacters) {
    auto form = makeForm();
    // The limit counts characters, not bytes. The multibyte 20th character is accepted, while the
    // 21st is refused with a warning box and left out of the password.
    for (int i = 0; i < 19; ++i) EXPECT_TRUE(form.typePasswordCharacter("a"));
    EXPECT_TRUE(form.typePasswordCharacter("密"));  // the 20th, a Chinese character, is one character
    EXPECT_TRUE(ui.callsOf("messageBox").empty());
    EXPECT_FALSE(form.typePasswordCharacter("b"));
    EXPECT_EQ(form.password, std::string(19, 'a') + "密");
    auto boxes = ui.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "警告");
    EXPECT_EQ(boxes[0].text, "您所输入的密码过长，密码应在20字符以内，请检查您的输入！");
}

// Each case writes the hand-off file, shows the form and runs afterShown, which reads the file and
// deletes it whatever it holds. The user name is trimmed, and lines may end in LF or CRLF. Ok is
// pressed only when a password line is present, and one-line files or a blank first line take
// nothing.
TEST_F(LoginDialogTest, HandOffFileIsReadOnceAndDeleted) {
    struct Case {
        const char* content;
        const char* user;      // empty: nothing taken
        const char* password;  // empty: not pressed
    } cases[] = {
        {" 1000 \nsecret\n", "1000", "secret"},
        {"1000\r\nsecret\r\n", "1000", "secret"},
        {"1000\n\n", "1000", ""},
        {"1000", "", ""},           // one line only
        {"  \nsecret\n", "", ""},   // blank first line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        auto file = dir.path() / "orvane-lnp.tmp";
        testsupport::writeFile(file, c.content);
        auto form = makeForm();
        form.show("", false);
        form.afterShown();
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(form.userName, c.user);
        EXPECT_EQ(form.password, c.password);
        EXPECT_EQ(form.result(), *c.password ? TLoginForm::Result::Ok : TLoginForm::Result::Open);
    }
    // A link planted in place of the file is removed without being followed.
    auto target = dir.path() / "elsewhere";
    testsupport::writeFile(target, "1000\nsecret\n");
    std::filesystem::create_symlink(target, dir.path() / "orvane-lnp.tmp");
    // False here means no login was taken from the link.
    EXPECT_FALSE(TakeLoginHandOff(dir.path() / "orvane-lnp.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "orvane-lnp.tmp"));
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(LoginDialogTest, SignUpOpensTheRegistrationAddress) {
    // The sign-up address is read from reigster.ini in the folder given to the services and passed
    // unchanged to the UI's open call.
    testsupport::writeFile(dir.path() / "reigster.ini", "[reigster]\n注册服务器=http://signup.example/\n");
    makeForm().signUp();
    ASSERT_EQ(ui.callsOf("open").size(), 1u);
    EXPECT_EQ(ui.callsOf("open")[0].text, "http://signup.example/");
}
