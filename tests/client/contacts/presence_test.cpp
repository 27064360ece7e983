/*
 * Tests the presence side of the client. HandlePresenceChange turns the old and new presence of a
 * listed user into notices, sounds, session teardown and tree rebuilds. BuildStatePayload and
 * MakeOwnDisplay turn the own record into a server payload and into label, tray and menu text.
 * AutoAwayBusy switches the own presence from idle time and full-screen state, and PopupNotice
 * moves a notice window through its phases. The fixture wires lists, UI, clock and session hooks
 * into one PresenceContext, and text lengths are measured in GBK bytes.
 */
#include "client/contacts/presence.h"

#include <gtest/gtest.h>

#include "client/contacts/auto_away.h"
#include "client/contacts/popup_notice.h"
#include "platform/clock.h"
#include "platform/gbk.h"
#include "platform/recording_ui.h"
#include "protocol/command_catalogue.h"
#include "tests/client/contacts/contact_fixtures.h"

using namespace orvane;
using namespace contactfixtures;

namespace {

class PresenceTest : public ::testing::Test {
protected:
    // Own number 1000 makes user 1 the own record. Ann starts online (离开) and Ben offline (显示为脱机).
    PresenceTest() {
        lists.setOwnNumber("1000");
        for (auto& u : {user(1, "1000", "Me", "联机"), user(2, "1002", "Ann", "离开"), user(3, "1003", "Ben", "显示为脱机")})
            lists.applyUserEntry(userEntry(UserChange::Initial, u));
        context.lists = &lists;
        context.ui = &ui;
        context.clock = &clock;
        context.soundFolder = "/prog/Sound";
        // The context reads dontSee and loginTick through lambdas, so a test can change them later
        // and the next call sees the new values.
        context.dontSeeConnect = [this] { return dontSee; };
        context.loginTick = [this] { return loginTick; };
        // Each hook appends its kind and the user id to ended, which records both which teardown
        // steps ran and their order.
        context.hooks.endFileTransfers = [this](std::int32_t id) { ended.push_back("file " + std::to_string(id)); };
        context.hooks.endAudioSessions = [this](std::int32_t id) { ended.push_back("audio " + std::to_string(id)); };
        context.hooks.endVideoSessions = [this](std::int32_t id) { ended.push_back("video " + std::to_string(id)); };
        context.hooks.freePeerLink = [this](std::int32_t id) { ended.push_back("peer " + std::to_string(id)); };
        context.rebuildTree = [this] { ++rebuilds; };
        context.refreshOwnDisplay = [this] { ++ownRefreshes; };
        // Login is placed 20 s before each test starts, past the silent period after login.
        loginTick = clock.tickMs();
        clock.advance(20000);
    }
    // Copies the stored record and changes only its presence, so the lists still hold the old
    // presence when the handler compares the two. The handler then stores the new one.
    void change(std::int32_t id, const std::string& presence) {
        UserRecord r = *lists.user(id);
        r.presence = presence;
        HandlePresenceChange(context, r);
    }
    ContactLists lists;
    platform::RecordingUi ui;
    platform::ManualClock clock;
    PresenceContext context;
    bool dontSee = false;
    std::uint32_t loginTick = 0;
    std::vector<std::string> ended;
    int rebuilds = 0;
    int ownRefreshes = 0;
};

}  // namespace

TEST_F(PresenceTest, NoticesFollowTheOnlineOfflineBoundary) {
    // The cases run in order on the same users, so each starts from the presence the previous case
    // left. 离开 and 忙碌 count as online, 断开 and 显示为脱机 as offline. Only a change across that line
    // gives a notice and a sound.
    struct Case {
        std::int32_t user;
        const char* to;
        const char* notice;  // empty: none
        const char* sound;
    } cases[] = {
        {2, "显示为脱机", "Ann 刚刚离线", "/prog/Sound/out.wav"},  // 离开 -> 显示为脱机
        {2, "断开", "", ""},                                        // offline -> offline: none
        {2, "忙碌", "Ann 刚刚上线", "/prog/Sound/in.wav"},
        {2, "离开", "", ""},                                        // online -> online: none
        {1, "断开", "", ""},                                        // never for the own user
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        // The UI record is cleared per case, so each case checks only its own calls.
        ui.clear();
        change(c.user, c.to);
        EXPECT_EQ(lists.user(c.user)->presence, c.to);
        auto notices = ui.callsOf("notice");
        if (*c.notice) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].caption, "系统信息");
            EXPECT_EQ(notices[0].text, c.notice);
            ASSERT_EQ(ui.callsOf("sound").size(), 1u);
            EXPECT_EQ(ui.callsOf("sound")[0].text, c.sound);
        } else {
            EXPECT_TRUE(notices.empty());
            EXPECT_TRUE(ui.callsOf("sound").empty());
        }
    }
    // Only the own user's change refreshes the own display: one such case, one refresh.
    EXPECT_EQ(ownRefreshes, 1);
}

