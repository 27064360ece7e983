// The friend windows of a desktop client end to end: the client runs in this process with its real
// main window, session and conversations over lumafon-server on loopback; a colleague is an
// orvane-cli process. Search, invite through the dialogs, the colleague accepts, and the answer
// and the new contact arrive.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "client/core/orvane_main.h"
#include "client/core/release_check.h"
#include "client/core/terminal_port.h"
#include "client/forms/dialog_helpers.h"
#include "client/forms/friend_dialogs.h"
#include "client/forms/friend_oper_form.h"
#include "client/forms/friend_remark_form.h"
#include "client/forms/group_op_form.h"
#include "client/forms/history_form.h"
#include "client/forms/input_box.h"
#include "client/forms/main_window.h"
#include "client/forms/search_friend_form.h"
#include "client/forms/tray_icon.h"
#include "client/forms/user_info_form.h"
#include "client/session/session.h"
#include "gui_test_main.h"
#include "platform/device_probe.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/recording_ui.h"
#include "tests/support/orvane_cli_fixture.h"

namespace orvane {
namespace {

// An HttpFetcher whose get returns no value for every URL, so any HTTP fetch the client makes gets
// no answer and stays off the network.
class NoHttp : public HttpFetcher {
public:
    std::optional<std::string> get(const std::string&) override { return std::nullopt; }
};

// Overrides nothing, so each conversation event takes the ConversationObserver base behaviour; it
// is only there because ConversationClient needs an observer reference.
class Quiet : public ConversationObserver {};

// One desktop client in this process: what orvane puts together, with a recording Ui so that no
// message box waits for a person.
class DesktopClient {
public:
    // Members are built in declaration order (loop_, ui_, store_, probes, http_, tray_, window_,
    // main_), so main_ can take references to everything declared above it; window_ needs tray_
    // built first for the same reason.
    DesktopClient(const std::filesystem::path& home, const std::string& user, const std::string& port)
        : store_(home / "im.ini"),
          tray_(QString::fromStdString((home / "Pic" / "tray").string())),
          window_(QString::fromStdString(home.string()), tray_),
          main_(MainServices{*loop_, ui_, store_, home, terminal_, audio_, video_, platform::systemClock(), http_,
                             window_, ResolveIPv4, [] { return std::string("3C2B1A005E4D"); }, {}}) {
        // Logs in to loopback with the given account; the result is kept for the start decision
        // that runs later on the event loop.
        result_ = main_.start({user, "123456", "127.0.0.1"});
        // The port arrives as text; std::stoi throws on text that is not a number. It is set after
        // start() but before the deferred start decision below uses the settings.
        main_.settings.serverPort = std::stoi(port);
        SessionOptions options;
        // The session asks the real main window whether a text fits its label, so layout decisions
        // match the shown widgets.
        options.labelFits = [this](const std::string& text) { return window_.labelFits(text); };
        // Session, conversations and dialogs each hold references to what was built before them,
        // so this order of construction is required.
        session_ = std::make_unique<Session>(main_, window_, options);
        window_.bind(main_, *session_);
        conversations_ = std::make_unique<ConversationClient>(main_, *session_, quiet_);
        dialogs_ = std::make_unique<forms::FriendDialogs>(*conversations_, window_, *session_,
                                                          QString::fromStdString(home.string()));
        // Needs the session, so it can only run once session_ exists.
        main_.installEventActions(*session_);
        window_.show();
        // A zero timer runs the start decision only when the event loop spins, which happens
        // inside guitest::waitFor in the tests; the lambda captures this, so the client must
        // outlive that first spin.
        QTimer::singleShot(0, [this] { RunStartDecision(result_, main_, *session_); });
    }
    // Tears down in the reverse order of construction: dialogs refer to conversations,
    // conversations to the session, and the session to main_; main_.destroy() runs before the
    // members themselves go away.
    ~DesktopClient() {
        dialogs_.reset();
        conversations_.reset();
        session_.reset();
        main_.destroy();
    }

