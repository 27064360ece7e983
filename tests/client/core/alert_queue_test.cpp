/*
 * Tests the tray alert queue against a recording UI and a host stub that logs each window the
 * queue asks for, so a test can compare the exact order of opens, sounds and tray pictures.
 * Entries are added as hidden chats or system messages, and openFromTray takes the first entry and
 * opens its window. When the queue is empty, openFromTray brings up the main window instead. While
 * entries remain, the queue cycles tray pictures on a timer run by the main loop, which the tests
 * pump by hand.
 */
#include "client/core/alert_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/recording_ui.h"
#include "tests/support/wait.h"

using namespace orvane;

namespace {

// Turns each host callback into a short string, so a whole sequence of calls can be checked with
// one vector comparison.
struct RecordingHost : AlertQueueHost {
    std::vector<std::string> calls;
    void showMainWindowFromTray() override { calls.push_back("main"); }
    void showChatWindow(ChatWindowKey key) override { calls.push_back("chat " + std::to_string(key)); }
    void showPresenceIcon() override { calls.push_back("presence"); }
    void openPendingSystemMessage() override { calls.push_back("system"); }
};

class AlertQueueTest : public ::testing::Test {
protected:
    // Collects the text of every trayPicture call in call order. Tests clear the UI first, so only
    // pictures from the step under test are counted.
    std::vector<std::string> pictures() {
        std::vector<std::string> names;
        for (auto& c : ui.callsOf("trayPicture")) names.push_back(c.text);
        return names;
    }

    // Declared before the queue so that the loop, UI and host exist when the queue's constructor
    // takes references to them, and are destroyed after it.
    std::unique_ptr<platform::MainLoop> loop = platform::makeThreadMainLoop();
    platform::RecordingUi ui;
    RecordingHost host;
    AlertQueue queue{*loop, ui, host};
};

}  // namespace

TEST_F(AlertQueueTest, OpeningFromTheTrayTakesEntriesInOrder) {
    queue.chatWhileHidden(7);
    queue.chatWhileHidden(7);  // queued once
    queue.systemMessage(false, "/snd/Type.wav");
    queue.chatWhileHidden(9);
    // The repeated chat 7 adds nothing, so three entries remain, and only one sound call is
    // expected across all the adds.
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(ui.callsOf("sound").size(), 1u);

    queue.openFromTray();
    queue.openFromTray();
    queue.openFromTray();
    EXPECT_FALSE(queue.cycling());
    queue.openFromTray();  // nothing left: the main window comes up and flashes
    // The third open empties the queue, which stops cycling and shows the presence icon again. The
    // fourth open, with nothing queued, shows the main window.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"chat 7", "system", "presence", "chat 9", "main"}));
    EXPECT_EQ(ui.callsOf("flash").size(), 1u);
}

TEST_F(AlertQueueTest, ASystemMessageShownElsewhereLeavesTheQueue) {
    queue.chatWhileHidden(7);
    queue.systemMessage(true, "/snd/Type.wav");
    queue.systemMessage(true, "/snd/Type.wav");
    // Each system message is its own entry here: two were added and one take removes one, leaving
    // chat 7 and the other message.
    EXPECT_TRUE(queue.takeSystemMessage());
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_TRUE(queue.cycling());
    queue.removeChat(7);
    ui.clear();
    EXPECT_TRUE(queue.takeSystemMessage());  // the last entry: cycling ends, the presence is back
    EXPECT_FALSE(queue.takeSystemMessage());
    EXPECT_FALSE(queue.cycling());
    EXPECT_EQ(host.calls.back(), "presence");
    queue.openFromTray();
    EXPECT_EQ(host.calls.back(), "main");  // nothing was opened for the taken entries
}

TEST_F(AlertQueueTest, PictureSetFollowsTheFirstEntry) {
    queue.systemMessage(true, "/snd/Type.wav");  // silent
    EXPECT_TRUE(ui.callsOf("sound").empty());
    queue.chatWhileHidden(3);
    EXPECT_TRUE(queue.cycling());
    // The silent system message was queued first, so the tray keeps the system picture set even
    // after a chat is added behind it.
    EXPECT_EQ(pictures(), std::vector<std::string>{"system-alert-1"});
    ui.clear();
    queue.openFromTray();  // the chat window is first now
    EXPECT_EQ(pictures(), std::vector<std::string>{"chat-alert-1"});

    // The timer moves the picture on every 400 ms.
    ui.clear();
    // Pumping the loop on this thread is what runs the picture timer. The 20 second limit only
    // bounds a stuck test.
    testsupport::waitUntil(
        [&] {
            loop->pump();
            return pictures().size() >= 2;
        },
        std::chrono::seconds(20));
    // Frames alternate between the set's two pictures, starting from the frame after the one set
    // on open.
    EXPECT_EQ(pictures(), (std::vector<std::string>{"chat-alert-2", "chat-alert-1"}));
}

TEST_F(AlertQueueTest, ClosedChatWindowsAndLogoutLeaveNoAlert) {
    queue.chatWhileHidden(1);
    queue.chatWhileHidden(2);
    queue.removeChat(1);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_TRUE(queue.cycling());
    queue.removeChat(2);
    EXPECT_FALSE(queue.cycling());
    // Removing the last chat ends cycling and restores the presence icon. That is the only host
    // call in this part, since no entry was opened.
    EXPECT_EQ(host.calls, std::vector<std::string>{"presence"});

    queue.chatWhileHidden(5);
    // clear empties the queue in one step, so entry 5 is neither queued nor keeps the tray
    // cycling.
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_FALSE(queue.cycling());
    EXPECT_FALSE(queue.queued(5));
}