TEST_F(PresenceTest, ChangesInTheFirstTenSecondsOrWithDontSeeConnectAreSilentButStillMoveTheUser) {
    // 9999 ms after login is still inside the first ten seconds. Later, dontSee alone keeps the
    // change silent. Both changes still rebuild the tree.
    loginTick = clock.tickMs() - 9999;
    change(2, "断开");
    dontSee = true;
    loginTick = clock.tickMs() - 60000;
    change(2, "联机");
    EXPECT_TRUE(ui.callsOf("notice").empty());
    EXPECT_TRUE(ui.callsOf("sound").empty());
    EXPECT_EQ(rebuilds, 2);
}

TEST_F(PresenceTest, DisconnectEndsTheUsersSessionsAndLinkOnly) {
    // Going to 断开 ends that user's file transfers, audio, video and peer link, in that order.
    // 显示为脱机 ends none of them.
    change(2, "断开");
    EXPECT_EQ(ended, (std::vector<std::string>{"file 2", "audio 2", "video 2", "peer 2"}));
    ended.clear();
    change(3, "显示为脱机");
    EXPECT_TRUE(ended.empty());
}

TEST_F(PresenceTest, UnknownUsersAreIgnored) {
    // An id that is not in the lists triggers no hook and is not added.
    UserRecord stranger = user(99, "1099", "X", "断开");
    HandlePresenceChange(context, stranger);
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(lists.users().size(), 3u);
}

TEST_F(PresenceTest, OfflineNoticeIsCutAtThirtyNineGbkBytes) {
    // Appending " 刚刚离线" would make 40 bytes, over the 39 allowed. A cut at 39 would split 线, so
    // that character is dropped whole.
    lists.user(2)->nickname = "a一二三四五六七八九十一二三四五";  // 31 bytes in GBK
    lists.user(2)->presence = "联机";
    change(2, "断开");
    std::string text = ui.callsOf("notice").at(0).text;
    EXPECT_EQ(platform::gbk::fromUtf8(text).size(), 38u);  // 31 + " 刚刚离" (7): no half character
    EXPECT_EQ(text, "a一二三四五六七八九十一二三四五 刚刚离");
}

TEST(StatePayload, CopiesTheOwnRecordWithNewTextDevicesAndZeroedBytes) {
    UserRecord own = user(7, "1000", "小明", "联机");
    own.raw.fill(0xAB);
    own.balance = 1234;
    // The two flags after the presence are written as the audio and video characters '1' and '0'.
    auto payload = BuildStatePayload(own, "忙碌", true, false);
    ASSERT_EQ(payload.size(), 260u);
    EXPECT_EQ(payload[0], CMD_STATE);
    EXPECT_EQ(payload[1], 2);                             // kind
    EXPECT_EQ(payload[2], 1);                             // 32-bit 1
    EXPECT_EQ(payload[6], 1);                             // 32-bit 1
    auto decoded = DecodeData<UserListEntry>(std::span(payload).subspan(1));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->record.presence, platform::gbk::fromUtf8("忙碌"));
    EXPECT_EQ(decoded->record.nickname, platform::gbk::fromUtf8("小明"));
    EXPECT_EQ(decoded->record.audio, '1');
    EXPECT_EQ(decoded->record.video, '0');
    EXPECT_EQ(decoded->record.balance, 1234);
    // Twenty-one bytes starting at offset 35 are zeroed whatever the source record held.
    for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(payload[10 + 25 + i], 0) << i;
    EXPECT_EQ(payload[10 + 120], 0xAB);  // bytes without a field travel unchanged
}

