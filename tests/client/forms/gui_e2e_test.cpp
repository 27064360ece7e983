// The desktop client's windows against a real lumafon-server and a colleague's orvane-cli on
// loopback: login through the dialog, the organisation in the tree, a chat opened by double-click,
// messages with faces both ways, the receipt, links of the view, the task buttons and the history.
#include <QApplication>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QImage>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "client/contacts/friend_texts.h"
#include "client/contacts/profile_photo.h"
#include "client/forms/av_set_form.h"
#include "client/forms/chat_form.h"
#include "client/forms/chat_input.h"
#include "client/forms/chat_pickers.h"
#include "client/forms/chat_view.h"
#include "client/forms/copy_screen_form.h"
#include "client/forms/desktop_client.h"
#include "client/forms/history_form.h"
#include "client/forms/user_info_form.h"
#include "client/forms/video_form.h"
#include "client/forms/login_form.h"
#include "platform/audio/mixer.h"
#include "platform/gbk.h"
#include "platform/video/frames.h"
#include "tests/support/orvane_cli_fixture.h"
#include "tests/client/forms/gui_test_main.h"

namespace {

using orvane::e2e::Process;

constexpr int kLong = 60000;  // generous: a loaded 2-core machine runs the server and two clients

// Closes every message box that comes up while the test drives the windows, and keeps its text:
// a modal box left open would hold the test in its event loop. The set-up wizard, which the first
// conversation opens while no device choice is stored, is walked to its end with "下一步".
class MessageBoxWatch {
public:
    MessageBoxWatch() {
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* wizard = qobject_cast<forms::TAVSetForm*>(w); wizard && wizard->isVisible()) {
                    if (wizard->model().page() == orvane::AvSetupWizard::First && !clicking_) ++wizards;
                    // Queued, so that a box the page opens is closed by the next round of this timer.
                    if (!clicking_) {
                        clicking_ = true;
                        QTimer::singleShot(0, wizard->nextButton(), [this, button = wizard->nextButton()] {
                            button->click();
                            clicking_ = false;
                        });
                    }
                    continue;
                }
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start();
    }
    QStringList texts;
    int wizards = 0;  // set-up wizards shown

private:
    bool clicking_ = false;  // a click of the wizard's next button is on its way or running
    QTimer timer_;
};

// Waits for a line of a child's output while the Qt event loop keeps running.
std::string waitForLine(Process& p, const std::vector<std::string>& parts, int timeoutMs = kLong) {
    std::string line;
    guitest::waitFor(
        [&] {
            line = p.waitFor(parts, std::chrono::seconds(1));
            return !line.empty();
        },
        timeoutMs);
    return line;
}

// Types text as a person would: Latin keys one by one, Chinese through the input method.
void typeText(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(widget, &commit);
        }
    }
}

QTreeWidgetItem* findContact(QTreeWidget* tree, const QString& name) {
    const auto items = tree->findItems(name, Qt::MatchRecursive | Qt::MatchStartsWith);
    return items.isEmpty() ? nullptr : items.front();
}

// Clicks the middle of a text of the view (a link's caption).
void clickText(forms::ChatView* view, const QString& text) {
    QTextCursor at = view->document()->find(text);
    ASSERT_FALSE(at.isNull()) << text.toStdString();
    QTextCursor middle(view->document());
    middle.setPosition((at.selectionStart() + at.selectionEnd()) / 2);
    view->ensureCursorVisible();
    const QPoint point = view->cursorRect(middle).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
}

class DesktopEndToEnd : public orvane::e2e::EndToEnd {
protected:
    // The login dialog takes server ports up to 32767 only, below the kernel's range of free ports
    // handed out for port 0: a port of that range is tried until the server comes up on one.
    void startServerOnLowPort() {
        std::srand(static_cast<unsigned>(::getpid()));
        for (int attempt = 0; attempt < 20 && port.empty(); ++attempt) {
            const std::string tried = std::to_string(20000 + std::rand() % 12000);
            server = std::make_unique<testsupport::ChildProcess>();
            const int listening = testsupport::startLumafonServer(
                *server,
                {"--db", (dir / "server.db").string(), "--port", tried, "--demo", "--bind", "127.0.0.1"},
                dir / "port", testsupport::ChildOptions().errorsTo(dir / "server.err").killAtOnce(), {}, std::chrono::seconds(10));
            if (listening > 0) port = std::to_string(listening);
            if (port.empty()) server.reset();
        }
    }