    Session& session() { return *session_; }
    forms::OrvaneMainWindow& window() { return window_; }
    forms::FriendDialogs& dialogs() { return *dialogs_; }
    ConversationClient& conversations() { return *conversations_; }
    TOrvaneMain& main() { return main_; }
    platform::RecordingUi& ui() { return ui_; }

private:
    // Declared first so the Qt main loop exists before main_ receives *loop_.
    std::unique_ptr<platform::MainLoop> loop_ = platform::makeQtMainLoop();
    platform::RecordingUi ui_;
    platform::SettingsStore store_;
    NullTerminalPort terminal_;
    platform::FixedAudioProbe audio_{0};
    platform::FixedVideoProbe video_;
    NoHttp http_;
    forms::TrayIcon tray_;
    forms::OrvaneMainWindow window_;
    TOrvaneMain main_;
    StartResult result_;
    std::unique_ptr<Session> session_;
    // Declared before conversations_, which keeps a reference to it, so it is built before it and
    // destroyed after it.
    Quiet quiet_;
    std::unique_ptr<ConversationClient> conversations_;
    std::unique_ptr<forms::FriendDialogs> dialogs_;
};

using FriendDialogsEndToEnd = e2e::EndToEnd;

// A colleague logs in as 10002 through a command-line process and the desktop client logs in as
// 10010 in this process; every wait allows up to 60 seconds.
TEST_F(FriendDialogsEndToEnd, SearchInviteAndAcceptThroughTheWindows) {
    startServer();
    e2e::Process& colleague = login("10002");
    // The client's home holds im.ini and the tray picture path, so the directory must exist before
    // the client is built.
    std::filesystem::create_directories(dir / "gui");
    DesktopClient client(dir / "gui", "10010", port);
    ASSERT_TRUE(guitest::waitFor([&] { return client.session().loggedIn(); }, 60000)) << "the desktop client did not log in";

    // "添加好友(&F)" opens the search window; a search by account lists the colleague.
    QAction* add = client.window().action(QStringLiteral("添加好友(&F)"));
    ASSERT_TRUE(add);
    add->trigger();
    // The action shows the dialogs' single search form, so later steps look at this same widget.
    forms::TFormSearchFriend* search = client.dialogs().searchForm();
    ASSERT_TRUE(search->isVisible());
    search->exitButton()->click();
    ASSERT_FALSE(search->isVisible());

    // The search link of the main window searches the field's text as an account at once.
    auto* field = client.window().findChild<QLineEdit*>("EditSearch");
    auto* link = client.window().findChild<QLabel*>("LabelSearch");
    ASSERT_TRUE(field && link);
    EXPECT_EQ(field->placeholderText(), "搜索Lumafon好友！");
    guitest::typeText(field, "10002");
    // A click on the label switches the form to condition search, copies the field text into the
    // account field and searches at once, as the next three checks show.
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_TRUE(search->isVisible());
    EXPECT_TRUE(search->modeButton(FriendSearch::Mode::ByCondition)->isChecked());
    EXPECT_EQ(search->field(FriendSearch::Field::Account)->text(), "10002");
    // The first cell is the account column; it shows 10002 only after the server's answer has been
    // put into the grid.
    ASSERT_TRUE(guitest::waitFor([&] {
        auto* cell = search->grid()->item(0, 0);
        return cell && cell->text() == "10002";
    }, 60000)) << "no search result";

    // "添加好友" with the row selected: the request dialog, a note, "确定".
    search->grid()->setCurrentCell(0, 0);
    search->addButton()->click();
    forms::TFormFriendOper* oper = client.dialogs().friendOperForm();
    ASSERT_TRUE(oper->isVisible());
    EXPECT_EQ(oper->message()->text(), "您将添加好友");
    // The request dialog offers "我的好友" as the first and preset group.
    EXPECT_EQ(oper->groupList()->currentText(), "我的好友");
    guitest::typeText(oper->noteEdit(), "交个朋友");
    oper->okButton()->click();
    EXPECT_FALSE(oper->isVisible());

    // Waits for one output line of the colleague that holds all three parts; an empty string means
    // it timed out, and the process output is printed to explain why.
    std::string invitation = colleague.waitFor({"system-message", "kind=invitation", "account=10010"});
    ASSERT_NE(invitation, "") << colleague.output();
    EXPECT_EQ(e2e::field(invitation, "note"), "交个朋友");
    // The colleague accepts with a reply, which makes the server send the answer back to the
    // desktop client.
    colleague.send("answer-friend accept 好的");

    // Without a tray the answer opens at once, and the colleague joins the contact list.
    ASSERT_TRUE(guitest::waitFor([&] { return oper->isVisible(); }, 60000)) << "the answer was not shown";
    // The same friend operation form is used again, now to show the answer.
    EXPECT_EQ(oper->message()->text(), "对方接受了您的邀请");
    EXPECT_EQ(oper->upper()->account(), "10002");
    // An acceptance shows no lower panel, unlike an invitation or a refusal.
    EXPECT_FALSE(oper->lowerPanel()->isVisible());
    oper->okButton()->click();
    ASSERT_TRUE(guitest::waitFor([&] { return client.session().lists().userByNumber("10002") != nullptr; }, 60000));

    // The contact menu's history: nothing yet, then the message just sent.
    const std::int32_t id = client.session().lists().userByNumber("10002")->userId;
    // With no messages yet, showing the history gives a message box and leaves no history form.
    client.session().contactHooks.showHistory(id);
    auto boxes = client.ui().callsOf("messageBox");
    ASSERT_FALSE(boxes.empty());
    // rfind with start position 0 matches only at the beginning, so this checks that the text
    // starts with the prefix.
    EXPECT_EQ(boxes.back().text.rfind("没有找到任何与 ", 0), 0u) << boxes.back().text;
    EXPECT_FALSE(client.dialogs().historyForm());
    ASSERT_TRUE(client.conversations().sendChat(id, "现在是朋友了"));
    ASSERT_NE(colleague.waitFor({"chat from=10010", "现在是朋友了"}), "") << colleague.output();
    // Now the sent message exists, so the same call opens the history form.
    client.session().contactHooks.showHistory(id);
    forms::THistoryForm* history = client.dialogs().historyForm();
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->isVisible());
    EXPECT_TRUE(history->browser()->toPlainText().contains("现在是朋友了"));