TEST(OwnDisplay, LabelTrayAndMenuFollowThePresence) {
    UserRecord own = user(1, "1000", "小明", "离开");
    own.balance = 12345;
    // With a null width check the full label is kept.
    auto d = MakeOwnDisplay(&own, "Lumafon", nullptr);
    EXPECT_EQ(d.label, "小明（离开）");
    EXPECT_EQ(d.trayHint, "Lumafon -- 小明（离开）");
    EXPECT_EQ(d.trayPicture, 2);
    EXPECT_EQ(d.checkedItem, "离开(&A)");
    // A balance of 12345 is shown divided by 100 with two decimals: 123.45.
    EXPECT_EQ(d.balance, "当前余额(元):123.45");
    own.presence = "在写代码";
    d = MakeOwnDisplay(&own, "Lumafon", nullptr);
    // A presence that no menu item names checks the 其它(&I)... item and keeps tray picture 2. 显示为脱机
    // gives picture 4. No own record gives 未登录 and picture 0.
    EXPECT_EQ(d.checkedItem, "其它(&I)...");
    EXPECT_EQ(d.trayPicture, 2);
    own.presence = "显示为脱机";
    EXPECT_EQ(MakeOwnDisplay(&own, "Lumafon", nullptr).trayPicture, 4);
    auto none = MakeOwnDisplay(nullptr, "Lumafon", nullptr);
    EXPECT_EQ(none.label, "未登录");
    EXPECT_EQ(none.trayHint, "Lumafon -- 未登录");
    EXPECT_EQ(none.trayPicture, 0);
}

TEST(OwnDisplay, ANarrowLabelShortensTheNicknameByWholeCharacters) {
    // The label is shortened only when it does not fit. In full it is 17 GBK bytes.
    UserRecord own = user(1, "1000", "ab中文cde", "联机");
    // Fits when the GBK form of the label is at most 16 bytes.
    auto fits = [](const std::string& s) { return platform::gbk::fromUtf8(s).size() <= 16; };
    // "ab中" (4 bytes) + " ...（联机）" (12 bytes): the half of "文" is never kept.
    EXPECT_EQ(MakeOwnDisplay(&own, "Lumafon", fits).label, "ab中 ...（联机）");
    auto fitsLess = [](const std::string& s) { return platform::gbk::fromUtf8(s).size() <= 15; };
    // With a 15-byte limit, "ab中" plus the 12-byte tail makes 16, so 中 goes too, leaving 14 bytes.
    EXPECT_EQ(MakeOwnDisplay(&own, "Lumafon", fitsLess).label, "ab ...（联机）");
}

TEST(PresenceMenu, ItemsSendTheirCaptionWithoutTheSuffix) {
    // The mnemonic suffix and the surrounding spaces are stripped.
    EXPECT_EQ(PresenceOfMenuItem("离开(&A)"), "离开");
    EXPECT_EQ(PresenceOfMenuItem(" 参加会议(&M) "), "参加会议");
    // The comparison ignores ASCII case.
    EXPECT_TRUE(SamePresence("Coding", "coding"));
    auto box = OtherPresenceInputBox();
    EXPECT_EQ(box.caption, "输入");
    EXPECT_EQ(box.prompt, "您要将当前的状态更改为：");
    // type returns false for 21 characters and leaves the earlier 20 in the box. The result is the
    // typed text on OK, and empty on cancel or when only spaces were typed.
    EXPECT_TRUE(box.type("一二三四五六七八九十一二三四五六七八九十"));  // 20 characters
    EXPECT_FALSE(box.type("一二三四五六七八九十一二三四五六七八九十一"));
    EXPECT_EQ(PresenceFromInputBox(true, box), "一二三四五六七八九十一二三四五六七八九十");
    EXPECT_EQ(PresenceFromInputBox(false, box), "");
    box.type("   ");
    EXPECT_EQ(PresenceFromInputBox(true, box), "");
}

namespace {

struct FakeProbe : DesktopProbe {
    // nullopt stands for a probe that could not answer.
    std::optional<std::uint64_t> idle = 0;
    std::optional<bool> fullScreen = false;
    std::optional<std::uint64_t> idleMs() override { return idle; }
    std::optional<bool> fullScreenInFront() override { return fullScreen; }
};

struct AutoAwayFixture {
    FakeProbe probe;
    std::string own = "联机";
    std::vector<std::string> sent;
    bool treeShown = true;
    bool captureOpen = false;
    // The four callbacks, in order: read the own presence, send a new one, tell whether the tree
    // is shown, and tell whether capture is open.
    AutoAwayBusy away{&probe,
                      {[this] { return own; },
                       [this](const std::string& s) {
                           sent.push_back(s);
                           own = s;  // the server echoes the change back at once here
                       },
                       [this] { return treeShown; }, [this] { return captureOpen; }}};
};

}  // namespace

TEST(AutoAway, IdleForFiveMinutesGoesAwayAndInputComesBack) {
    AutoAwayFixture f;
    // Exactly 300000 ms is not enough. One more ms gives 离开, a further tick sends nothing, and a
    // short idle time then brings back 联机.
    f.probe.idle = 300000;
    f.away.tick();
    EXPECT_TRUE(f.sent.empty());  // not more than 300 s yet
    f.probe.idle = 300001;
    f.away.tick();
    EXPECT_EQ(f.sent, std::vector<std::string>{"离开"});
    f.away.tick();
    EXPECT_EQ(f.sent.size(), 1u);
    f.probe.idle = 10;
    f.away.tick();
    EXPECT_EQ(f.sent, (std::vector<std::string>{"离开", "联机"}));
}

