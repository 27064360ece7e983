// The audio conversation logic with a recording server link, fake wave devices, real codecs and
// real peer-link sockets on loopback: the one-conversation rule and the other refusals, the
// invite/accept/refuse/cancel/stop/peer-gone state machine, the send path over a direct link only,
// the echo reference used once, the receive path's checks, device failures and the watchdog.

#include <map>

#include "client/media/audio_conversations.h"
#include "platform/main_loop.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/peer_records.h"
#include "tests/client/media/media_fakes.h"
#include "tests/support/chat_fixture.h"
#include "tests/support/tone.h"

namespace orvane {
namespace {

// Runs one AudioConversations on a thread main loop with recorded server sends, fake devices, real
// speech codecs and a loopback peer socket, while plain fields decide sound presence, net phone
// and video state. The observer turns offers, starts, device failures and ends into text lines in
// log_, which tests compare with expected reports. EVENT_AUDIO_END events are handed to endWith
// with the event id. Helpers build received records, force a link direct and produce a
// conversation with kPeer that is already accepted. The destructor ends every conversation while
// the fakes still exist.
class AudioFixture : public ChatFixture {
protected:
    AudioFixture()
        : loop_(platform::makeThreadMainLoop()),
          events_(*loop_),
          store_(folder_ / "im.ini"),
          audio_(makeEnv(), makeObserver()) {
        // The settings store writes into folder_, so the folder must exist before the invite test
        // reads back its stored device choice.
        std::filesystem::create_directories(folder_);
        codecs_.create();
        // audio_ keeps these pointers; devices_ and codecs_ are declared before audio_, so they
        // outlive it.
        audio_.setDevices(&devices_, &codecs_);
        // Both peers report a sound device unless a test clears an entry, as the refusals table
        // does for kPeer.
        peerSound_[kPeer] = peerSound_[kThird] = true;
        events_.setAction(EVENT_AUDIO_END, [this](const ClientEvent& e) { audio_.endWith(static_cast<std::int32_t>(e.id)); });
    }
    ~AudioFixture() override { audio_.endAll(); }

    // Runs inside audio_'s initializer; audio_ is the last member, so linkContext_ and peer_
    // already exist when this reads them.
    AudioConversations::Env makeEnv() {
        linkContext_.ownId = [] { return kOwn; };
        linkContext_.serverIp = "127.0.0.1";
        // The server address is the loopback peer socket as well, so datagrams for either end of
        // the link arrive at peer_.
        linkContext_.serverPort = peer_.port();
        linkContext_.localIp = [] { return std::string("127.0.0.1"); };
        // Zero waits here and below keep probing, endpoint waits and device opens from delaying
        // the tests.
        linkContext_.probeWaitMs = 0;
        AudioConversations::Env env{ui_, clock_, *loop_, events_, contacts_, windows_, alerts_, store_, linkContext_, "/prog"};
        env.sendOnServer = [this](std::span<const std::uint8_t> p) {
            // Each payload is copied so serverCodes and DecodePayload can inspect it later;
            // returning true makes every server send succeed.
            server_.emplace_back(p.begin(), p.end());
            return true;
        };
        env.soundPresent = [this] { return ownSound_; };
        env.peerHasSound = [this](std::int32_t id) { return peerSound_[id]; };
        env.netphoneBusy = [this] { return netphoneBusy_; };
        env.videoExists = [this] { return videoExists_; };
        env.endpointWaitSteps = 0;
        env.deviceOpenDelayMs = 0;
        return env;
    }
    AudioConversations::Observer makeObserver() {
        AudioConversations::Observer o;
        o.offered = [this](const TAudioHandShake& c) { log_.push_back("offered " + std::to_string(c.peerId)); };
        o.started = [this](const TAudioHandShake& c) { log_.push_back("started " + std::to_string(c.peerId)); };
        o.deviceFailed = [this](const TAudioHandShake&, bool input) { log_.push_back(input ? "input failed" : "output failed"); };
        o.ended = [this](const TAudioHandShake& c, AudioConversations::EndReason r, bool byPeer) {
            // Indexed by the EndReason value, so the order of these words follows that enum's
            // values.
            static const char* words[] = {"declined", "cancelled", "stopped"};
            log_.push_back(std::string("ended ") + words[static_cast<int>(r)] + (byPeer ? " by peer" : " by own") + " " +
                           std::to_string(c.peerId));
        };
        return o;
    }