    // A program folder of its own: the built pictures and sounds, a fresh History folder.
    std::filesystem::path makeProgramFolder() {
        const auto home = dir / "desktop";
        std::filesystem::create_directories(home / "run");
        for (const char* entry : {"Face", "Pic", "Images", "Back", "Sound", "MySkins", "nopic.bmp"})
            if (std::filesystem::exists(orvane::e2e::kProgramDir / entry))
                std::filesystem::create_symlink(orvane::e2e::kProgramDir / entry, home / entry);
        ::setenv("ORVANE_HOME", home.c_str(), 1);
        ::setenv("ORVANE_REGISTRY", (home / "im.ini").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        return home;
    }

    // Points the client at the test's server and logs in through the login dialog, which is
    // modal: it is filled in and confirmed from inside its own event loop. False when it did not show.
    bool loginThroughDialog(forms::DesktopClient& client, const orvane::StartResult& start, const std::string& user) {
        client.main().settings.serverHost = "127.0.0.1";
        client.main().settings.serverAddress = "127.0.0.1";
        client.main().settings.serverPort = std::stoi(port);
        bool typed = false;
        QTimer loginDriver;
        loginDriver.setInterval(50);
        QObject::connect(&loginDriver, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<forms::LoginFormView*>(w);
                if (!dialog || !dialog->isVisible() || typed) continue;
                typed = true;
                dialog->userEdit()->clear();
                QTest::keyClicks(dialog->userEdit(), QString::fromStdString(user));
                QTest::keyClicks(dialog->passwordEdit(), "123456");
                QTest::mouseClick(dialog->findChild<QPushButton*>("BTOK"), Qt::LeftButton);
            }
        });
        loginDriver.start();
        client.begin(start);
        loginDriver.stop();
        return typed;
    }
};