TEST(AutoAway, AStateTheUserChoseIsNeverUndone) {
    AutoAwayFixture f;
    // Presence the user set (离开, then 忙碌) is left alone even though the user is active.
    f.own = "离开";
    f.probe.idle = 10;
    f.probe.fullScreen = false;
    f.away.tick();
    f.own = "忙碌";
    f.away.tick();
    EXPECT_TRUE(f.sent.empty());
}

TEST(AutoAway, FullScreenMeansBusyUnlessUncheckedOrCapturing) {
    AutoAwayFixture f;
    // A full-screen window in front gives 忙碌 only while autoBusy is on and no capture is open.
    // Leaving full screen restores 联机.
    f.probe.fullScreen = true;
    f.captureOpen = true;
    f.away.tick();
    EXPECT_TRUE(f.sent.empty());
    f.captureOpen = false;
    f.away.autoBusy = false;
    f.away.tick();
    EXPECT_TRUE(f.sent.empty());
    f.away.autoBusy = true;
    f.away.tick();
    EXPECT_EQ(f.sent, std::vector<std::string>{"忙碌"});
    f.probe.fullScreen = false;
    f.away.tick();
    EXPECT_EQ(f.sent, (std::vector<std::string>{"忙碌", "联机"}));
}

TEST(AutoAway, InactiveWithoutAProbeAnswerOrWhileTheTreeIsHidden) {
    AutoAwayFixture f;
    // A hidden tree blocks even a long idle time, and nothing happens when neither probe answers.
    f.treeShown = false;
    f.probe.idle = 999999;
    f.away.tick();
    f.treeShown = true;
    f.probe.idle.reset();
    f.probe.fullScreen.reset();
    f.away.tick();
    EXPECT_TRUE(f.sent.empty());
    // Without a probe the object reports itself inactive, and its tick can still be called.
    AutoAwayBusy noProbe(nullptr, {});
    EXPECT_FALSE(noProbe.active());
    noProbe.tick();
}

TEST(PopupNotice, RisesOnItsFirstTickClosesAfterTheFourthAndSinksAway) {
    NoticeArea area{0, 0, 1000, 700};
    PopupNotices list;
    PopupNotice& n = list.open("系统信息", "Ann 刚刚上线", true, area, 200, 110);
    // The notice sits 3 pixels in from the right edge and starts 10 below the area's bottom.
    EXPECT_EQ(n.x(), 1000 - 200 - 3);
    EXPECT_EQ(n.y(), 710);  // just below the work area
    n.step();
    EXPECT_EQ(n.y(), 710);  // nothing moves before the first tick
    // After the first tick it rises 15 pixels a step, from 710 to 590.
    n.tick();
    int steps = 0;
    while (n.phase() == PopupNotice::Phase::Rising && steps < 100) {
        n.step();
        ++steps;
    }
    EXPECT_EQ(n.phase(), PopupNotice::Phase::Shown);
    EXPECT_EQ(n.y(), 700 - 110);
    EXPECT_EQ(steps, 8);  // 120 pixels at 15 a step
    // Two more ticks keep it shown; the fourth turns it to Falling.
    n.tick();
    n.tick();
    EXPECT_EQ(n.phase(), PopupNotice::Phase::Shown);
    n.tick();
    EXPECT_EQ(n.phase(), PopupNotice::Phase::Falling);
    while (n.phase() == PopupNotice::Phase::Falling) n.step();
    // It sinks until it passes the bottom of the area, and prune then removes it from the list.
    EXPECT_GE(n.y(), 700);
    list.prune();
    EXPECT_TRUE(list.notices().empty());
}

TEST(PopupNotice, ANoticeThatStaysClosesOnAClick) {
    PopupNotices list;
    // With false, ticks never close the notice: after ten ticks and twenty steps it is still
    // shown, and only a click closes it.
    PopupNotice& n = list.open("提示", "text", false, NoticeArea{}, 200, 110);
    for (int i = 0; i < 10; ++i) n.tick();
    for (int i = 0; i < 20; ++i) n.step();
    EXPECT_EQ(n.phase(), PopupNotice::Phase::Shown);
    n.click();
    for (int i = 0; i < 20; ++i) n.step();
    EXPECT_EQ(n.phase(), PopupNotice::Phase::Closed);
}
