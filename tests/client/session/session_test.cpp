/*
 * Drives a Session end to end against a scripted TCP server: the fixture builds the main object
 * and the Session on a background main loop, and the server answers challenges and logins
 * according to the fixture's `answer` setting. The session does not drive its own timers
 * (driveTimers is false). Tests move the manual clock and poll the timers through advance(), and
 * the session's sleep option advances the same clock, so waits of many seconds cost only
 * milliseconds. Session state is mostly read through get() and eventually(), which run on the loop
 * thread. The checks cover the login request's byte layout, refusals and timeouts, reconnect
 * timing, keep-alive supervision, presence changes and contact hooks.
 */
#include "client/session/session.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/core/orvane_main.h"
#include "platform/device_probe.h"
#include "platform/gbk.h"
#include "platform/recording_ui.h"
#include "platform/settings_store.h"
#include "protocol/cipher.h"
#include "protocol/command_catalogue.h"
#include "protocol/login_records.h"
#include "tests/client/core/scripted_server.h"
#include "tests/support/ports.h"
#include "tests/support/wait.h"
#include "tests/support/files.h"

using namespace orvane;
using namespace std::chrono_literals;
using sessiontest::ScriptedServer;
using Payload = ScriptedServer::Payload;

namespace {

// Every fetch fails with nullopt.
struct NullHttp : HttpFetcher {
    std::optional<std::string> get(const std::string&) override { return std::nullopt; }
};

// The counters are atomic because the loop thread updates them while the test thread reads them.
struct TestView : SessionView {
    std::atomic<int> loginOks{0}, loggedOuts{0}, refusals{0}, connects{0};
    std::string lastRefusal;
    // Fills in the same user and password as the fixture settings and confirms at once, so
    // showLoginDialog logs in without waiting.
    void runLoginDialog(TLoginForm& form) override {
        form.userName = "1000";
        form.password = "secret";
        form.pressOk();
    }
    // Returns false, so the settings dialog reports that it was not confirmed.
    bool runSettingsDialog(TSystemSetForm&, bool) override { return false; }
    void connected() override { ++connects; }
    void loginOk(const UserRecord&) override { ++loginOks; }
    void loginRefused(const std::string& reason) override {
        lastRefusal = reason;
        ++refusals;
    }
    void loggedOut() override { ++loggedOuts; }
};

// Texts travel as GBK, so the literal strings are converted before they are encoded or compared
// with received bytes.
std::string gbk(const std::string& utf8) { return platform::gbk::fromUtf8(utf8); }

// One group-list record at `position` of `count` entries.
Payload groupEntry(GroupChange change, int position, int count, char kind, int id, const std::string& name) {
    GroupListEntry e;
    e.change = change;
    e.position = position;
    e.count = count;
    e.record.kind = kind;
    e.record.groupId = id;
    e.record.name = gbk(name);
    return EncodePayload(CMD_GROUP_LIST, e);
}

// `code` lets the same record be sent either as a list entry or as a CMD_STATE presence change
// (see the disconnect test).
Payload userEntry(std::uint8_t code, UserChange change, int position, int count, int id, const std::string& number,
                  const std::string& nickname, const std::string& presence, const std::string& group = "我的好友") {
    UserListEntry e;
    e.change = change;
    e.position = position;
    e.count = count;
    e.record.userId = id;
    e.record.userNumber = number;
    e.record.nickname = gbk(nickname);
    e.record.presence = gbk(presence);
    e.record.groupName = gbk(group);
    e.record.member = '0';
    return EncodePayload(code, e);
}

Payload challengePayload(const std::string& challenge) { return EncodePayload(CMD_LOGIN_CHALLENGE, LoginChallenge{challenge}); }

// How the scripted server answers a login.
enum class Answer { Accept, Refuse, Silent, StallLists };

class SessionTest : public ::testing::Test {
protected:
    // The server's handler forwards each received payload to serve(), so the `answer` setting
    // steers it for the whole test.
    SessionTest()
        : store(dir.path() / "im.ini"),
          server([this](const Payload& p, const std::function<void(const Payload&)>& reply) { serve(p, reply); }) {
        main = std::make_unique<TOrvaneMain>(
            MainServices{loop(), ui, store, dir.path(), terminal, audio, video, clock, http, mainView, ResolveIPv4,
                         nullptr, ""});
        auto& s = main->settings;
        s.userNumber = "1000";
        s.password = "secret";
        s.loginState = "联机";
        s.serverHost = "127.0.0.1";
        s.serverAddress = "127.0.0.1";
        s.serverPort = server.port();
        s.machineId = "A1B2C3D4E5F6";
        s.audioPresent = true;
        s.videoPresent = false;
        // 60 seconds gives the reconnect timer interval of 60000 ms that the tests check.
        s.reconnectIntervalSeconds = 60;
        SessionOptions options;
        options.driveTimers = false;
        options.autostartEntry = dir.path() / "autostart" / "orvane.desktop";
        // Advances the manual clock by the requested time and yields 1 ms of real time, so
        // blocking waits inside the session move the clock without real delay.
        options.sleep = [this](std::chrono::milliseconds ms) {
            clock.advance(static_cast<std::uint32_t>(ms.count()));
            std::this_thread::sleep_for(1ms);
        };
        // The Session is created on the loop thread, like every other use of it.
        loop().invoke([&] { session = std::make_unique<Session>(*main, view, std::move(options)); });
    }
    ~SessionTest() override {
        // A logout still processing pending work would run the teardown below inside its own pump and
        // lose its session under it; let every logout that started finish first.
        testsupport::waitUntil(
            [&] { return view.loggedOuts.load() == get<int>([&] { return session->logoutCount(); }); }, 20s);
        // The logout and the reset also run on the loop thread, after the wait above.
        loop().invoke([&] {
            session->userLogout();
            session.reset();
        });
    }

