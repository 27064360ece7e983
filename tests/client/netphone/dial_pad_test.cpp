/*
 * Tests the dial pad and call controller against the fake engine, UI, ring, mixer, handset and log
 * of PhoneFixture. Each poll reads the engine's state and reason and sets the status text, the
 * buttons, the ring, missed-call rows and hang-ups. Key, typing, slider and handset handlers turn
 * input into digits, tones, calls or mixer levels, depending on the call state. Dialling places
 * the call, logs it and names the callee kind. Login fills the controller's context, and logout
 * empties it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "phone_fixture.h"
#include "tests/support/packed_field.h"

namespace {

using phonetest::PhoneFixture;

// Counts exact matches among the engine calls the fake recorded.
int count(const std::vector<std::string>& calls, const std::string& what) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}

// Each case polls once in the prior state, then clears the recorded engine calls so that only the
// new state's hang-ups count. It then polls ticks times in the new state. The dial flag is
// expected to govern clear-all as well.
TEST(CallStatusPoll, FollowsTheEngineStateAsTheTableSays) {
    const struct {
        int prior, state, reason, ticks;
        const char* status;
        bool dial, hangup;
        int missedRows;
        bool ringing;
        int hangups;
    } cases[] = {
        {0, 0, 0, 1, " 空闲.", true, false, 0, false, 0},
        {0, 0, 1, 1, " 空闲. 通讯出错", true, false, 0, false, 0},
        {0, 1, 0, 1, " 开始拨号...", false, true, 0, false, 0},
        {0, 2, 5, 1, " 正在拨号... 余额为0", false, true, 0, true, 0},
        // The first tick of a connected call starts the clock and shows nothing else.
        {2, 3, 0, 1, " 正在拨号...", false, true, 0, true, 0},
        {2, 3, 0, 2, " 接通电话", false, true, 0, false, 0},
        {0, 4, 6, 1, " 电话断开 对方挂断", false, true, 0, false, 1},
        {0, 5, 0, 1, " 电话断开", false, true, 0, false, 1},
        {0, 7, 2, 1, " 系统忙", false, true, 0, false, 1},
        {0, 10, 0, 1, "", false, true, 0, false, 0},
        {0, 11, 0, 1, "来电", true, true, 1, true, 0},
        {11, 11, 0, 2, "来电", true, true, 1, true, 0},
        {11, 12, 0, 2, "来电接通", false, true, 1, false, 0},
        {12, 13, 6, 1, "来电挂断 对方挂断", false, true, 0, false, 1},
        {0, 42, 9, 1, "", false, true, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " after " + std::to_string(c.prior));
        PhoneFixture f("poll");
        // States 11 and 12 need a ringing number before they are entered.
        if (c.prior == 11 || c.prior == 12) f.engine.ring("13912345678");
        f.engine.set(c.prior, 0);
        f.pad.poll();
        f.engine.calls.clear();
        f.engine.set(c.state, c.reason);
        for (int i = 0; i < c.ticks; ++i) f.pad.poll();
        const auto& shown = f.pad.state();
        EXPECT_EQ(shown.status, c.status);
        EXPECT_EQ(shown.dialEnabled, c.dial);
        EXPECT_EQ(shown.clearAllEnabled, c.dial);
        EXPECT_EQ(shown.hangupEnabled, c.hangup);
        EXPECT_EQ(f.numbers(netphone::kMissedKind).size(), static_cast<std::size_t>(c.missedRows));
        EXPECT_EQ(f.ring.on, c.ringing);
        EXPECT_EQ(count(f.engine.calls, "hangup"), c.hangups);
        // Every case shows the same balance whatever the state.
        EXPECT_EQ(f.pad.state().balance, "12.34");
    }
}

// The pad and the video window are shown on each of the two polls. The ring file plays once, and
// the handset gets one incoming notice, sent with an empty number.
TEST(CallStatusPoll, AnIncomingCallFillsTheNumberShowsThePadAndWindowAndNotifiesTheHandsetOnce) {
    PhoneFixture f("incoming");
    int padShown = 0, videoShown = 0;
    f.pad.showPad = [&] { ++padShown; };
    f.pad.showVideo = [&] { ++videoShown; };
    f.engine.ring("02088886666");
    f.pad.poll();
    f.pad.poll();
    EXPECT_EQ(f.pad.state().number, "02088886666");
    EXPECT_EQ(padShown, 2);
    EXPECT_EQ(videoShown, 2);
    EXPECT_EQ(f.ring.played, std::vector<std::string>{(f.folder / "ring.wav").string()});
    EXPECT_EQ(count(f.handset.notices, "incoming:"), 1) << "the pair read before the number was filled";
    EXPECT_EQ(count(f.handset.notices, "balance:1234"), 1);
}

TEST(CallStatusPoll, CallClockRunsFromTheFirstConnectedTickAndStopsWhenIdle) {
    PhoneFixture f("clock");
    auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
    // A pad with its own clock source, so the test can move time forward.
    netphone::DialPad pad{f.controller,
                          netphone::DialPadServices{f.ui, f.ring, f.mixer, f.handset, f.log, f.folder, [&] { return now; }}};
    f.engine.set(3, 0);
    pad.poll();
    EXPECT_TRUE(pad.state().clockRunning);
    // 3725 s is 1 h, 2 min and 5 s, shown as 01:02:05.
    now += std::chrono::seconds(3725);
    pad.clockTick();
    EXPECT_EQ(pad.state().clock, "01:02:05");
    f.engine.set(0, 0);
    pad.poll();
    EXPECT_FALSE(pad.state().clockRunning);
}

// In states 0, 4 and 5 digits, star and hash are appended with a key sound. In states 3 and 12
// they become engine tones with no sound. In states 2 and 11 they do nothing. Delete and clear-all
// edit the field even in states 3 and 2.
TEST(DialPadKeys, DigitsAppendWhileIdleOrDisconnectedAndBecomeTonesDuringACall) {
    const struct {
        int state, tag;
        const char* number;  // the field after the key, starting from "12"
        const char* tone;
        const char* sound;   // relative to the program folder, "" for none
    } cases[] = {
        {0, 7, "127", "", "wav/7.wav"},
        {4, 0, "120", "", "wav/0.wav"},
        {5, netphone::kTagStar, "12*", "", "wav/click.wav"},
        {0, netphone::kTagHash, "12#", "", "wav/click.wav"},
        {3, 5, "12", "key:5", ""},
        {12, netphone::kTagHash, "12", "key:#", ""},
        {2, 5, "12", "", ""},
        {11, 5, "12", "", ""},
        {3, netphone::kTagDelete, "1", "", "wav/click.wav"},
        {2, netphone::kTagClearAll, "", "", "wav/click.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " tag " + std::to_string(c.tag));
        PhoneFixture f("keys");
        f.pad.setNumber("12");
        f.engine.set(c.state, 0);
        f.pad.keypad(c.tag);
        EXPECT_EQ(f.pad.state().number, c.number);
        EXPECT_EQ(f.engine.calls, *c.tone ? std::vector<std::string>{c.tone} : std::vector<std::string>{});
        const auto sounds = f.ui.callsOf("sound");
        if (*c.sound) {
            ASSERT_EQ(sounds.size(), 1u);
            EXPECT_EQ(sounds[0].text, (f.folder / c.sound).string());
        } else {
            EXPECT_TRUE(sounds.empty());
        }
    }
}

TEST(DialPadKeys, TypingKeepsOnlyDigitsBlankAndBackspace) {
    // Only digits, blank and backspace pass. Star and hash come only from the pad's keys.
    for (char32_t c : {U'0', U'9', U' ', U'\b'}) EXPECT_TRUE(netphone::DialPad::acceptsTyped(c));
    for (char32_t c : {U'*', U'#', U'a', U'+', U'号'}) EXPECT_FALSE(netphone::DialPad::acceptsTyped(c));
}

// The call is placed with the blanks trimmed, but the log keeps the text as typed. A leading blank
// gives the outside kind where a trailing one does not.
TEST(Dialling, FromIdlePlacesTheCallLogsItAndNamesTheCalleeKind) {
    const struct {
        const char* typed;
        const char* placed;
        const char* kind;
    } cases[] = {{"8001 ", "8001", "Lumafon用户"}, {"66", "66", "Lumafon用户"}, {" 8001", "8001", "外网用户"},
                 {"01088886666", "01088886666", "外网用户"}};
    for (const auto& c : cases) {
        PhoneFixture f("dial");
        f.pad.poll();
        f.pad.setNumber(c.typed);
        f.pad.dialKey();
        EXPECT_EQ(f.engine.calls, std::vector<std::string>{std::string("call:") + c.placed});
        EXPECT_EQ(f.pad.state().phoneUser, c.kind);
        EXPECT_EQ(f.numbers(netphone::kDialledKind), std::vector<std::string>{c.typed});
        EXPECT_FALSE(f.pad.state().dialEnabled);
        EXPECT_TRUE(f.pad.state().hangupEnabled);
        // 49152 × 256 / 65536 = 192.
        EXPECT_EQ(f.pad.state().speakerSlider, 192) << "49152 of 65536 on a 0..255 slider";
    }
}

// A blank number makes dial, hang-up and enter do nothing. Enter then dials 123 but writes no
// dialled row.
TEST(Dialling, BlankNumbersDoNothingAndEnterDialsWithoutALogRow) {
    PhoneFixture f("blank");
    f.pad.setNumber("   ");
    f.pad.dialKey();
    f.pad.hangupKey();
    f.pad.enterKey();
    EXPECT_TRUE(f.engine.calls.empty());
    f.pad.setNumber("123");
    f.pad.enterKey();
    EXPECT_EQ(f.engine.calls, std::vector<std::string>{"call:123"});
    EXPECT_TRUE(f.numbers(netphone::kDialledKind).empty());
}

TEST(Dialling, AfterAFailedCallTheDialPlacesTheCallButWritesNoRow) {
    PhoneFixture f("failed");
    // Reason 1 while idle gives the error status, and the next dial writes no row.
    f.engine.set(0, 1);
    f.pad.poll();
    ASSERT_EQ(f.pad.state().status, " 空闲. 通讯出错");
    f.pad.setNumber("123");
    f.pad.dialKey();
    EXPECT_EQ(f.engine.calls, std::vector<std::string>{"call:123"});
    EXPECT_TRUE(f.numbers(netphone::kDialledKind).empty());
}

TEST(Dialling, AnsweringARingingCallMarksItsMissedRowAnswered) {
    PhoneFixture f("answer");
    f.engine.ring("13900000000");
    f.pad.poll();
    // The dial key while ringing accepts the call and turns its missed row into an answered one.
    f.pad.dialKey();
    EXPECT_EQ(f.engine.calls, std::vector<std::string>{"accept"});
    EXPECT_EQ(f.numbers(netphone::kAnsweredKind), std::vector<std::string>{"13900000000"});
    EXPECT_TRUE(f.numbers(netphone::kMissedKind).empty());
    EXPECT_TRUE(f.pad.state().phoneUser.empty()) << "the kind is named only when dialling from idle";
}

TEST(Dialling, RefusalsShowTheirMessageAndLeaveTheGuardFree) {
    const struct {
        const char* name;
        int state;
        bool signedIn;
        int callResult;
        const char* message;
    } cases[] = {
        {"signed out", 0, false, 0, "您尚未登录,请登录后再拨打电话!"},
        {"engine refuses", 0, true, -1, "拨号失败!"},
        {"line busy", 3, true, 0, ""},  // can-dial is off: silently ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneFixture f("refusal");
        // Clearing own signs the fixture out.
        if (!c.signedIn) f.own.reset();
        f.engine.callResult = c.callResult;
        f.engine.set(c.state, 0);
        // Updates the controller's indicators from the engine state, so state 3 turns off can-dial
        // before the key is pressed.
        f.controller.refreshIndicators();
        f.pad.setNumber("123");
        f.pad.dialKey();
        const auto boxes = f.ui.callsOf("messageBox");
        if (*c.message) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.message);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // The guard is released after each refusal, so a later dial is not blocked.
        EXPECT_FALSE(f.controller.guarded());
    }
}

TEST(CallController, FillsTheContextAtLoginAndEmptiesItAtLogout) {
    PhoneFixture f("login");
    f.controller.login("8001", "secret", "127.0.0.1");
    auto& context = f.controller.context();
    EXPECT_EQ(netphone::fieldText(context.terminalName), "8001");
    EXPECT_EQ(netphone::fieldText(context.password), "secret");
    EXPECT_EQ(netphone::fieldText(context.serviceHost), "127.0.0.1");
    // The port is 8899 though login was not given one, and logout sets it to 0.
    EXPECT_EQ(testsupport::Packed(context.servicePort), 8899);
    f.controller.logout();
    EXPECT_EQ(netphone::fieldText(context.terminalName), "");
    EXPECT_EQ(netphone::fieldText(context.password), "");
    EXPECT_EQ(testsupport::Packed(context.servicePort), 0);
    EXPECT_EQ(f.engine.calls, (std::vector<std::string>{"start", "stop"}));
}

// Outside a call the mixer keeps its levels. During a call each slider value is multiplied by 256,
// so 255 becomes 65280.
TEST(Volume, SlidersSetTheMixerOnlyDuringACall) {
    PhoneFixture f("volume");
    f.mixer.speaker = f.mixer.microphone = 1;
    f.pad.speakerSliderMoved(100);
    f.pad.microphoneSliderMoved(50);
    EXPECT_EQ(f.mixer.speaker, 1u);
    EXPECT_EQ(f.mixer.microphone, 1u);
    f.engine.set(3, 0);
    f.pad.speakerSliderMoved(255);
    f.pad.microphoneSliderMoved(50);
    EXPECT_EQ(f.mixer.speaker, 255u * 256);
    EXPECT_EQ(f.mixer.microphone, 50u * 256);
}

TEST(HandsetEvents, KeyNineteenHangsUpDuringACallAndDeletesWhileIdle) {
    PhoneFixture f("handset");
    f.pad.setNumber("123");
    // Key 19 deletes the last digit while idle and hangs up during a call.
    f.pad.handsetEvent(11, 19);
    EXPECT_EQ(f.pad.state().number, "12");
    f.engine.set(3, 0);
    f.pad.handsetEvent(11, 19);
    EXPECT_EQ(f.engine.calls, std::vector<std::string>{"hangup"});
    // Key 168 sets the microphone slider to 255 on the first press and 0 on the second.
    f.pad.handsetEvent(11, 168);
    EXPECT_EQ(f.pad.state().microphoneSlider, 255);
    f.pad.handsetEvent(11, 168);
    EXPECT_EQ(f.pad.state().microphoneSlider, 0);
}

}  // namespace