TEST_F(DesktopEndToEnd, LoginTreeAndAWholeConversation) {
    startServerOnLowPort();
    ASSERT_FALSE(port.empty()) << "the server did not start";
    Process& colleague = login("10003");  // 李娜, before the environment below is set

    MessageBoxWatch boxes;
    forms::DesktopClient client(makeProgramFolder());
    const orvane::StartResult start = client.start({});
    ASSERT_EQ(start.decision, orvane::StartDecision::LoginDialog);

    ASSERT_TRUE(loginThroughDialog(client, start, "10002")) << "the login dialog did not show";

    // The colleague writes a self-introduction, which the chat window's side panel shows.
    colleague.send("profile 10003");
    ASSERT_NE(waitForLine(colleague, {"profile account=10003", "own=1"}), "") << colleague.output();
    colleague.send("profile-update introduction=负责研发部的测试");
    ASSERT_NE(waitForLine(colleague, {"profile-saved"}), "") << colleague.output();

    // The demo organisation in the tree.
    QTreeWidget* tree = client.window().tree();
    ASSERT_TRUE(guitest::waitFor([&] { return tree->isVisible() && findContact(tree, "李娜"); }, kLong))
        << boxes.texts.join('\n').toStdString();
    EXPECT_TRUE(findContact(tree, "总公司"));
    EXPECT_TRUE(findContact(tree, "研发部"));

    // A chat opened by double-clicking the contact.
    for (QTreeWidgetItem* p = findContact(tree, "李娜")->parent(); p; p = p->parent()) p->setExpanded(true);
    QTreeWidgetItem* contact = findContact(tree, "李娜");
    tree->scrollToItem(contact);
    // A person's double-click: the first click selects, the second opens.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(contact).center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(contact).center());
    const auto peer = client.conversations().contactByNumber("10003");
    ASSERT_TRUE(peer);
    orvane::ChatWindow* window = nullptr;
    forms::TChatingForm* form = nullptr;
    ASSERT_TRUE(guitest::waitFor([&] {
        window = client.conversations().windows().findTwoPerson(peer->id);
        form = window ? client.chatForms().formOf(*window) : nullptr;
        return form && form->isVisible();
    }));
    EXPECT_EQ(form->windowTitle(), "李娜(10003) - 对话");
    auto* intro = form->findChild<QLabel*>("LabelSelfIntro");
    ASSERT_TRUE(intro);
    EXPECT_TRUE(guitest::waitFor([&] { return intro->text() == QString::fromUtf8("负责研发部的测试"); }, kLong));
    // The peer's picture opens the details window with what the chat window received.
    QTest::mouseClick(form->findChild<QLabel*>("ImageUserInfo"), Qt::LeftButton);
    ASSERT_TRUE(client.dialogs().userInfoForm());
    EXPECT_TRUE(guitest::waitFor([&] { return client.dialogs().userInfoForm()->isVisible(); }));
    client.dialogs().userInfoForm()->close();

    // A message with a face, typed and sent with Ctrl+Enter: shown with the face picture, received
    // by the colleague with the code, acknowledged.
    typeText(form->input(), QString::fromUtf8("你好 :)"));
    EXPECT_EQ(form->input()->faceCount(), 1);
    QTest::keyClick(form->input(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(form->input()->toPlainText().isEmpty());
    const QString ownFace = client.main().programFolder().c_str() + QStringLiteral("/Face/1.gif");
    EXPECT_TRUE(form->view()->toHtml().contains(ownFace));
    EXPECT_FALSE(form->view()->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(ownFace)).isNull());
    EXPECT_NE(waitForLine(colleague, {"chat from=10002", "text=你好 :)"}), "") << colleague.output();
    EXPECT_TRUE(guitest::waitFor([&] { return client.conversations().messages().pending().empty(); }, kLong))
        << "no receipt";

    // The colleague types: the notice shows in the window, and goes when the box is emptied.
    colleague.send("typing 10002 on");
    ASSERT_TRUE(guitest::waitFor([&] { return form->notice()->isVisible(); }, kLong));
    EXPECT_EQ(form->notice()->text(), "李娜 正在输入消息...");
    colleague.send("typing 10002 off");
    EXPECT_TRUE(guitest::waitFor([&] { return !form->notice()->isVisible(); }, kLong));

    // The colleague's answer, faces included.
    colleague.send("chat 10002 收到 (S) 谢谢");
    ASSERT_TRUE(guitest::waitFor([&] { return form->view()->toPlainText().contains(QString::fromUtf8("谢谢")); }, kLong));
    EXPECT_TRUE(form->view()->toHtml().contains("/Face/31.gif"));
    EXPECT_TRUE(form->view()->toPlainText().contains(QString::fromUtf8("李娜")));

    // Links of the view: a media stop link reaches the task hook after the media layers (which
    // know no conversation 42_7), "PopMenu" opens the view's menu.
    std::vector<std::pair<orvane::LinkAction, std::string>> routed;
    client.chatForms().taskLink = [&](orvane::ChatWindow&, const orvane::LinkRoute& r) { routed.emplace_back(r.action, r.id); };
    window->appendHtml("<div><a href=\"about:VHStop_42_7\">结束视频</a> 或 <a href=\"about:PopMenu\">显示菜单</a></div>");
    clickText(form->view(), QString::fromUtf8("结束视频"));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].first, orvane::LinkAction::StopMedia);
    EXPECT_EQ(routed[0].second, "42_7");
    bool menuShown = false;
    QTimer::singleShot(0, [] {});  // let the click below start its menu first
    QTimer menuCloser;
    menuCloser.setInterval(50);
    QObject::connect(&menuCloser, &QTimer::timeout, [&] {
        if (QMenu* menu = form->view()->openMenu()) {
            menuShown = menu->actions().size() == 2 && menu->actions()[1]->text() == "全选";
            menu->close();
        }
    });
    menuCloser.start();
    clickText(form->view(), QString::fromUtf8("显示菜单"));
    guitest::waitFor([&] { return menuShown; }, 5000);
    menuCloser.stop();
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(routed.size(), 1u);

    // Nothing so far asked the person anything or reported an error.
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();

    // A file dropped on the view is offered: the offer box shows in the view, and cancelling it
    // there marks it cancelled.
    const auto dropped = std::filesystem::temp_directory_path() / ("orvane_gui_drop_" + std::to_string(::getpid()));
    std::ofstream(dropped) << "a dropped file";
    emit form->view()->fileDropped(QString::fromStdString(dropped.string()));
    ASSERT_EQ(client.conversations().transfers().list().size(), 1u);
    const std::string offerId = client.conversations().transfers().list().front()->transferId;
    EXPECT_TRUE(guitest::waitFor([&] { return form->view()->toPlainText().contains(QString::fromUtf8("等待对方回应")); }, 5000));
    EXPECT_TRUE(client.conversations().transfers().cancel(offerId));
    EXPECT_EQ(window->document().innerHtml("Percent_" + offerId), "您已取消发送此文件");
    EXPECT_TRUE(client.conversations().transfers().list().empty());
    std::filesystem::remove(dropped);

    // History from the chat window: the history window shows the peer's file, which holds both
    // messages.
    QTest::mouseClick(form->findChild<QPushButton*>("ImgHistory"), Qt::LeftButton);
    ASSERT_TRUE(guitest::waitFor([&] { return client.dialogs().historyForm() && client.dialogs().historyForm()->isVisible(); }));
    EXPECT_EQ(client.dialogs().historyForm()->windowTitle(), "李娜 的历史记录");
    const std::string history =
        platform::gbk::toUtf8(orvane::e2e::readBytes(client.conversations().history().fileOf(peer->id)));
    EXPECT_NE(history.find("<Text Style=\"font-family:宋体;color:#000000;font-size:9pt;text-decoration:\">你好 :)</Text>"),
              std::string::npos)
        << history;
    EXPECT_NE(history.find(">收到 (S) 谢谢</Text>"), std::string::npos) << history;
    client.dialogs().historyForm()->close();

    // The look pickers: a colour swatch recolours the chat and the main window and is kept for the
    // user; a scene becomes the view's background and is kept too.
    auto pickerEntry = [&](const char* hint, int entry) -> QWidget* {
        QToolButton* button = nullptr;
        for (QToolButton* b : form->findChildren<QToolButton*>())
            if (b->toolTip() == QString::fromUtf8(hint)) button = b;
        if (!button) return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        QWidget* picker = nullptr;
        guitest::waitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if ((qobject_cast<forms::TSelColorForm*>(w) || qobject_cast<forms::TSelBackForm*>(w)) && w->isVisible())
                    picker = w;
            return picker != nullptr;
        });
        const auto entries = picker ? picker->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : QList<QWidget*>();
        return entry < entries.size() ? entries[entry] : nullptr;
    };
    QWidget* swatch = pickerEntry("更改界面颜色", 2);  // C4B3D7
    ASSERT_TRUE(swatch);
    QTest::mouseClick(swatch, Qt::LeftButton);
    EXPECT_EQ(client.window().interfaceColour(), QColor(0xC4, 0xB3, 0xD7));
    EXPECT_EQ(client.main().store().value("\\10002\\Init", "CustomColor"), std::to_string(0xD7B3C4));
    QWidget* scene = pickerEntry("选择聊天场景（背景图片）", 2);  // Back/3.jpg
    ASSERT_TRUE(scene);
    QTest::mouseClick(scene, Qt::LeftButton);
    const std::string background = client.main().store().value("\\10002\\ChatingFormStore", "BackGroundImage");
    EXPECT_NE(background.find("/Back/3.jpg"), std::string::npos) << background;
    EXPECT_EQ(form->view()->backgroundImage().toStdString(), background);

    // Closing the window drops the conversation with it.
    form->close();
    EXPECT_TRUE(guitest::waitFor([&] { return client.conversations().windows().windows().empty(); }));

    // A message for a conversation nobody opened: its window is made hidden and waits in the tray's
    // alert queue; opening from the tray shows it with the message.
    colleague.send("chat 10002 还在吗");
    ASSERT_TRUE(guitest::waitFor([&] { return client.main().alerts.size() == 1; }, kLong));
    window = client.conversations().windows().findTwoPerson(peer->id);
    ASSERT_TRUE(window);
    form = client.chatForms().formOf(*window);
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->isVisible());
    client.main().alerts.openFromTray();
    ASSERT_TRUE(guitest::waitFor([&] { return form->isVisible(); }));
    EXPECT_TRUE(form->view()->toPlainText().contains(QString::fromUtf8("还在吗")));
    EXPECT_EQ(client.main().alerts.size(), 0u);
    // Logging out closes every chat window.
    QPointer<forms::TChatingForm> lastForm = form;
    client.session().userLogout();
    EXPECT_TRUE(client.conversations().windows().windows().empty());
    ASSERT_FALSE(lastForm.isNull());
    EXPECT_FALSE(lastForm->isVisible());
    // Its deletion waits for the event loop; the test has none running, so it is delivered here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(lastForm.isNull());
    client.finish();
}