    platform::MainLoop& loop() { return background.loop(); }
    void run(const std::function<void()>& fn) { loop().invoke(fn); }
    template <class T>
    T get(const std::function<T()>& fn) {
        T value{};
        loop().invoke([&] { value = fn(); });
        return value;
    }
    // Polls the condition on the loop thread for up to 20 real seconds.
    bool eventually(const std::function<bool()>& condition) {
        return testsupport::waitUntil([&] { return get<bool>(condition); }, 20s);
    }
    void login() {
        run([&] { session->connectAndLogin(); });
        ASSERT_TRUE(eventually([&] { return session->loggedIn(); }));
    }
    // Moves the clock and then polls the timers once, so a timer fires exactly when its interval
    // is reached, as 14999 followed by 1 shows.
    void advance(std::uint32_t ms) {
        clock.advance(ms);
        run([&] { session->pollTimers(); });
    }

    void serve(const Payload& p, const std::function<void(const Payload&)>& reply) {
        // The challenge is answered unless Silent is set; with Refuse the login gets result 0 with
        // the GBK refusal text.
        if (p[0] == CMD_LOGIN_CHALLENGE && answer != Answer::Silent) reply(challengePayload(challenge));
        if (p[0] != CMD_LOGIN) return;
        if (answer == Answer::Refuse) {
            reply(EncodePayload(CMD_LOGIN_RESULT, LoginResult{0, gbk(refusal)}));
            return;
        }
        // One group, then three users: Ann (7) and Ben (9) in the named group, and the own user
        // (5, number 1000) in the default group. StallLists stops after the group.
        reply(groupEntry(GroupChange::Initial, 0, 1, '0', 0, "同学"));
        if (answer == Answer::StallLists) return;
        reply(userEntry(CMD_USER_LIST, UserChange::Initial, 0, 3, 7, "1001", "Ann", "离开", "同学"));
        reply(userEntry(CMD_USER_LIST, UserChange::Initial, 1, 3, 5, "1000", "小明", "联机"));
        reply(userEntry(CMD_USER_LIST, UserChange::Initial, 2, 3, 9, "1002", "Ben", "断开", "同学"));
    }