    // Several passes let work queued during an earlier pass, such as an end event posted by a
    // handler, also run.
    void pump() {
        for (int i = 0; i < 3; ++i) loop_->pump();
    }
    // What went on the server link since `from`, as "code" or "code:flag" for answers.
    std::vector<std::string> serverCodes(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < server_.size(); ++i) {
            const auto& p = server_[i];
            // Byte 9 of an answer is its accepted flag, as the layout test checks, so an
            // acceptance shows as "20:1" and a refusal as "20:0".
            out.push_back(std::to_string(p[0]) + (p[0] == CMD_AUDIO_ANSWER ? ":" + std::to_string(p[9]) : ""));
        }
        return out;
    }
    // An invitation from `peer` to the own id whose endpoints both name the peer socket, so
    // accepting it yields a link that can reach peer_.
    std::vector<std::uint8_t> inviteFrom(std::int32_t peer) {
        AudioInvite inv;
        inv.invitedId = kOwn;
        inv.inviterId = peer;
        inv.participants = ChatParticipants::pair(peer, kOwn);
        inv.inviterLocal = inv.inviterPublic = {"127.0.0.1", static_cast<std::uint32_t>(peer_.port())};
        wire::Writer w;
        inv.encode(w);
        return w.take();
    }
    template <class R>
    static std::vector<std::uint8_t> data(const R& r) {
        wire::Writer w;
        r.encode(w);
        return w.take();
    }
    // The conversation's link goes direct to the peer socket, as after an answered probe.
    void makeDirect(TAudioHandShake& c) {
        UdpProbeReply reply;
        reply.linkId = kPeer;
        reply.answererId = c.peerId;
        reply.probeSource = {"192.0.2.1", 1};
        auto frame = BuildFrame(EncodePayload(CMD_UDP_PROBE_REPLY, reply));
        // Handled as a datagram from the peer socket's address; afterwards the link must be out of
        // relay mode, which every caller depends on.
        c.link->handleDatagram(frame, "127.0.0.1", peer_.port());
        ASSERT_FALSE(c.link->relay());
    }
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value; the pump lets the answer and the device opens complete.
    std::shared_ptr<TAudioHandShake> activeWithPeer() {
        audio_.onInvite(inviteFrom(kPeer));
        auto c = audio_.findByPeer(kPeer);
        EXPECT_TRUE(c && audio_.accept(c->conversationId));
        pump();
        return c;
    }
    // 320 little-endian 16-bit samples alternating -value and value, 640 bytes in all; with 1000,
    // sample 0 is -1000, stored as bytes 0x18 then 0xFC.
    std::vector<std::uint8_t> block(std::int16_t value = 1000) {
        std::vector<std::uint8_t> b(640);
        for (std::size_t i = 0; i < 320; ++i) {
            auto v = static_cast<std::uint16_t>(i % 2 ? value : -value);
            b[2 * i] = static_cast<std::uint8_t>(v);
            b[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        return b;
    }
    // Text of the conversation's action span in the two-person window, or "?" when the document
    // has no such element.
    std::string actionText(const TAudioHandShake& c) { return twoPerson().document().innerHtml(c.actionId()).value_or("?"); }

    std::unique_ptr<platform::MainLoop> loop_;
    ClientEvents events_;
    platform::SettingsStore store_;
    PeerSocket peer_;
    PeerLinkContext linkContext_;
    FakeDevices devices_;
    SpeechCodecs codecs_;
    std::vector<std::vector<std::uint8_t>> server_;
    std::vector<std::string> log_;
    bool ownSound_ = true, netphoneBusy_ = false, videoExists_ = false;
    std::map<std::int32_t, bool> peerSound_;
    AudioConversations audio_;
};

TEST_F(AudioFixture, InvitingSendsTheInvitationWithTheLinksEndpointsAndShowsTheBox) {
    auto id = audio_.invite(twoPerson(), kPeer);
    ASSERT_TRUE(id);
    // The id begins with A followed by the peer's id, 200 here.
    EXPECT_EQ(id->rfind("A200_", 0), 0u);
    // Only the invitation went to the server, with no answer or other record.
    ASSERT_EQ(serverCodes(), std::vector<std::string>{"19"});
    auto inv = DecodePayload<AudioInvite>(server_[0]);
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->invitedId, kPeer);
    EXPECT_EQ(inv->inviterId, kOwn);
    EXPECT_EQ(inv->inviterLocal.ip, "127.0.0.1");
    // A nonzero port shows the link's local socket was bound before the invitation was encoded.
    EXPECT_NE(inv->inviterLocal.port, 0u);
    EXPECT_TRUE(twoPerson().audioOpen);
    EXPECT_NE(twoPerson().document().bodyHtml().find("您已邀请 小王 开始音频对话"), std::string::npos);
    // The device choices a missing wizard would have offered first are stored.
    EXPECT_EQ(store_.value("\\AV", "MicDevice"), "0");
    EXPECT_EQ(log_, std::vector<std::string>{"offered 200"});
}

TEST_F(AudioFixture, RefusalsComeInOrderAndSendNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    } cases[] = {
        {"no own device", [this] { ownSound_ = false; }, std::string(kNoOwnSoundDevice)},
        // The net phone is named before a video conversation that also exists.
        {"net phone", [this] { netphoneBusy_ = videoExists_ = true; }, "您正在网络电话！不能同[小王]进行音频!"},
        {"video", [this] { videoExists_ = true; }, "您已经打开了一个视频对话功能！不能同[小王]进行音频!"},
        {"another audio", [this] { audio_.onInvite(inviteFrom(kThird)); }, "您已经打开了一个音频对话功能！不能同[小王]进行音频!"},
        {"peer without device", [this] { peerSound_[kPeer] = false; }, std::string(kNoPeerSoundDevice)},
    };
    for (auto& c : cases) {
        // Every condition is reset and all conversations are ended, so only the case's own arrange
        // step can cause its refusal.
        ownSound_ = true, netphoneBusy_ = false, videoExists_ = false, peerSound_[kPeer] = true;
        audio_.endAll();
        c.arrange();
        // Cleared so each case sees only its own message box.
        ui_.clear();
        const std::size_t before = server_.size();
        EXPECT_FALSE(audio_.invite(twoPerson(), kPeer)) << c.name;
        auto boxes = ui_.callsOf("messageBox");
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].caption, "提示");
        EXPECT_EQ(boxes[0].text, c.message) << c.name;
        // A refusal puts nothing on the server link.
        EXPECT_EQ(serverCodes(before), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(AudioFixture, AGroupWindowNeedsAChosenParticipantAndUsesHisTwoPersonWindow) {
    ChatParticipants three;
    three.count = 3;
    three.ids[0] = kOwn, three.ids[1] = kPeer, three.ids[2] = kThird;
    ChatWindow& group = *windows_.FindOrCreateChatWindow(three, true);
    // A three-person window with no chosen target is refused with a message asking for one.
    EXPECT_FALSE(audio_.invite(group, std::nullopt));
    ASSERT_EQ(ui_.callsOf("messageBox").size(), 1u);
    EXPECT_EQ(ui_.callsOf("messageBox")[0].text, kChooseAudioTarget);
    ASSERT_TRUE(audio_.invite(group, kThird));
    // The conversation is placed in the chosen participant's two-person window, and the group
    // window is not marked as having audio.
    EXPECT_EQ(audio_.findByPeer(kThird)->window, &twoPerson(kThird));
    EXPECT_FALSE(group.audioOpen);
}

// Each row starts from an own invitation or one received, runs the steps and checks what went
// on the server link after the start, the end reported, the box's mark and the line appended.
TEST_F(AudioFixture, StateMachine) {
    enum Step { Accept, Decline, Cancel, Stop, PeerAccepts, PeerRefuses, PeerCancels, PeerStops, PeerGone };
    struct Row {
        bool inviting;
        std::vector<Step> steps;
        std::vector<std::string> sent;
        std::string ended, mark, line;
    } rows[] = {
        {true, {PeerRefuses}, {}, "ended declined by peer 200", "（已被拒绝）", "小王 拒绝了您的音频对话邀请。"},
        {true, {Cancel}, {"21"}, "ended cancelled by own 200", "（已取消）", ""},
        {false, {Decline}, {"20:0"}, "ended declined by own 200", "（已拒绝）", ""},
        {false, {PeerCancels}, {}, "ended cancelled by peer 200", "（已取消）", ""},
        {false, {Accept, Stop}, {"20:1", "22"}, "ended stopped by own 200", "（已结束）", ""},
        {true, {PeerAccepts, PeerStops}, {}, "ended stopped by peer 200", "（已结束）", "小王 结束了音频对话。"},
        {true, {PeerAccepts, Stop}, {"22"}, "ended stopped by own 200", "（已结束）", "小王 接受了您的音频对话邀请。"},
        {false, {Accept, PeerGone}, {"20:1"}, "ended stopped by peer 200", "（已结束）", "小王 结束了音频对话。"},
        {true, {PeerGone}, {"21"}, "ended cancelled by own 200", "（已取消）", ""},
        {false, {PeerGone}, {}, "ended cancelled by peer 200", "（已取消）", ""},
        // Answers and ends from anyone but the peer change nothing.
        {true, {Stop}, {"21"}, "ended cancelled by own 200", "（已取消）", ""},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE("row " + std::to_string(n++));
        log_.clear();
        // Closing the window gives each row a fresh document, so the mark and line checks see only
        // this row's output.
        windows_.close(twoPerson());  // each row in a window of its own
        if (row.inviting) ASSERT_TRUE(audio_.invite(twoPerson(), kPeer));
        else audio_.onInvite(inviteFrom(kPeer));
        auto c = audio_.findByPeer(kPeer);
        ASSERT_TRUE(c);
        // Sends are counted from here, so the invitation itself is left out of `sent` while an own
        // answer made during the steps is included; the row {false, {Accept, Stop}} expects "20:1"
        // then "22".
        const std::size_t start = server_.size();
        for (Step s : row.steps) {
            // A stranger's answer or stop first: ignored.
            audio_.onStop(data(AudioNotice{kOwn, kThird}));
            audio_.onAnswer(data(AudioAnswer{kOwn, kThird, true, {}, {}}));
            switch (s) {
                case Accept: EXPECT_TRUE(audio_.accept(c->conversationId)); break;
                case Decline: EXPECT_TRUE(audio_.decline(c->conversationId)); break;
                case Cancel: EXPECT_TRUE(audio_.cancel(c->conversationId)); break;
                case Stop: EXPECT_TRUE(audio_.stop(c->conversationId)); break;
                case PeerAccepts: audio_.onAnswer(data(AudioAnswer{kOwn, kPeer, true, {"127.0.0.1", 9}, {"127.0.0.1", 9}})); break;
                case PeerRefuses: audio_.onAnswer(data(AudioAnswer{kOwn, kPeer, false, {}, {}})); break;
                case PeerCancels: audio_.onCancel(data(AudioNotice{kOwn, kPeer})); break;
                case PeerStops: audio_.onStop(data(AudioNotice{kOwn, kPeer})); break;
                case PeerGone: audio_.peerGone(kPeer); break;
            }
            // Pumping after each step lets posted end events run before the next step or the
            // checks.
            pump();
        }
        EXPECT_EQ(serverCodes(start), row.sent);
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back(), row.ended);
        const std::string action = actionText(*c);
        EXPECT_NE(action.find(row.mark), std::string::npos) << action;
        // Every ended conversation's action text keeps no links.
        EXPECT_EQ(action.find("<a "), std::string::npos) << "links removed: " << action;
        const std::string appended = twoPerson().document().bodyHtml();
        if (!row.line.empty()) {
            EXPECT_NE(appended.find(row.line), std::string::npos) << appended;
        }
        // With nothing left, the next row's invitation is not refused as a second audio
        // conversation.
        EXPECT_TRUE(audio_.list().empty());
        EXPECT_FALSE(twoPerson().audioOpen);
        EXPECT_EQ(audio_.audioPeerId(), 0);
    }
}

TEST_F(AudioFixture, AcceptingShowsTheStopLinkAndOpensTheDevices) {
    auto c = activeWithPeer();
    EXPECT_EQ(actionText(*c), "正在与 小王 进行音频对话... <a href=\"AHStop_" + c->conversationId +
                                  "\" title=\"结束音频对话\">结束</a> 。");
    EXPECT_EQ(audio_.audioPeerId(), kPeer);
    // Both device callbacks are set, which shows input and output were opened for this
    // conversation.
    EXPECT_TRUE(devices_.onBlock && devices_.onPlayed);
    auto answer = DecodePayload<AudioAnswer>(server_.back());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->accepted);
    // The acceptance carries the link's own local endpoint.
    EXPECT_EQ(answer->answererLocal, c->link->ownLocal());
}