// A capture from the chat window's menu: the window hides, the capture window opens over the
// frozen screen, a selection dragged with the mouse and double-clicked reaches the colleague as a
// picture, and the chat window comes back. A picture the colleague sends shows in the view.
TEST_F(DesktopEndToEnd, AScreenCaptureReachesTheColleagueAndAReceivedPictureIsShown) {
    startServerOnLowPort();
    ASSERT_FALSE(port.empty()) << "the server did not start";
    Process& colleague = login("10003");
    MessageBoxWatch boxes;
    forms::DesktopClient client(makeProgramFolder());
    const orvane::StartResult start = client.start({});
    ASSERT_EQ(start.decision, orvane::StartDecision::LoginDialog);
    ASSERT_TRUE(loginThroughDialog(client, start, "10002")) << "the login dialog did not show";
    // Signed in once the tree shows the colleague.
    std::optional<orvane::ContactInfo> peer;
    ASSERT_TRUE(guitest::waitFor([&] {
        peer = client.conversations().contactByNumber("10003");
        return client.window().tree()->isVisible() && findContact(client.window().tree(), "李娜") && peer &&
               peer->stateText == "联机";
    }, kLong));
    orvane::ChatWindow* window = client.conversations().openChat(peer->id);
    ASSERT_TRUE(window);
    forms::TChatingForm* form = client.chatForms().formOf(*window);
    ASSERT_TRUE(form && guitest::waitFor([&] { return form->isVisible(); }));

    auto* button = form->findChild<QToolButton*>("ImgCopyScreen");
    ASSERT_TRUE(button && button->isEnabled() && button->menu());
    EXPECT_EQ(button->toolTip(), "截取屏幕并发送给收件人");
    const auto entries = button->menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), "直接截取当前屏幕");
    EXPECT_EQ(entries[1]->text(), "先最小化当前聊天窗口，再截取屏幕");
    entries[1]->trigger();
    EXPECT_FALSE(form->isVisible());
    QPointer<forms::TCopyScreenForm> capture;
    ASSERT_TRUE(guitest::waitFor([&] { return (capture = client.chatForms().captureForm()) && capture->isVisible(); }))
        << boxes.texts.join('\n').toStdString();
    EXPECT_TRUE(client.conversations().captureOpen());
    // At most one capture window: the menu does nothing while it is open.
    entries[0]->trigger();
    auto* action = capture->findChild<QLabel*>("LblActionInfo");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), "按住鼠标左键不放选择截取范围");

    auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at), QPointF(capture->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(capture, &event);
    };
    // Dragged from bottom right to top left: sent upright all the same.
    mouse(QEvent::MouseButtonPress, {260, 190}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(action->text(), "松开鼠标左键以确定最终截取范围");
    mouse(QEvent::MouseMove, {150, 120}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {60, 70}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {60, 70}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(action->text(), "按空格/回车/双击左键发送当前选区的图像");
    EXPECT_TRUE(capture->findChild<QLabel*>("LblRGB")->text().startsWith("当前像素RGB值（"));
    mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseButtonDblClick, {100, 100}, Qt::LeftButton, Qt::LeftButton);

    const std::string received = waitForLine(colleague, {"picture", "sender=10002"});
    ASSERT_NE(received, "") << colleague.output() << boxes.texts.join('\n').toStdString();
    const std::string bytes = orvane::e2e::readBytes(orvane::e2e::field(received, "path"));
    const auto size = orvane::JpegSize(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, std::make_pair(200, 120));
    EXPECT_TRUE(guitest::waitFor([&] { return capture.isNull() && form->isVisible(); }));
    EXPECT_FALSE(client.conversations().captureOpen());
    EXPECT_TRUE(std::filesystem::exists(client.main().programFolder() / "Screens"));

    // The colleague sends the picture back: the view shows it where it was stored.
    colleague.send("send-picture 10002 " + orvane::e2e::field(received, "path"));
    const QString storedFolder =
        QString::fromStdString((client.main().programFolder() / "Screens" / std::to_string(peer->id)).string());
    ASSERT_TRUE(guitest::waitFor([&] { return form->view()->toHtml().contains(storedFolder + "/RRSC"); }, kLong))
        << form->view()->toHtml().toStdString();
    const auto stored = std::filesystem::directory_iterator(storedFolder.toStdString())->path();
    EXPECT_TRUE(orvane::e2e::readBytes(stored) == bytes);
    EXPECT_FALSE(form->view()->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(QString::fromStdString(stored.string()))).isNull());
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
    client.session().userLogout();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    client.finish();
}

