// The friend windows of a desktop client end to end: the client runs in this process with its real
// main window, session and conversations over lumafon-server on loopback; a colleague is an
// orvane-cli process. Search, invite through the dialogs, the colleague accepts, and the answer
// and the new contact arrive.
#include <QAction>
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
#include "client/core/session.h"
#include "client/core/terminal_port.h"
#include "client/forms/dialog_helpers.h"
#include "client/forms/friend_dialogs.h"
#include "client/forms/friend_oper_form.h"
#include "client/forms/history_form.h"
#include "client/forms/main_window.h"
#include "client/forms/qt_main_loop.h"
#include "client/forms/search_friend_form.h"
#include "client/forms/tray_icon.h"
#include "gui_test_main.h"
#include "platform/device_probe.h"
#include "platform/recording_ui.h"
#include "tests/client/conversations/process_fixture.h"

namespace orvane {
namespace {

class NoHttp : public HttpFetcher {
public:
    std::optional<std::string> get(const std::string&) override { return std::nullopt; }
};

class Quiet : public ConversationObserver {};

// One desktop client in this process: what orvane puts together, with a recording Ui so that no
// message box waits for a person.
class DesktopClient {
public:
    DesktopClient(const std::filesystem::path& home, const std::string& user, const std::string& port)
        : store_(home / "im.ini"),
          tray_(QString::fromStdString((home / "Pic" / "tray").string())),
          window_(QString::fromStdString(home.string()), tray_),
          main_(MainServices{*loop_, ui_, store_, home, terminal_, audio_, video_, platform::systemClock(), http_,
                             window_, ResolveIPv4, [] { return std::string("3C2B1A005E4D"); }, {}}) {
        result_ = main_.start({user, "123456", "127.0.0.1"});
        main_.settings.serverPort = std::stoi(port);
        SessionOptions options;
        options.labelFits = [this](const std::string& text) { return window_.labelFits(text); };
        session_ = std::make_unique<Session>(main_, window_, options);
        window_.bind(main_, *session_);
        conversations_ = std::make_unique<ConversationClient>(main_, *session_, quiet_);
        dialogs_ = std::make_unique<forms::FriendDialogs>(*conversations_, window_, *session_,
                                                          QString::fromStdString(home.string()));
        main_.installEventActions(*session_);
        window_.show();
        QTimer::singleShot(0, [this] { RunStartDecision(result_, main_, *session_); });
    }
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
    platform::RecordingUi& ui() { return ui_; }

private:
    std::unique_ptr<platform::MainLoop> loop_ = forms::makeQtMainLoop();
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
    Quiet quiet_;
    std::unique_ptr<ConversationClient> conversations_;
    std::unique_ptr<forms::FriendDialogs> dialogs_;
};

using FriendDialogsEndToEnd = e2e::EndToEnd;

TEST_F(FriendDialogsEndToEnd, SearchInviteAndAcceptThroughTheWindows) {
    startServer();
    e2e::Process& colleague = login("10002");
    std::filesystem::create_directories(dir / "gui");
    DesktopClient client(dir / "gui", "10010", port);
    ASSERT_TRUE(guitest::waitFor([&] { return client.session().loggedIn(); }, 60000)) << "the desktop client did not log in";

    // "添加好友(&F)" opens the search window; a search by account lists the colleague.
    QAction* add = client.window().action(QStringLiteral("添加好友(&F)"));
    ASSERT_TRUE(add);
    add->trigger();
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
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_TRUE(search->isVisible());
    EXPECT_TRUE(search->modeButton(FriendSearch::Mode::ByCondition)->isChecked());
    EXPECT_EQ(search->field(FriendSearch::Field::Account)->text(), "10002");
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
    EXPECT_EQ(oper->groupList()->currentText(), "我的好友");
    guitest::typeText(oper->noteEdit(), "交个朋友");
    oper->okButton()->click();
    EXPECT_FALSE(oper->isVisible());

    std::string invitation = colleague.waitFor({"system-message", "kind=invitation", "account=10010"});
    ASSERT_NE(invitation, "") << colleague.output();
    EXPECT_EQ(e2e::field(invitation, "note"), "交个朋友");
    colleague.send("answer-friend accept 好的");

    // Without a tray the answer opens at once, and the colleague joins the contact list.
    ASSERT_TRUE(guitest::waitFor([&] { return oper->isVisible(); }, 60000)) << "the answer was not shown";
    EXPECT_EQ(oper->message()->text(), "对方接受了您的邀请");
    EXPECT_EQ(oper->upper()->account(), "10002");
    EXPECT_FALSE(oper->lowerPanel()->isVisible());
    oper->okButton()->click();
    ASSERT_TRUE(guitest::waitFor([&] { return client.session().lists().userByNumber("10002") != nullptr; }, 60000));

    // The contact menu's history: nothing yet, then the message just sent.
    const std::int32_t id = client.session().lists().userByNumber("10002")->userId;
    client.session().contactHooks.showHistory(id);
    auto boxes = client.ui().callsOf("messageBox");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text.rfind("没有找到任何与 ", 0), 0u) << boxes.back().text;
    EXPECT_FALSE(client.dialogs().historyForm());
    ASSERT_TRUE(client.conversations().sendChat(id, "现在是朋友了"));
    ASSERT_NE(colleague.waitFor({"chat from=10010", "现在是朋友了"}), "") << colleague.output();
    client.session().contactHooks.showHistory(id);
    forms::THistoryForm* history = client.dialogs().historyForm();
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->isVisible());
    EXPECT_TRUE(history->browser()->toPlainText().contains("现在是朋友了"));

    // A chat window's history button opens the model itself; the window then replaces the open one.
    QPointer<forms::THistoryForm> first = history;
    ASSERT_TRUE(client.conversations().historyWindow().open(id, "王芳"));
    client.dialogs().showOpenHistory();
    EXPECT_TRUE(guitest::waitFor([&] { return first.isNull(); }));
    ASSERT_TRUE(client.dialogs().historyForm());
    EXPECT_EQ(client.dialogs().historyForm()->windowTitle(), "王芳 的历史记录");
    EXPECT_TRUE(client.conversations().historyWindow().isOpen());
}

}  // namespace
}  // namespace orvane