    testsupport::TempDir dir;
    platform::BackgroundMainLoop background;
    platform::SettingsStore store;
    platform::RecordingUi ui;
    platform::ManualClock clock;
    NullTerminalPort terminal;
    platform::FixedAudioProbe audio{1};
    platform::FixedVideoProbe video;
    NullHttp http;
    MainWindowView mainView;
    TestView view;
    // Atomic because the server's thread reads it in serve().
    std::atomic<Answer> answer{Answer::Accept};
    std::string challenge = "K7x!challenge";
    std::string refusal = "密码错误";
    ScriptedServer server;
    std::unique_ptr<TOrvaneMain> main;
    std::unique_ptr<Session> session;
};

// Reads a length-prefixed string: the byte at the offset is the length and the text follows it.
// Offsets count from after the command byte, so textAt(p, 0) reads length p[1] and text from p[2].
std::string textAt(const Payload& p, std::size_t dataOffset) {
    std::size_t at = 1 + dataOffset;
    return std::string(p.begin() + static_cast<long>(at) + 1, p.begin() + static_cast<long>(at) + 1 + p[at]);
}

std::uint32_t u32At(const Payload& p, std::size_t dataOffset) {
    std::size_t at = 1 + dataOffset;
    // Little-endian. The top byte is cast first, so shifting it by 24 cannot overflow a signed
    // int.
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

}  // namespace

TEST_F(SessionTest, LoginRequestIsBuiltByteForByteAndTheListsCompleteTheLogin) {
    login();
    auto logins = server.receivedOf(CMD_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    const Payload& p = logins[0];
    // 172 bytes. The challenge request is the bare one-byte command.
    ASSERT_EQ(p.size(), 172u);
    EXPECT_EQ(server.receivedOf(CMD_LOGIN_CHALLENGE).at(0).size(), 1u);
    EXPECT_EQ(textAt(p, 0), "1000");
    // The digest field holds a raw 16-byte MD5 of the password joined with the challenge.
    EXPECT_EQ(p[1 + 21], 16);
    EXPECT_EQ(textAt(p, 21), Md5Raw("secret" + challenge));
    EXPECT_EQ(textAt(p, 42), gbk("联机"));
    EXPECT_EQ(textAt(p, 63), "127.0.0.1");
    // The port the client connected from, as the server saw it.
    EXPECT_EQ(u32At(p, 79), static_cast<std::uint32_t>(server.peerPort()));
    EXPECT_EQ(textAt(p, 83), "A1B2C3D4E5F6");
    // Audio present '1', video absent '0', matching audioPresent and videoPresent.
    EXPECT_EQ(p[1 + 114], '1');
    EXPECT_EQ(p[1 + 115], '0');
    EXPECT_EQ(u32At(p, 116), 40000u);
    // The enciphered hex of the address, cut to 50 characters.
    EXPECT_EQ(textAt(p, 120), EncipherToHex(main->messageKey(), "127.0.0.1").substr(0, 50));

    EXPECT_EQ(view.loginOks.load(), 1);
    auto balloons = ui.callsOf("balloon");
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back().caption, "登录成功");
    EXPECT_EQ(balloons.back().text, "您好：小明\r您已登录至 Lumafon 服务器！");
    SessionMenuState menu = get<SessionMenuState>([&] { return session->menu(); });
    EXPECT_FALSE(menu.loginEnabled);
    EXPECT_TRUE(menu.sessionItemsEnabled);
    EXPECT_TRUE(menu.treeVisible);
    EXPECT_FALSE(menu.progressVisible);
    // The tree holds the whole download, built once more after its last entry.
    ASSERT_TRUE(eventually([&] { return session->tree().findUserNode(9) != nullptr; }));
    // Ann shows her presence in brackets, while Ben, who is disconnected, shows none.
    EXPECT_EQ(get<std::string>([&] { return session->tree().render(); }),
              "- 我的好友\n"
              "    小明\n"
              "+ 同学\n"
              "    Ann（离开）\n"
              "    Ben\n");
    EXPECT_EQ(get<std::string>([&] { return session->ownDisplay().label; }), "小明（联机）");
}

TEST_F(SessionTest, AnEmptyChallengeDigestsThePasswordAlone) {
    challenge = "";
    login();
    // With an empty challenge the digest input is the password alone.
    EXPECT_EQ(textAt(server.receivedOf(CMD_LOGIN).at(0), 21), Md5Raw("secret"));
}

// Two refusal reasons; only "server stopped" starts a reconnect when the 60 s interval passes. The
// connection count tells whether a second attempt was made.
TEST_F(SessionTest, RefusalReportsTheReasonAndOnlyAStoppingServerIsRetried) {
    struct Case {
        const char* reason;
        bool retried;
    } cases[] = {{"密码错误", false}, {"服务器已停止！", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        answer = Answer::Refuse;
        refusal = c.reason;
        ui.clear();
        int before = server.connections();
        int loggedOuts = view.loggedOuts.load();
        run([&] { session->connectAndLogin(); });
        // The whole logout has run (a check inside its pumping would see it half done).
        ASSERT_TRUE(testsupport::waitUntil([&] { return view.loggedOuts.load() > loggedOuts; }, 20s));
        auto balloons = ui.callsOf("balloon");
        ASSERT_EQ(balloons.size(), 1u);
        EXPECT_EQ(balloons[0].caption, "登录失败");
        EXPECT_EQ(balloons[0].text, c.reason);
        EXPECT_EQ(server.connections(), before + 1);
        // The server is back; the reconnect interval passes.
        answer = Answer::Accept;
        advance(60000);
        if (c.retried) {
            EXPECT_TRUE(eventually([&] { return session->loggedIn(); }));
            EXPECT_EQ(server.connections(), before + 2);
            run([&] { session->userLogout(); });
        } else {
            EXPECT_FALSE(get<bool>([&] { return session->loggedIn(); }));
            EXPECT_EQ(server.connections(), before + 1);
        }
    }
}

TEST_F(SessionTest, AServerThatNeverSendsTheChallengeIsGivenUpAfterTwentySeconds) {
    answer = Answer::Silent;
    std::uint32_t start = clock.tickMs();
    // With no challenge arriving, connectAndLogin keeps waiting through the session's sleep
    // option, so the clock moves by at least 20000 ms and less than 20300 ms before it gives up.
    run([&] { session->connectAndLogin(); });
    std::uint32_t waited = clock.tickMs() - start;
    EXPECT_GE(waited, 20000u);
    EXPECT_LT(waited, 20300u);
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.loggedOuts.load() == 1; }, 20s));
    auto balloons = ui.callsOf("balloon");
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].caption, "登录失败");
    EXPECT_EQ(balloons[0].text, "服务器无响应！");
    // The failure leaves the reconnect timer running at the configured 60000 ms.
    EXPECT_TRUE(get<bool>([&] { return session->timers().running("reconnect"); }));
    EXPECT_EQ(get<std::uint32_t>([&] { return session->timers().interval("reconnect"); }), 60000u);
}