TEST_F(AudioFixture, ASecondInvitationDuringAConversationIsDeclinedAtOnce) {
    auto c = activeWithPeer();
    const std::size_t start = server_.size();
    audio_.onInvite(inviteFrom(kThird));
    pump();
    // The second invitation is refused at once with an answer whose flag is 0, addressed back to
    // the third user, while the active conversation is untouched.
    EXPECT_EQ(serverCodes(start), std::vector<std::string>{"20:0"});
    EXPECT_EQ(DecodePayload<AudioAnswer>(server_.back())->inviterId, kThird);
    ASSERT_EQ(audio_.list().size(), 1u);
    EXPECT_TRUE(audio_.list()[0]->active);
    EXPECT_EQ(audio_.audioPeerId(), kPeer);
}

TEST_F(AudioFixture, SpeechGoesOutOnlyOverADirectLinkAndOnlyInWholeBlocks) {
    auto c = activeWithPeer();
    devices_.onBlock(block());
    pump();
    // After accepting, the link is still relayed until makeDirect, so this block is dropped.
    EXPECT_EQ(audio_.blocksSent(), 0u) << "a relayed link sends no speech";

    makeDirect(*c);
    // 320 bytes is half of the 640-byte block that block() builds.
    devices_.onBlock(std::vector<std::uint8_t>(320, 1));
    pump();
    EXPECT_EQ(audio_.blocksSent(), 0u) << "a 320-byte block is ignored";

    devices_.onBlock(block());
    pump();
    EXPECT_EQ(audio_.blocksSent(), 1u);
    auto p = peer_.next(CMD_AUDIO_DATA);
    // 57 bytes: one command byte, a 16-byte head and 40 coded bytes for one 640-byte block.
    ASSERT_EQ(p.size(), 57u);
    auto d = DecodePayload<AudioData>(p);
    EXPECT_EQ(d->receiverId, kPeer);
    EXPECT_EQ(d->senderId, kOwn);
    EXPECT_EQ(d->codedBytes, 40u);
    // The last server send is still the acceptance, not speech.
    EXPECT_TRUE(server_.back()[0] != CMD_AUDIO_DATA) << "never on the server link";

    // The peer heard nothing for 20 s: the link goes to the relay, and speech stops.
    audio_.onMediaTimeout(data(MediaTimeout{kOwn, kPeer, true, false}));
    EXPECT_TRUE(c->link->relay());
    devices_.onBlock(block());
    pump();
    EXPECT_EQ(audio_.blocksSent(), 1u);
}