    // A chat window's history button opens the model itself; the window then replaces the open one.
    QPointer<forms::THistoryForm> first = history;
    // Opening the history model from a chat window and then showing it replaces the form: the
    // QPointer turns null once the old form has been deleted.
    ASSERT_TRUE(client.conversations().historyWindow().open(id, "王芳"));
    client.dialogs().showOpenHistory();
    EXPECT_TRUE(guitest::waitFor([&] { return first.isNull(); }));
    ASSERT_TRUE(client.dialogs().historyForm());
    EXPECT_EQ(client.dialogs().historyForm()->windowTitle(), "王芳 的历史记录");
    EXPECT_TRUE(client.conversations().historyWindow().isOpen());
}

// Invitations are sent through the conversation model directly; the dialogs under test are the
// contact menu, the own details and the typed presence.
TEST_F(FriendDialogsEndToEnd, ContactMenuOwnDetailsAndTypedPresenceReachTheServer) {
    startServer();
    e2e::Process& colleague = login("10002");
    std::filesystem::create_directories(dir / "gui");
    DesktopClient client(dir / "gui", "10010", port);
    ASSERT_TRUE(guitest::waitFor([&] { return client.session().loggedIn(); }, 60000)) << "the desktop client did not log in";
    e2e::Process& second = login("10003");
    ASSERT_TRUE(client.conversations().addFriend("10002", "我的好友", "你好"));
    ASSERT_TRUE(client.conversations().addFriend("10003", "我的好友", "你好"));
    // Each colleague must first see the invitation from 10010 before its answer makes sense to the
    // server.
    for (e2e::Process* p : {&colleague, &second}) {
        ASSERT_NE(p->waitFor({"system-message", "kind=invitation", "account=10010"}), "") << p->output();
        p->send("answer-friend accept 好的");
    }
    ASSERT_TRUE(guitest::waitFor([&] {
        return client.session().lists().userByNumber("10002") && client.session().lists().userByNumber("10003");
    }, 60000));
    // Without a tray the acceptances show themselves, the second once the first is closed.
    forms::TFormFriendOper* answer = client.dialogs().friendOperForm();
    ASSERT_TRUE(guitest::waitFor([&] { return answer->isVisible(); }, 60000));
    const QString first = answer->upper()->account();
    answer->okButton()->click();
    ASSERT_TRUE(guitest::waitFor([&] { return answer->isVisible(); }, 60000)) << "the second answer did not show";
    EXPECT_EQ(answer->message()->text(), "对方接受了您的邀请");
    EXPECT_NE(answer->upper()->account(), first);
    answer->okButton()->click();
    // Expects no alerts queued in main for these answers.
    EXPECT_EQ(client.main().alerts.size(), 0u);

    // Holds the groups container's own mutex while iterating its items.
    auto hasGroup = [&](const std::string& name) {
        const auto& groups = client.session().lists().groups();
        std::lock_guard lock(groups.mutex());
        for (const auto& g : groups.items())
            if (g->name == name) return true;
        return false;
    };
    // Looks the record up again on each call, so a predicate polled by waitFor sees the current
    // one; it returns null while 10002 is not listed.
    auto colleagueRecord = [&] { return client.session().lists().userByNumber("10002"); };
    // The friend menu actions work on the selected tree node, so the colleague is selected before
    // each one.
    auto selectColleague = [&] {
        client.session().tree().select(client.session().tree().findUserNodeByNumber("10002"));
    };

    // "添加组(&S)"
    client.dialogs().friendMenuAction(QStringLiteral("添加组(&S)"));
    forms::TFormGroupOp* group = client.dialogs().groupForm();
    ASSERT_TRUE(group->isVisible());
    guitest::typeText(group->nameEdit(), "同学");
    group->okButton()->click();
    ASSERT_TRUE(guitest::waitFor([&] { return hasGroup("同学"); }, 60000)) << "the group did not arrive";

    // "更换组(&A)..." on the colleague: the friend operation dialog lists the new group.
    selectColleague();
    client.dialogs().friendMenuAction(QStringLiteral("更换组(&A)..."));
    forms::TFormFriendOper* oper = client.dialogs().friendOperForm();
    ASSERT_TRUE(oper->isVisible());
    EXPECT_EQ(oper->message()->text(), "修改好友组");
    // findText gives -1 when the group is absent, so the new group must have reached the list
    // before the move.
    const int index = oper->groupList()->findText("同学");
    ASSERT_GE(index, 0);
    oper->groupList()->setCurrentIndex(index);
    oper->okButton()->click();
    EXPECT_TRUE(guitest::waitFor([&] { return colleagueRecord() && colleagueRecord()->groupName == "同学"; }, 60000));

    // "修改备注名": the colleague is shown under the remark name.
    selectColleague();
    client.dialogs().friendMenuAction(QStringLiteral("修改备注名"));
    forms::TFormFriendRemark* remark = client.dialogs().remarkForm();
    ASSERT_TRUE(remark->isVisible());
    guitest::typeText(remark->remarkEdit(), "老王");
    remark->okButton()->click();
    // The remark name replaces the nickname in the colleague's record.
    EXPECT_TRUE(guitest::waitFor([&] { return colleagueRecord() && colleagueRecord()->nickname == "老王"; }, 60000));

    // The own picture opens the own details (asked for at login); the update reaches the server.
    auto* picture = client.window().findChild<QLabel*>("ImageUser");
    ASSERT_TRUE(picture);
    // The own details are asked for at login; clicking before their userId is filled would show an
    // empty record.
    ASSERT_TRUE(guitest::waitFor([&] { return client.conversations().profiles().own().record.userId != 0; }, 60000));
    QTest::mouseClick(picture, Qt::LeftButton);
    forms::TFormUserInfo* details = client.dialogs().userInfoForm();
    ASSERT_TRUE(details->isVisible());
    EXPECT_EQ(details->accountEdit()->text(), "10010");
    QLineEdit* intro = details->field(UserDetailsWindow::Field::Introduction);
    intro->clear();
    guitest::typeText(intro, "负责测试");
    details->okButton()->click();
    EXPECT_FALSE(details->isVisible());
    // The main window's self-introduction label is updated as soon as OK is clicked, before any
    // server reply.
    EXPECT_EQ(client.window().findChild<QLabel*>("LabelSelfIntro")->text(), "负责测试");
    // The colleague asks the server for the profile, which proves the update was stored there.
    colleague.send("profile 10010");
    std::string profile = colleague.waitFor({"profile", "account=10010"});
    EXPECT_EQ(e2e::field(profile, "introduction"), "负责测试") << colleague.output();

    // "其它(&I)...": the input box's text becomes the own presence.
    QTimer typist;
    typist.setInterval(20);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        auto* box = qobject_cast<forms::InputBox*>(QApplication::activeModalWidget());
        if (!box) return;
        typist.stop();
        guitest::typeText(box->edit(), "写代码中");
        box->accept();
    });
    typist.start();
    client.window().action(QStringLiteral("其它(&I)..."))->trigger();
    EXPECT_TRUE(guitest::waitFor([&] {
        const UserRecord* own = client.session().lists().OwnRecord();
        return own && own->presence == "写代码中";
    }, 60000));
    // The new presence shows up somewhere in the colleague's output.
    EXPECT_NE(colleague.waitFor({"写代码中"}), "") << colleague.output();

    // "删除好友(&D)" asks, then refuses: the colleague belongs to the organisation.
    client.ui().clear();
    selectColleague();
    client.dialogs().friendMenuAction(QStringLiteral("删除好友(&D)"));
    auto boxes = client.ui().callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "您确定要删除该用户吗?");
    EXPECT_EQ(boxes[1].text, "不能删除该用户！");

    // "删除组(&D)" on the new group sends its name although the field cannot be edited.
    ContactNode* groupNode = nullptr;
    std::function<void(ContactNode&)> find = [&](ContactNode& n) {
        if (n.kind == ContactNode::Kind::Group && n.groupName == "同学") groupNode = &n;
        for (auto& child : n.children) find(*child);
    };
    for (auto& root : client.session().tree().roots()) find(*root);
    ASSERT_TRUE(groupNode);
    client.session().tree().select(groupNode);
    client.dialogs().friendMenuAction(QStringLiteral("删除组(&D)"));
    // Deleting reuses the group form seen earlier; the name field is filled and disabled, and OK
    // still sends the name.
    ASSERT_TRUE(group->isVisible());
    EXPECT_EQ(group->message()->text(), "您将删除组[同学]");
    EXPECT_FALSE(group->nameEdit()->isEnabled());
    group->okButton()->click();
    EXPECT_TRUE(guitest::waitFor([&] { return !hasGroup("同学"); }, 60000)) << "the group stayed";
}

}  // namespace
}  // namespace orvane