TEST_F(SessionTest, AConnectThatFailsReportsAndLogsOut) {
    // A free TCP port has no listener, so the connect fails.
    run([&] { main->settings.serverPort = testsupport::freeTcpPort(); });
    run([&] { session->connectAndLogin(); });
    // The logout pumps the loop on its way, so the check waits for its last step, the view's notice.
    ASSERT_TRUE(eventually([&] { return session->logoutDone() && view.loggedOuts.load() > 0; }));
    auto balloons = ui.callsOf("balloon");
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].caption, "连接失败");
    EXPECT_EQ(balloons[0].text, "未能连接至服务器，请检查网络设置！");
    EXPECT_EQ(view.loggedOuts.load(), 1);
}

TEST_F(SessionTest, ListsThatStallFifteenSecondsEndTheLogin) {
    answer = Answer::StallLists;
    run([&] { session->connectAndLogin(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return get<bool>([&] { return session->timers().running("login"); }); }, 20s));
    // At 14999 ms the login timer has not yet fired; one more millisecond reaches 15000 and ends
    // the login.
    advance(14999);
    EXPECT_FALSE(get<bool>([&] { return session->logoutDone(); }));
    advance(1);
    ASSERT_TRUE(eventually([&] { return session->logoutDone() && view.loggedOuts.load() > 0; }));
    EXPECT_EQ(ui.callsOf("balloon").back().caption, "连接失败");
}

