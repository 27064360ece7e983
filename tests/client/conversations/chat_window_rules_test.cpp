#include <gtest/gtest.h>

#include "client/conversations/chat_window_rules.h"
#include "platform/gbk.h"

namespace orvane {
namespace {

const Rect kWork{0, 0, 1280, 1000};

TEST(ChatWindowPlacement, CentresTheFirstAndCascadesTheRest) {
    EXPECT_EQ(PlaceChatWindow(680, 500, kWork, std::nullopt), (Rect{300, 250, 680, 500}));
    EXPECT_EQ(PlaceChatWindow(680, 500, kWork, Rect{300, 250, 680, 500}), (Rect{320, 270, 680, 500}));
    // A step that would leave the work area starts again at the origin.
    EXPECT_EQ(PlaceChatWindow(680, 500, kWork, Rect{590, 480, 680, 500}), (Rect{0, 0, 680, 500}));
    EXPECT_EQ(ClampChatWindowSize(Rect{5, 6, 300, 800}), (Rect{5, 6, 500, 800}));
}

TEST(ChatWindowSplitter, RefusesMovesPastItsLimits) {
    // client 500: view 200, input 150, splitter at 230.
    EXPECT_EQ(MoveSplitter(230, -20, 200, 150, 500), 210);
    EXPECT_EQ(MoveSplitter(230, -56, 200, 150, 500), std::nullopt);  // view would be 144
    EXPECT_EQ(MoveSplitter(230, 32, 200, 150, 500), 262);
    EXPECT_EQ(MoveSplitter(230, 33, 200, 150, 500), std::nullopt);  // input below 118
    EXPECT_EQ(MoveSplitter(90, -11, 300, 150, 500), std::nullopt);   // above 80 from the top
}

TEST(ChatWindowAttention, NotifiesHiddenNewWindowsAndVisibleAlertedOnes) {
    struct Case {
        AttentionState s;
        bool notify;
    } cases[] = {
        {{false, false, false, false, false}, true},   // hidden, not yet alerted
        {{false, false, true, true, false}, true},     // visible and alerted, in the background
        {{false, false, true, false, false}, false},   // visible, not alerted
        {{false, false, false, true, false}, false},   // hidden and already alerted
        {{true, false, false, false, false}, false},   // has the focus
        {{false, true, false, false, false}, false},   // foreground
        {{false, false, false, false, true}, false},   // sounds off
    };
    for (const auto& c : cases) EXPECT_EQ(ShouldNotifyOnAppend(c.s), c.notify);
}

TEST(ChatWindowTexts, CaptionsAndNotices) {
    std::vector<ListedParticipant> two{{"李四", "10002", "断开"}};
    EXPECT_EQ(ChatWindowCaption(two), "李四(10002) - 对话");
    EXPECT_EQ(ParticipantListCaption(2), "当前对话（1）");
    EXPECT_EQ(OfflineNoticeText(two, true), "因为没有联机，李四 要到下次登录才能收到您的消息！");

    std::vector<ListedParticipant> three{{"a", "1", "联机"}, {"b", "2", "显示为脱机"}, {"c", "3", "离开"}};
    EXPECT_EQ(OfflineNoticeText(three, false), "因为没有联机，某个用户 要到下次登录才能收到您的消息！");
    three[0].stateText = "断开";
    EXPECT_EQ(OfflineNoticeText(three, false), "因为没有联机，某些用户 要到下次登录才能收到您的消息！");
    three[0].stateText = three[1].stateText = "联机";
    EXPECT_EQ(OfflineNoticeText(three, false), std::nullopt);

    EXPECT_EQ(CloseQuestion(2), "有 2 个任务在本窗口还未结束，确定要关闭吗！");
}

TEST(ChatWindowTexts, TypingNoticeIsCutTo46BytesWithoutSplittingACharacter) {
    EXPECT_EQ(TypingNoticeText("张三"), "张三 正在输入消息...");
    std::string longName(20, 'x');
    longName += "王";  // 22 bytes, then 16 bytes of suffix = 38 fits
    EXPECT_EQ(TypingNoticeText(longName), longName + " 正在输入消息...");
    std::string name = std::string(31, 'y') + "王王";  // 35 bytes: 11 bytes of the suffix fit
    std::string notice = TypingNoticeText(name);
    EXPECT_LE(platform::gbk::fromUtf8(notice).size(), 46u);
    EXPECT_EQ(notice, name + " 正在输入消");
}

}  // namespace
}  // namespace orvane