TEST_F(AudioFixture, TheEchoReferenceIsUsedOnceWhenFresh) {
    auto c = activeWithPeer();
    makeDirect(*c);
    // A second codec set encodes the same blocks without any filtering.
    SpeechCodecs plain;
    plain.create();
    auto encodePlain = [&plain](const std::vector<std::uint8_t>& b) {
        std::vector<std::int16_t> s(320);
        // Reassembles the little-endian bytes into samples, the form encodeBlock takes, with an
        // empty reference.
        for (std::size_t i = 0; i < 320; ++i) s[i] = static_cast<std::int16_t>(b[2 * i] | b[2 * i + 1] << 8);
        return plain.encodeBlock(s, {});
    };
    auto sendAndRead = [&](const std::vector<std::uint8_t>& b) {
        devices_.onBlock(b);
        pump();
        auto d = DecodePayload<AudioData>(peer_.next(CMD_AUDIO_DATA));
        return d ? d->frames : std::vector<std::uint8_t>{};
    };
    // Three blocks of tone. Block 0 is sent with no reference, block 2 is played as the reference
    // for block 1, and then block 2 is sent itself.
    auto tone = testsupport::Tone(700, 320 * 3);
    auto blockAt = [&](int k) {
        std::vector<std::uint8_t> b(640);
        for (int i = 0; i < 320; ++i) {
            auto v = static_cast<std::uint16_t>(tone[k * 320 + i]);
            b[2 * i] = static_cast<std::uint8_t>(v), b[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        return b;
    };
    EXPECT_EQ(sendAndRead(blockAt(0)), encodePlain(blockAt(0))) << "no reference: sent as recorded";
    // The played block becomes the echo reference for the next recorded block.
    devices_.onPlayed(blockAt(2));
    pump();
    EXPECT_NE(sendAndRead(blockAt(1)), encodePlain(blockAt(1))) << "a fresh reference cleans the block";
    // The reference was used: the next block is sent as recorded again (with a fresh encoder
    // pair the two encodings would only match by chance, so the plain side resyncs first).
    plain.destroy();
    plain.create();
    SpeechCodecs& own = codecs_;
    own.destroy();
    own.create();
    EXPECT_EQ(sendAndRead(blockAt(2)), encodePlain(blockAt(2)));
}

TEST_F(AudioFixture, ReceivedSpeechIsPlayedOnlyWhenWholeFromThePeerAndNotMuted) {
    auto c = activeWithPeer();
    auto speech = [](std::int32_t from, std::uint32_t n) {
        // 1040 bytes: a 16-byte head of receiver, sender, a zero word and the coded count, then
        // 1024 zero bytes.
        std::vector<std::uint8_t> d(1040, 0);
        wire::Writer w;
        w.i32(kOwn).i32(from).u32(0).u32(n);
        auto head = w.take();
        std::copy(head.begin(), head.end(), d.begin());
        return d;
    };
    // Advancing the clock first makes the receive time recorded by this block distinguishable from
    // any earlier one.
    clock_.advance(5000);
    audio_.onData(speech(kPeer, 40));
    // 40 coded bytes from the peer give one 640-byte block to play.
    EXPECT_EQ(devices_.playedCount(), 1u);
    EXPECT_EQ(devices_.played[0].size(), 640u);
    EXPECT_EQ(c->lastReceiveTick, clock_.tickMs());
    // A count of 30 decodes, as the records test shows, but is not played. Neither is speech from
    // the third user, nor a 10-byte record that is shorter than the head.
    audio_.onData(speech(kPeer, 30));
    audio_.onData(speech(kThird, 40));
    audio_.onData(std::vector<std::uint8_t>(10, 0));
    EXPECT_EQ(devices_.playedCount(), 1u);
    audio_.setSpeakerOff(c->conversationId, true);
    clock_.advance(1000);
    audio_.onData(speech(kPeer, 40));
    // Muted, so nothing more is played.
    EXPECT_EQ(devices_.playedCount(), 1u);
    EXPECT_EQ(c->lastReceiveTick, clock_.tickMs()) << "a muted speaker still counts as heard";
}

TEST_F(AudioFixture, DeviceFailuresAreShownAndTheConversationGoesOn) {
    devices_.inputFails = devices_.outputFails = true;
    auto c = activeWithPeer();
    const std::string body = twoPerson().document().bodyHtml();
    // Each failure adds its own line to the window, and the observer hears of the input failure.
    EXPECT_NE(body.find("AudioClose.gif\" align=\"texttop\"> 打开音频输入设备时出错。</div>"), std::string::npos);
    EXPECT_NE(body.find("打开音频输出设备时出错。"), std::string::npos);
    EXPECT_NE(std::find(log_.begin(), log_.end(), "input failed"), log_.end());
    // The conversation stays active and listed despite both failures.
    EXPECT_TRUE(c->active);
    EXPECT_EQ(audio_.list().size(), 1u);
}

TEST_F(AudioFixture, TheWatchdogReportsSilenceAndStopsWithoutConversations) {
    // Returns false when there is no conversation to watch.
    EXPECT_FALSE(audio_.watchdog());
    auto c = activeWithPeer();
    const std::size_t start = server_.size();
    // At exactly 20000 ms of silence nothing is sent yet; one more millisecond crosses the limit.
    clock_.advance(20000);
    EXPECT_TRUE(audio_.watchdog());
    EXPECT_EQ(serverCodes(start), std::vector<std::string>{});
    clock_.advance(1);
    EXPECT_TRUE(audio_.watchdog());
    ASSERT_EQ(serverCodes(start), std::vector<std::string>{"37"});
    // Command 37, then the peer's id 200 and the own id 100 as little-endian words, then the audio
    // flag set with the two video flags clear.
    EXPECT_EQ(server_.back(), (std::vector<std::uint8_t>{37, 200, 0, 0, 0, 100, 0, 0, 0, 1, 0, 0}));
    // With the microphone off the peer's silence report is expected and ignored.
    audio_.setMicOff(c->conversationId, true);
    // The link is made direct first, so still being direct after the report shows the report was
    // ignored.
    makeDirect(*c);
    audio_.onMediaTimeout(data(MediaTimeout{kOwn, kPeer, true, false}));
    EXPECT_FALSE(c->link->relay());
}

TEST_F(AudioFixture, ClosingTheWindowEndsItsConversation) {
    auto c = activeWithPeer();
    EXPECT_EQ(audio_.countTasks(twoPerson()), 1);
    const std::size_t start = server_.size();
    // Ending the window's tasks sends a stop, removes the conversation and closes its devices.
    audio_.endTasks(twoPerson());
    EXPECT_EQ(serverCodes(start), std::vector<std::string>{"22"});
    EXPECT_TRUE(audio_.list().empty());
    EXPECT_FALSE(devices_.onBlock) << "devices closed";
}

}  // namespace
}  // namespace orvane