TEST_F(SessionTest, LinkLostReportedTwiceLogsOutOnce) {
    login();
    main->events.postLinkLost();
    main->events.postLinkLost();
    ASSERT_TRUE(eventually([&] { return session->logoutDone() && view.loggedOuts.load() > 0; }));
    // An empty call lets the loop handle any queued event, so a second logout from the second
    // report would be counted here.
    run([] {});
    EXPECT_EQ(get<int>([&] { return session->logoutCount(); }), 1);
    EXPECT_EQ(view.loggedOuts.load(), 1);
    // After the logout the own label is reset and the user list is empty.
    EXPECT_EQ(get<std::string>([&] { return session->ownDisplay().label; }), "未登录");
    EXPECT_EQ(get<std::size_t>([&] { return session->lists().users().size(); }), 0u);
}

TEST_F(SessionTest, SupervisionSendsKeepAlivesAndEndsASilentSession) {
    login();
    TThreadSystemWorker* worker = get<TThreadSystemWorker*>([&] { return session->worker(); });
    ASSERT_NE(worker, nullptr);
    // Ticks 1, 31 and 61 send keep-alives; nothing happens between rounds less than 1 s apart.
    for (int i = 0; i < 61; ++i) {
        clock.advance(1000);
        worker->round();
        worker->round();
    }
    EXPECT_EQ(worker->counter(), 61u);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.receivedOf(CMD_KEEPALIVE).size() == 3; }, 10s));
    EXPECT_FALSE(get<bool>([&] { return session->logoutDone(); }));
    // A keep-alive from the server is a sign of life; 300 s without any is the end.
    server.push({CMD_KEEPALIVE});
    std::uint32_t sent = clock.tickMs();
    // A keep-alive from the server sets lastReceiveTick to the current clock, which starts the 300
    // s silence window again.
    ASSERT_TRUE(testsupport::waitUntil([&] { return main->lastReceiveTick.load() == sent; }, 10s));
    // Exactly 300000 ms of silence is still allowed; one more second past it ends the session.
    clock.advance(300000);
    worker->round();
    EXPECT_FALSE(get<bool>([&] { return session->logoutDone(); }));
    clock.advance(1000);
    worker->round();  // reports the silence; the logout then ends and frees the worker
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.loggedOuts.load() == 1; }, 20s));
    EXPECT_EQ(get<int>([&] { return session->logoutCount(); }), 1);
}

TEST_F(SessionTest, TheUsersOwnLogoutIsNotUndoneByTheReconnectTimer) {
    login();
    int before = server.connections();
    run([&] { session->userLogout(); });
    // The own logout leaves the reconnect timer running, yet two intervals pass without a new
    // connection.
    EXPECT_TRUE(get<bool>([&] { return session->timers().running("reconnect"); }));
    advance(60000);
    advance(60000);
    EXPECT_FALSE(get<bool>([&] { return session->loggedIn(); }));
    EXPECT_EQ(server.connections(), before);
}

TEST_F(SessionTest, ALostLinkReconnectsAfterTheInterval) {
    login();
    server.dropClient();
    main->events.postLinkLost();
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.loggedOuts.load() == 1; }, 20s));
    // The reconnect happens at exactly 60000 ms after the lost link; the second loginOk confirms a
    // full new login.
    advance(59999);
    EXPECT_FALSE(get<bool>([&] { return session->loggedIn(); }));
    advance(1);
    EXPECT_TRUE(eventually([&] { return session->loggedIn(); }));
    EXPECT_EQ(view.loginOks.load(), 2);
}

