/*
 * Checks ChatWindowList and ChatWindow through ChatFixture. It covers how windows are found or
 * made for a participant block, what their captions, lists and notices say, and how member
 * additions, typing notices, links and closing behave. It also covers which hooks a front end sees
 * as windows come and go. Tests build on the fixture's contacts kPeer and kThird, the non-contact
 * 999 and the fake clock, UI and peer links.
 */
#include "tests/support/chat_fixture.h"

namespace orvane {
namespace {

using ChatWindowTest = ChatFixture;

// Builds a participant block from the ids in the given order, with count set to how many ids were
// given.
ChatParticipants block(std::initializer_list<std::int32_t> ids) {
    ChatParticipants p;
    for (auto id : ids) p.ids[p.count++] = id;
    return p;
}

TEST_F(ChatWindowTest, OneWindowPerSetOfParticipantsInAnyOrder) {
    ChatWindow* a = windows_.FindOrCreateChatWindow(block({kOwn, kPeer}), true);
    ASSERT_NE(a, nullptr);
    // The same two ids in the other order find the same window.
    EXPECT_EQ(windows_.FindOrCreateChatWindow(block({kPeer, kOwn}), true), a);
    // With create false, a set that has no window returns nullptr and makes nothing.
    EXPECT_EQ(windows_.FindOrCreateChatWindow(block({kOwn, kPeer, kThird}), false), nullptr);
    // The same three ids in another order make one new window, separate from the two-person one.
    ChatWindow* group = windows_.FindOrCreateChatWindow(block({kThird, kOwn, kPeer}), true);
    EXPECT_NE(group, a);
    EXPECT_EQ(windows_.windows().size(), 2u);
    // Peer links exist for every listed contact; strangers get none.
    windows_.FindOrCreateChatWindow(block({kOwn, 999}), false);
    // Links were opened only for kPeer and kThird, because 999 is not a contact.
    EXPECT_EQ(peers_.links, (std::vector<std::int32_t>{kPeer, kThird}));
    EXPECT_EQ(windows_.findTwoPerson(kPeer), a);
    // findTwoPerson ignores the group window that also holds kThird.
    EXPECT_EQ(windows_.findTwoPerson(kThird), nullptr);
}

TEST_F(ChatWindowTest, CountsOutsideOneToSixteenMakeNoWindow) {
    ChatParticipants p = block({kOwn, kPeer});
    p.count = 0;
    // Counts of 0, 17 and -3 are all refused before any window is made.
    EXPECT_EQ(windows_.FindOrCreateChatWindow(p, true), nullptr);
    p.count = 17;
    EXPECT_EQ(windows_.FindOrCreateChatWindow(p, true), nullptr);
    p.count = -3;
    EXPECT_EQ(windows_.FindOrCreateChatWindow(p, true), nullptr);
    EXPECT_TRUE(windows_.windows().empty());
}

TEST_F(ChatWindowTest, TitleListAndOfflineNotice) {
    contacts_.setState(kPeer, "断开");
    ChatWindow& w = twoPerson();
    w.setShown(true);
    // The caption is the peer's name and number; the list caption counts the others besides the
    // owner.
    EXPECT_EQ(w.caption(), "小王(10200) - 对话");
    EXPECT_EQ(w.listCaption(), "当前对话（1）");
    // A peer in the 断开 state, set above, gives the offline notice for the single named peer.
    EXPECT_EQ(w.noticeKind(), ChatWindow::NoticeKind::Offline);
    EXPECT_EQ(w.noticeText(), "因为没有联机，小王 要到下次登录才能收到您的消息！");

    ChatWindow* group = windows_.FindOrCreateChatWindow(block({kOwn, kPeer, kThird, 999}), true);
    group->setShown(true);
    EXPECT_EQ(group->listed().size(), 2u);  // the stranger is not listed
    // The list caption still counts three others, the stranger included, although only two are
    // listed.
    EXPECT_EQ(group->listCaption(), "当前对话（3）");
    // One offline member among several gives the wording for a single unnamed user.
    EXPECT_EQ(group->noticeText(), "因为没有联机，某个用户 要到下次登录才能收到您的消息！");
}

TEST_F(ChatWindowTest, SystemWindowKeepsItsLook) {
    // A block that holds -1 makes the system window.
    ChatWindow* w = windows_.FindOrCreateChatWindow(block({kOwn, -1}), true);
    w->setShown(true);
    EXPECT_TRUE(w->systemWindow());
    EXPECT_EQ(w->caption(), "系统消息");
    // Adding members later does not change the system window's caption.
    w->addMembers(block({kPeer}));
    EXPECT_EQ(w->caption(), "系统消息");
}

TEST_F(ChatWindowTest, MemberAdditionsStopAtSixteen) {
    ChatWindow& w = twoPerson();
    ChatParticipants added;
    for (int i = 0; i < 16; ++i) added.ids[added.count++] = 1000 + i;
    // Two members plus sixteen additions go over the limit: the first fourteen are taken in order,
    // up to id 1013, and the rest are dropped.
    w.addMembers(added);
    EXPECT_EQ(w.participants().count, 16);
    EXPECT_EQ(w.participants().ids[2], 1000);
    EXPECT_EQ(w.participants().ids[15], 1013);
}

TEST_F(ChatWindowTest, TypingNoticeHidesByItselfAfterFiveSeconds) {
    ChatWindow& w = twoPerson();
    w.setShown(true);
    w.showTypingNotice();
    EXPECT_EQ(w.noticeText(), "小王 正在输入消息...");
    // At exactly 5000 ms the notice stays; one more ms hides it.
    clock_.advance(5000);
    w.typingTimer();
    EXPECT_EQ(w.noticeKind(), ChatWindow::NoticeKind::Typing);
    clock_.advance(1);
    w.typingTimer();
    EXPECT_EQ(w.noticeKind(), ChatWindow::NoticeKind::None);
}

TEST_F(ChatWindowTest, LinksOpenFilesOrGoToTheirOwnerAndWebLinksPass) {
    struct Handler : ChatLinkHandler {
        std::vector<LinkRoute> routes;
        void handle(ChatWindow&, const LinkRoute& r) override { routes.push_back(r); }
    } handler;
    ChatWindow& w = twoPerson();
    // The TFAccept_ link goes to the handler as FileAccept, with the id that follows the
    // underscore.
    EXPECT_TRUE(w.navigate("about:blankTFAccept_f1", &handler));
    EXPECT_TRUE(w.navigate("File://_/tmp/My%20File.txt", &handler));
    // A web link returns false, so the window does not take it.
    EXPECT_FALSE(w.navigate("http://example.org", &handler));
    ASSERT_EQ(handler.routes.size(), 1u);
    EXPECT_EQ(handler.routes[0].action, LinkAction::FileAccept);
    EXPECT_EQ(handler.routes[0].id, "f1");
    ASSERT_EQ(ui_.callsOf("open").size(), 1u);
    EXPECT_EQ(ui_.callsOf("open")[0].text, "/tmp/My File.txt");
}

TEST_F(ChatWindowTest, ClosingWithTasksAsksOnceAndCancelKeepsThem) {
    struct Tasks : ChatTasks {
        int running = 1;
        int ended = 0;
        int countTasks(const ChatWindow&) const override { return running; }
        void endTasks(ChatWindow&) override { ++ended; }
    } tasks;
    env_.tasks = &tasks;
    ChatWindow& w = twoPerson();
    // Cancel is scripted for the question that the one running task brings up.
    ui_.scriptAnswer(platform::Answer::Cancel);
    // Cancel keeps the window open and ends no tasks.
    EXPECT_FALSE(w.confirmClose());
    EXPECT_EQ(tasks.ended, 0);
    ASSERT_EQ(ui_.callsOf("messageBox").size(), 1u);
    EXPECT_EQ(ui_.callsOf("messageBox")[0].text, "有 1 个任务在本窗口还未结束，确定要关闭吗！");
    // The second call returns true, and closing then ends the tasks exactly once.
    EXPECT_TRUE(w.confirmClose());
    windows_.close(w);
    EXPECT_EQ(tasks.ended, 1);
    EXPECT_TRUE(windows_.windows().empty());
    // tasks lives on the stack, so the pointer is cleared before tasks goes out of scope.
    env_.tasks = nullptr;
}

// A front end follows windows through the list's hooks: a window is announced once when made
// (also when a message makes it), and every window is announced before it goes, while it is
// still alive and listed.
TEST_F(ChatWindowTest, HooksFollowWindowsComingAndGoing) {
    std::vector<std::string> seen;
    ChatWindowList::Hooks hooks;
    hooks.created = [&](ChatWindow& w) { seen.push_back("created " + std::to_string(w.serial())); };
    hooks.closing = [&](ChatWindow& w) {
        // closing runs while the window can still be found by its serial.
        EXPECT_NE(windows_.bySerial(w.serial()), nullptr);
        seen.push_back("closing " + std::to_string(w.serial()) + " " + w.caption());
    };
    windows_.setHooks(hooks);
    ChatWindow& a = twoPerson();
    windows_.FindOrCreateChatWindow(block({kPeer, kOwn}), true);  // found, not made again
    // With create false nothing is made, so the created hook does not fire.
    windows_.FindOrCreateChatWindow(block({kOwn, kThird}), false);
    // Made here as serial 2.
    windows_.FindOrCreateChatWindow(block({kOwn, kThird}), true);
    windows_.close(a);
    // closeAll announces the remaining window before removing it.
    windows_.closeAll();
    EXPECT_TRUE(windows_.windows().empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"created 1", "created 2", "closing 1 小王(10200) - 对话",
                                              "closing 2 老李(10300) - 对话"}));
}

}  // namespace
}  // namespace orvane