// The "音频" button invites the colleague (orvane-cli) and shows the offer box; his acceptance
// turns the box into the running conversation with the audio controls, and its stop link ends
// both sides. Both run the virtual audio backend.
TEST_F(DesktopEndToEnd, AudioButtonInvitesAndTheColleaguesAnswerChangesTheBox) {
    startServerOnLowPort();
    ASSERT_FALSE(port.empty()) << "the server did not start";
    ::setenv("ORVANE_AUDIO", "virtual", 1);
    Process& colleague = login("10003");

    MessageBoxWatch boxes;
    forms::DesktopClient client(makeProgramFolder());
    const orvane::StartResult start = client.start({});
    ASSERT_TRUE(loginThroughDialog(client, start, "10002")) << "the login dialog did not show";
    ::unsetenv("ORVANE_AUDIO");
    std::optional<orvane::ContactInfo> peer;
    ASSERT_TRUE(guitest::waitFor(
        [&] { return client.session().loggedIn() && (peer = client.conversations().contactByNumber("10003")); }, kLong));
    orvane::ChatWindow* window = client.conversations().openChat(peer->id);
    ASSERT_TRUE(window);
    forms::TChatingForm* form = client.chatForms().formOf(*window);
    ASSERT_TRUE(form && guitest::waitFor([&] { return form->isVisible(); }, kLong));

    QTest::mouseClick(form->findChild<QToolButton*>("fcImageBtn4"), Qt::LeftButton);
    ASSERT_NE(waitForLine(colleague, {"audio-offer", "direction=invited", "peer=10002"}), "")
        << colleague.output() << boxes.texts.join('\n').toStdString();
    auto conversation = client.conversations().audio().findByPeer(peer->id);
    ASSERT_TRUE(conversation);
    const std::string actionId = conversation->actionId();
    EXPECT_NE(window->document().innerHtml(actionId).value_or("").find("请等待回应"), std::string::npos);
    EXPECT_TRUE(form->view()->toPlainText().contains(QString::fromUtf8("您已邀请 李娜 开始音频对话")));

    auto mixer = platform::audio::makeVirtualMixer();
    mixer->setInputVolume(0, 32768);
    mixer->setOutputVolume(0, 16384);
    colleague.send("audio-accept 10002");
    ASSERT_TRUE(guitest::waitFor(
        [&] { return window->document().innerHtml(actionId).value_or("").find("正在与 李娜 进行音频对话") != std::string::npos; },
        kLong))
        << colleague.output();
    EXPECT_TRUE(form->view()->toPlainText().contains(QString::fromUtf8("李娜 接受了您的音频对话邀请。")));
    EXPECT_TRUE(form->findChild<QWidget*>("AudioControls")->isVisible());
    // The volume sliders start at the devices' volumes and set them (the virtual mixer's here).
    EXPECT_EQ(form->micSlider()->value(), 128);
    EXPECT_EQ(form->speakerSlider()->value(), 64);
    form->micSlider()->setValue(64);
    form->speakerSlider()->setValue(200);
    EXPECT_EQ(mixer->inputVolume(0), 64 * 256);
    EXPECT_EQ(mixer->outputVolume(0), 200 * 256);

    clickText(form->view(), QString::fromUtf8("结束"));
    EXPECT_NE(waitForLine(colleague, {"audio-end", "peer=10002", "reason=stopped", "by-peer=1"}), "") << colleague.output();
    EXPECT_NE(window->document().bodyHtml().find("（已结束）"), std::string::npos);
    EXPECT_FALSE(form->findChild<QWidget*>("AudioControls")->isVisible());
    // The first conversation ran the set-up wizard, which found no camera on this machine.
    EXPECT_EQ(boxes.wizards, 1);
    EXPECT_EQ(boxes.texts, QStringList{QString::fromUtf8("没有在您的机器上检测到任何视频捕获设备！")});
    client.session().userLogout();
    client.finish();
}