TEST_F(SessionTest, OwnPresenceTravelsAsTheOwnRecordAndReturnsThroughTheServer) {
    login();
    run([&] { session->chooseStateMenuItem("离开(&A)"); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !server.receivedOf(CMD_STATE).empty(); }, 10s));
    Payload state = server.receivedOf(CMD_STATE)[0];
    // The state message carries the own UserListEntry: id 5, the new presence, and audio '1' from
    // audioPresent.
    auto entry = DecodeData<UserListEntry>(std::span(state).subspan(1));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->record.userId, 5);
    EXPECT_EQ(entry->record.presence, gbk("离开"));
    EXPECT_EQ(entry->record.audio, '1');
    // Unchanged until the server reports it back.
    EXPECT_EQ(get<std::string>([&] { return session->ownDisplay().label; }), "小明（联机）");
    // Pushing the same payload back plays the server's echo, and only that updates the label and
    // the checked menu item.
    server.push(state);
    EXPECT_TRUE(eventually([&] { return session->ownDisplay().label == "小明（离开）"; }));
    EXPECT_EQ(get<std::string>([&] { return session->ownDisplay().checkedItem; }), "离开(&A)");
}

TEST_F(SessionTest, ContactActionsOnTheOwnNodeExplainInstead) {
    login();
    std::vector<std::int32_t> chats;
    run([&] {
        session->contactHooks.openChat = [&](std::int32_t id) { chats.push_back(id); };
        // Node 5 is the own user: both actions show a message box instead of calling a hook. Node
        // 7 (Ann) reaches openChat.
        session->tree().select(session->tree().findUserNode(5));
        session->contactAction(ContactAction::Chat);
        session->contactAction(ContactAction::Video);
        session->tree().select(session->tree().findUserNode(7));
        session->contactAction(ContactAction::Chat);
    });
    auto boxes = ui.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "不能与您自己对话！");
    EXPECT_EQ(boxes[1].text, "不能与您自己进行视频对话！");
    EXPECT_EQ(chats, std::vector<std::int32_t>{7});
}

TEST_F(SessionTest, LoginDialogStoresTheChoiceAndLogsIn) {
    run([&] { session->showLoginDialog(); });
    ASSERT_TRUE(eventually([&] { return session->loggedIn(); }));
    // The dialog stores the user name, SavePass "0" and the login state.
    EXPECT_EQ(store.value("\\Login", "UserName"), "1000");
    EXPECT_EQ(store.value("\\Login", "SavePass"), "0");
    EXPECT_EQ(store.value("\\Login", "LoginState"), "联机");
    // The dialog stored the network settings through the settings dialog's OK action, which
    // refuses ports above 32767 without a word (it runs unseen).
    bool storable = server.port() <= 32767;
    EXPECT_EQ(store.value("\\Login", "HostName"), storable ? "127.0.0.1" : "");
    EXPECT_EQ(store.value("\\Login", "ServerPort"), storable ? std::to_string(server.port()) : "");
    EXPECT_TRUE(ui.callsOf("messageBox").empty());
}

TEST_F(SessionTest, AContactDisconnectingEndsItsSessionsThroughTheHooks) {
    login();
    std::vector<std::string> ended;
    run([&] {
        session->disconnectHooks.endFileTransfers = [&](std::int32_t id) { ended.push_back("file " + std::to_string(id)); };
        session->disconnectHooks.freePeerLink = [&](std::int32_t id) { ended.push_back("peer " + std::to_string(id)); };
    });
    // A presence change to disconnected for user 7 calls endFileTransfers and then freePeerLink,
    // in that order.
    server.push(userEntry(CMD_STATE, UserChange::Presence, 1, 1, 7, "1001", "Ann", "断开", "同学"));
    ASSERT_TRUE(eventually([&] { return session->lists().user(7)->presence == "断开"; }));
    EXPECT_EQ(get<std::vector<std::string>>([&] { return ended; }), (std::vector<std::string>{"file 7", "peer 7"}));
}