// How far a panel's picture is from the test pattern picture its counter blocks name (mean absolute
// difference per colour value); a large value when the panel shows nothing.
double distanceFromPattern(const QLabel* panel) {
    const QImage shown = panel->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
    if (shown.width() != platform::video::kWidth || shown.height() != platform::video::kHeight) return 255;
    std::vector<std::uint8_t> rgb(platform::video::kFrameBytes);
    for (int y = 0; y < shown.height(); ++y)
        std::memcpy(rgb.data() + 3 * y * shown.width(), shown.constScanLine(y), static_cast<std::size_t>(3 * shown.width()));
    std::vector<std::uint8_t> sent(platform::video::kFrameBytes);
    platform::video::DrawTestPattern(platform::video::ReadTestPatternCounter(rgb), sent);
    double sum = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) sum += std::abs(int{rgb[i]} - int{sent[i]});
    return sum / static_cast<double>(rgb.size());
}

// Video both ways between the desktop client and the colleague's orvane-cli, each with the virtual
// camera and audio: the colleague's invitation is shown in the chat view and accepted with its
// link, the camera panels show the colleague's pattern and the own preview, and the view's stop
// link ends it; then the contact menu's "网络摄像机(&V)..." invites the selected colleague, whose
// acceptance and stop show and hide the panels.
TEST_F(DesktopEndToEnd, VideoFromTheContactMenuAndAnAcceptedInvitationShowBothCameraPanels) {
    startServerOnLowPort();
    ASSERT_FALSE(port.empty()) << "the server did not start";
    ::setenv("ORVANE_AUDIO", "virtual", 1);
    ::setenv("ORVANE_VIDEO", "virtual", 1);
    Process& colleague = login("10003");

    MessageBoxWatch boxes;
    forms::DesktopClient client(makeProgramFolder());
    const orvane::StartResult start = client.start({});
    ASSERT_TRUE(loginThroughDialog(client, start, "10002")) << "the login dialog did not show";
    ::unsetenv("ORVANE_AUDIO");
    ::unsetenv("ORVANE_VIDEO");
    std::optional<orvane::ContactInfo> peer;
    QTreeWidget* tree = client.window().tree();
    ASSERT_TRUE(guitest::waitFor(
        [&] {
            return client.session().loggedIn() && (peer = client.conversations().contactByNumber("10003")) &&
                   findContact(tree, "李娜");
        },
        kLong));
    ASSERT_NE(waitForLine(colleague, {"presence", "number=10002"}), "") << colleague.output();

    colleague.send("video 10002");
    ASSERT_TRUE(guitest::waitFor([&] { return client.conversations().video().findByPeer(peer->id) != nullptr; }, kLong))
        << colleague.output();
    orvane::ChatWindow* window = client.conversations().openChat(peer->id);
    ASSERT_TRUE(window);
    forms::TChatingForm* form = client.chatForms().formOf(*window);
    ASSERT_TRUE(form && guitest::waitFor([&] { return form->isVisible(); }, kLong));
    EXPECT_TRUE(form->view()->toPlainText().contains(QString::fromUtf8("李娜 邀请您开始视频对话")));
    clickText(form->view(), QString::fromUtf8("接受"));
    // No device choice was stored yet: accepting ran the set-up wizard first, which stored them.
    EXPECT_EQ(boxes.wizards, 1);
    EXPECT_EQ(client.main().store().value("\\AV", "MicDevice"), "0");
    ASSERT_NE(waitForLine(colleague, {"video-state", "peer=10002", "state=active"}), "") << colleague.output();
    auto* remote = form->findChild<QWidget*>("PnlYourCamera");
    auto* local = form->findChild<QWidget*>("PnlMyCamera");
    ASSERT_TRUE(remote && local);
    EXPECT_TRUE(guitest::waitFor([&] { return remote->isVisible() && distanceFromPattern(form->remotePicture()) < 20; }, kLong))
        << "the colleague's pattern is not shown: " << distanceFromPattern(form->remotePicture());
    EXPECT_TRUE(guitest::waitFor([&] { return local->isVisible() && distanceFromPattern(form->localPicture()) < 5; }, kLong))
        << "the own preview is not shown";
    EXPECT_NE(waitForLine(colleague, {"video-frame", "peer=10002"}), "") << colleague.output();
    // A double click on the peer's pictures enlarges them: the panel makes way until the window closes.
    QTest::mouseDClick(form->remotePicture(), Qt::LeftButton);
    forms::TVideoForm* enlarged = client.chatForms().videoForm();
    ASSERT_TRUE(enlarged);
    EXPECT_FALSE(remote->isVisible());
    EXPECT_GE(enlarged->width(), forms::TVideoForm::kClientWidth);
    EXPECT_TRUE(guitest::waitFor([&] { return distanceFromPattern(enlarged->picture()) < 20; }, kLong));
    EXPECT_TRUE(guitest::waitFor([&] { return enlarged->windowTitle().contains("FPS"); }, kLong))
        << "the rate text is the enlarged window's caption: " << enlarged->windowTitle().toStdString();
    enlarged->close();
    EXPECT_TRUE(guitest::waitFor([&] { return !client.chatForms().videoForm() && remote->isVisible(); }, kLong));
    // Enlarged again, it closes with the conversation.
    QTest::mouseDClick(form->remotePicture(), Qt::LeftButton);
    ASSERT_TRUE(client.chatForms().videoForm());
    clickText(form->view(), QString::fromUtf8("结束"));
    EXPECT_NE(waitForLine(colleague, {"video-end", "peer=10002", "reason=stopped", "by-peer=1"}), "") << colleague.output();
    EXPECT_TRUE(guitest::waitFor([&] { return !client.chatForms().videoForm(); }, kLong));
    EXPECT_FALSE(remote->isVisible());
    EXPECT_FALSE(local->isVisible());

    // The contact menu on the selected colleague.
    for (QTreeWidgetItem* p = findContact(tree, "李娜")->parent(); p; p = p->parent()) p->setExpanded(true);
    QTreeWidgetItem* contact = findContact(tree, "李娜");
    tree->scrollToItem(contact);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(contact).center());
    QAction* camera = nullptr;
    for (QAction* a : client.window().findChildren<QAction*>())
        if (a->text() == QString::fromUtf8("网络摄像机(&V)...")) camera = a;
    ASSERT_TRUE(camera);
    ASSERT_TRUE(guitest::waitFor([&] { return camera->isEnabled(); }, kLong));
    camera->trigger();
    ASSERT_NE(waitForLine(colleague, {"video-offer", "direction=invited", "peer=10002"}), "")
        << colleague.output() << boxes.texts.join('\n').toStdString();
    EXPECT_TRUE(form->view()->toPlainText().contains(QString::fromUtf8("您已邀请 李娜 开始视频对话")));
    colleague.send("video-accept 10002");
    EXPECT_TRUE(guitest::waitFor([&] { return remote->isVisible() && distanceFromPattern(form->remotePicture()) < 20; }, kLong))
        << colleague.output();
    EXPECT_TRUE(form->view()->toPlainText().contains(QString::fromUtf8("李娜 接受了您的视频对话邀请。")));
    colleague.send("video-stop 10002");
    EXPECT_TRUE(guitest::waitFor([&] { return !remote->isVisible(); }, kLong));
    EXPECT_TRUE(form->view()->toPlainText().contains(QString::fromUtf8("李娜 结束了视频对话。")));
    EXPECT_EQ(boxes.wizards, 1) << "the wizard runs only while no choice is stored";
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
    client.session().userLogout();
    client.finish();
}

// "发送文件或照片(&F)..." of the contact menu opens the conversation with the selected colleague and
// the file chooser titled for him; the file chosen is offered, and his orvane-cli sees the offer.
TEST_F(DesktopEndToEnd, TheContactMenuFileEntryOpensTheConversationAndOffersTheChosenFile) {
    startServerOnLowPort();
    ASSERT_FALSE(port.empty()) << "the server did not start";
    Process& colleague = login("10003");
    const auto offered = dir / "季度报告.txt";
    { std::ofstream(offered) << "第一季度的数字"; }

    MessageBoxWatch boxes;
    forms::DesktopClient client(makeProgramFolder());
    const orvane::StartResult start = client.start({});
    ASSERT_TRUE(loginThroughDialog(client, start, "10002")) << "the login dialog did not show";
    std::optional<orvane::ContactInfo> peer;
    QTreeWidget* tree = client.window().tree();
    ASSERT_TRUE(guitest::waitFor(
        [&] {
            return client.session().loggedIn() && (peer = client.conversations().contactByNumber("10003")) &&
                   findContact(tree, "李娜");
        },
        kLong));
    ASSERT_NE(waitForLine(colleague, {"presence", "number=10002"}), "") << colleague.output();

    // The chooser is answered with the file as a person would pick it.
    QString chooserTitle;
    QTimer chooser;
    chooser.setInterval(50);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            chooserTitle = dialog->windowTitle();
            // The name typed in full, and the dialog closed with it without waiting for its
            // folder listing, which is read in the background.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(name);
            name->setText(QString::fromStdString(offered.string()));
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        }
    });
    chooser.start();
    for (QTreeWidgetItem* p = findContact(tree, "李娜")->parent(); p; p = p->parent()) p->setExpanded(true);
    QTreeWidgetItem* contact = findContact(tree, "李娜");
    tree->scrollToItem(contact);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(contact).center());
    QAction* sendFile = client.window().action(QString::fromUtf8("发送文件或照片(&F)..."));
    ASSERT_TRUE(sendFile);
    ASSERT_TRUE(guitest::waitFor([&] { return sendFile->isEnabled(); }, kLong));
    sendFile->trigger();
    chooser.stop();
    EXPECT_EQ(chooserTitle, QString::fromUtf8("请选择要给 李娜 发送的文件"));
    EXPECT_NE(waitForLine(colleague, {"file-offer", "direction=receive", "peer=10002", "季度报告.txt"}), "")
        << colleague.output() << boxes.texts.join('\n').toStdString();
    orvane::ChatWindow* window = client.conversations().windows().findTwoPerson(peer->id);
    ASSERT_TRUE(window);
    forms::TChatingForm* form = client.chatForms().formOf(*window);
    ASSERT_TRUE(form);
    EXPECT_TRUE(guitest::waitFor([&] { return form->isVisible(); }, kLong));
    EXPECT_TRUE(form->view()->toPlainText().contains(QString::fromUtf8("季度报告.txt")));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
    client.session().userLogout();
    client.finish();
}

}  // namespace
