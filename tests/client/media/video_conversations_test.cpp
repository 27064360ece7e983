// The video conversation logic with a recording server link, a hand-fed camera, fake wave devices,
// the real picture codec and real peer-link sockets on loopback: the refusals in their order, the
// invite/accept/refuse/cancel/stop/peer-gone state machine, the camera and sender while active,
// pictures only over a direct link, the peer's pictures decoded only when whole, speech through the
// audio layer's state, busy invitations, the time-outs and a camera that fails.
#include "client/media/video_conversations.h"

#include <map>

#include "platform/main_loop.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/peer_records.h"
#include "tests/client/media/media_fakes.h"
#include "tests/support/chat_fixture.h"
#include "tests/support/wait.h"

namespace orvane {
namespace {

namespace video = platform::video;

// A camera the test hands pictures to.
class FakeCamera : public video::Camera {
public:
    // When non-empty, start() fails with this text and neither counts the start nor keeps the
    // callback.
    std::string failure;  // start fails with it when set
    int startedDevice = -1;
    int starts = 0, stops = 0;

    // One device listed, so the conversation code sees a camera to start.
    std::vector<std::string> devices() override { return {"fake"}; }
    // The frame callback is kept so deliver() can feed it; running() is true exactly while it is
    // held.
    bool start(int device, video::FrameFn onFrame, std::string& error) override {
        if (!failure.empty()) {
            error = failure;
            return false;
        }
        ++starts;
        startedDevice = device;
        onFrame_ = std::move(onFrame);
        return true;
    }
    // Clearing the callback makes later deliver() calls do nothing, which the tests use to check
    // the camera stopped.
    void stop() override {
        ++stops;
        onFrame_ = nullptr;
    }
    bool running() const { return static_cast<bool>(onFrame_); }
    // Draws a test pattern carrying `counter` at the default picture size and hands it over at
    // once on the calling thread. Receivers can read the counter back with ReadTestPatternCounter.
    void deliver(std::uint32_t counter) {
        std::vector<std::uint8_t> picture(video::kFrameBytes);
        video::DrawTestPattern(counter, picture);
        if (onFrame_) onFrame_(picture);
    }

private:
    video::FrameFn onFrame_;
};

// Audio and video conversations share one UI, clock, loop, event queue, windows and settings store
// here. Server traffic is recorded in server_, and every peer link endpoint points at peer_, a
// loopback socket.
class VideoFixture : public ChatFixture {
protected:
    VideoFixture()
        : loop_(platform::makeThreadMainLoop()),
          events_(*loop_),
          store_(folder_ / "im.ini"),
          audio_(makeAudioEnv(), {}),
          video_(makeEnv(), makeObserver()) {
        // The settings folder must exist before conversations store or read anything under it.
        std::filesystem::create_directories(folder_);
        codecs_.create();
        // Speech then opens the fake wave devices, so tests can see them open and close through
        // onBlock and onPlayed.
        audio_.setDevices(&devices_, &codecs_);
        // Both peers have a camera by default; the refusal cases switch these off.
        peerCamera_[kPeer] = peerCamera_[kThird] = true;
        // An EVENT_VIDEO_END event posted on events_ ends the conversation whose id it carries,
        // through endWith.
        events_.setAction(EVENT_VIDEO_END,
                          [this](const ClientEvent& e) { video_.endWith(static_cast<std::int32_t>(e.id)); });
    }
    // Both kinds are ended while the loop, sockets, devices and camera still exist.
    ~VideoFixture() override {
        video_.endAll();
        audio_.endAll();
    }

    // The server's UDP address is the peer socket, so anything sent toward the server's UDP port
    // lands there and is ignored unless it carries the awaited code. A probe wait of 0 removes
    // that delay.
    void linkContext() {
        linkContext_.ownId = [] { return kOwn; };
        linkContext_.serverIp = "127.0.0.1";
        linkContext_.serverPort = peer_.port();
        linkContext_.localIp = [] { return std::string("127.0.0.1"); };
        linkContext_.probeWaitMs = 0;
        linkContext_.events = &events_;
    }
    // Each packet is kept whole and always reported as sent; serverCodes() reads this log.
    bool sendOnServer(std::span<const std::uint8_t> p) {
        server_.emplace_back(p.begin(), p.end());
        return true;
    }
    // Zero wait steps and device-open delay make links and wave devices ready without waiting.
    // videoExists lets the audio layer ask whether a video conversation exists.
    AudioConversations::Env makeAudioEnv() {
        linkContext();
        AudioConversations::Env env{ui_,      clock_,  *loop_, events_,      contacts_,
                                    windows_, alerts_, store_, linkContext_, "/prog"};
        env.sendOnServer = [this](std::span<const std::uint8_t> p) { return sendOnServer(p); };
        env.videoExists = [this] { return video_.anyExists(); };
        env.endpointWaitSteps = 0;
        env.deviceOpenDelayMs = 0;
        return env;
    }
    // Speech in a video conversation goes through audio_. The camera, peer-camera and net-phone
    // checks read fixture flags, so each case can switch them.
    VideoConversations::Env makeEnv() {
        VideoConversations::Env env{ui_,      clock_,  *loop_, events_,      contacts_,
                                    windows_, alerts_, store_, linkContext_, "/prog"};
        env.camera = &camera_;
        env.audio = &audio_;
        env.sendOnServer = [this](std::span<const std::uint8_t> p) { return sendOnServer(p); };
        env.cameraPresent = [this] { return ownCamera_; };
        env.peerHasCamera = [this](std::int32_t id) { return peerCamera_[id]; };
        env.netphoneBusy = [this] { return netphoneBusy_; };
        env.endpointWaitSteps = 0;
        return env;
    }
    // Events become text lines such as "offered 200" or "ended stopped by peer 200"; decoded
    // pictures are collected in pictures_.
    VideoConversations::Observer makeObserver() {
        VideoConversations::Observer o;
        o.offered = [this](const TVideoHandShake& c) { log_.push_back("offered " + std::to_string(c.peerId)); };
        o.started = [this](const TVideoHandShake& c) { log_.push_back("started " + std::to_string(c.peerId)); };
        o.picture = [this](const TVideoHandShake&, const DecodedPicture& p) { pictures_.push_back(p); };
        o.captureFailed = [this](const TVideoHandShake&, const std::string& e) {
            log_.push_back("capture failed " + e);
        };
        o.ended = [this](const TVideoHandShake& c, VideoConversations::EndReason r, bool byPeer) {
            // Indexed by EndReason's value, so this order must match the enum's order.
            static const char* words[] = {"declined", "cancelled", "stopped"};
            log_.push_back(std::string("ended ") + words[static_cast<int>(r)] + (byPeer ? " by peer" : " by own") +
                           " " + std::to_string(c.peerId));
        };
        return o;
    }

    // Three passes, so work queued by work on the loop also runs.
    void pump() {
        for (int i = 0; i < 3; ++i) loop_->pump();
    }
    // What went on the server link since `from`, as "code" or "code:flag" for answers.
    std::vector<std::string> serverCodes(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < server_.size(); ++i) {
            const auto& p = server_[i];
            out.push_back(std::to_string(p[0]) + (p[0] == CMD_VIDEO_ANSWER ? ":" + std::to_string(p[9]) : ""));
        }
        return out;
    }
    // The record's bare encoding, as the on* handlers and DecodePayload take it.
    template <class R>
    static std::vector<std::uint8_t> data(const R& r) {
        wire::Writer w;
        r.encode(w);
        return w.take();
    }
    // An invitation from `peer` to the own id, with all four endpoints at peer_, so links opened
    // toward the inviter reach the peer socket.
    std::vector<std::uint8_t> inviteFrom(std::int32_t peer) {
        VideoInvite inv;
        inv.invitedId = kOwn;
        inv.inviterId = peer;
        inv.participants = ChatParticipants::pair(peer, kOwn);
        const Endpoint e{"127.0.0.1", static_cast<std::uint32_t>(peer_.port())};
        inv.inviter = {e, e, e, e};
        return data(inv);
    }
    // A link goes direct to the peer socket, as after an answered probe.
    void makeDirect(TMySocket& link, std::int32_t peer) {
        UdpProbeReply reply;
        reply.linkId = peer;
        reply.answererId = peer;
        reply.probeSource = {"192.0.2.1", 1};
        link.handleDatagram(BuildFrame(EncodePayload(CMD_UDP_PROBE_REPLY, reply)), "127.0.0.1", peer_.port());
        ASSERT_FALSE(link.relay());
    }
    // Receives the peer's invitation, accepts it and pumps, so format, codec, camera and speech
    // have started. The result is null if no conversation was found.
    std::shared_ptr<TVideoHandShake> activeWithPeer() {
        video_.onInvite(inviteFrom(kPeer));
        auto c = video_.findByPeer(kPeer);
        EXPECT_TRUE(c && video_.accept(c->conversationId));
        pump();
        return c;
    }
    // The conversation's action element in the two-person window, or "?" when it is missing.
    std::string actionText(const TVideoHandShake& c) {
        return twoPerson().document().innerHtml(c.actionId()).value_or("?");
    }
    // The peer's compressed pictures as CMD_VIDEO_DATA data, one vector of fragments per frame.
    std::vector<std::vector<std::vector<std::uint8_t>>> peerFrames(int count) {
        auto compressor = VideoCompressor::open(video::kWidth, video::kHeight);
        video_.onFormat(data(VideoFormatMessage{kOwn, compressor->outputFormat()}));
        video_.onCodec(data(VideoCodecMessage{kOwn, compressor->description()}));
        std::vector<std::vector<std::vector<std::uint8_t>>> frames;
        for (int n = 0; n < count; ++n) {
            std::vector<std::uint8_t> picture(video::kFrameBytes);
            video::DrawTestPattern(static_cast<std::uint32_t>(n), picture);
            auto frame = compressor->compress(picture);
            std::vector<std::vector<std::uint8_t>> fragments;
            for (const auto& f : SplitVideoFrame(kOwn, kPeer, frame->key, static_cast<std::uint32_t>(n), frame->bytes))
                fragments.push_back(data(f));
            frames.push_back(std::move(fragments));
        }
        return frames;
    }

    // loop_ comes before events_ and peer_ before audio_, because their initialisers use them.
    std::unique_ptr<platform::MainLoop> loop_;
    ClientEvents events_;
    platform::SettingsStore store_;
    PeerSocket peer_;
    PeerLinkContext linkContext_;
    FakeDevices devices_;
    FakeCamera camera_;
    SpeechCodecs codecs_;
    std::vector<std::vector<std::uint8_t>> server_;
    std::vector<std::string> log_;
    std::vector<DecodedPicture> pictures_;
    bool ownCamera_ = true, netphoneBusy_ = false;
    std::map<std::int32_t, bool> peerCamera_;
    // Declared last, so they are built after everything their environments refer to and destroyed
    // first.
    AudioConversations audio_;
    VideoConversations video_;
};

// The id is "V" plus the peer id and an underscore. Exactly one invitation (code 23, 157 bytes)
// carries two local endpoints on distinct ports, one per link. The window shows the box with a
// cancel link.
TEST_F(VideoFixture, InvitingSendsBothLinksEndpointsAndShowsTheBox) {
    auto id = video_.invite(twoPerson(), kPeer);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->rfind("V200_", 0), 0u);
    ASSERT_EQ(serverCodes(), std::vector<std::string>{"23"});
    EXPECT_EQ(server_[0].size(), 157u);
    auto inv = DecodePayload<VideoInvite>(server_[0]);
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->invitedId, kPeer);
    EXPECT_EQ(inv->inviterId, kOwn);
    EXPECT_NE(inv->inviter.audioLocal.port, 0u);
    EXPECT_NE(inv->inviter.videoLocal.port, 0u);
    EXPECT_NE(inv->inviter.audioLocal.port, inv->inviter.videoLocal.port) << "two links of their own";
    EXPECT_TRUE(twoPerson().videoOpen);
    const std::string body = twoPerson().document().bodyHtml();
    EXPECT_NE(body.find("/prog/Images/Video.gif"), std::string::npos);
    EXPECT_NE(body.find("您已邀请 小王 开始视频对话，请等待回应或 <a href=\"about:VHCancel_" + *id), std::string::npos);
    EXPECT_EQ(log_, std::vector<std::string>{"offered 200"});
}

// Refusals are checked in this order: net phone, another video, audio, then no camera on either
// side. Each shows one "提示" box naming the peer and sends nothing.
TEST_F(VideoFixture, RefusalsComeInOrderAndSendNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    } cases[] = {
        // The net phone is named before a conversation that also exists.
        {"net phone", [this] { netphoneBusy_ = true, video_.onInvite(inviteFrom(kThird)); },
         "您正在网络电话！不能同[小王]进行视频!"},
        {"another video", [this] { video_.onInvite(inviteFrom(kThird)); },
         "您已经打开了一个视频对话功能！不能同[小王]进行视频!"},
        {"audio", [this] { ASSERT_TRUE(audio_.invite(twoPerson(kThird), kThird)); },
         "您已经打开了一个音频对话功能！不能同[小王]进行视频!"},
        {"no camera either side", [this] { ownCamera_ = false, peerCamera_[kPeer] = false; },
         "您和 小王 的机器均没有安装视频捕获设备，不能开启网络摄像机功能"},
    };
    // Every case starts with the flags reset and no conversation of either kind.
    for (auto& c : cases) {
        netphoneBusy_ = false, ownCamera_ = true, peerCamera_[kPeer] = true;
        video_.endAll();
        audio_.endAll();
        c.arrange();
        // Boxes shown while arranging, such as those of the audio invitation, are cleared so only
        // the refusal's box is counted.
        ui_.clear();
        const std::size_t before = server_.size();
        EXPECT_FALSE(video_.invite(twoPerson(), kPeer)) << c.name;
        auto boxes = ui_.callsOf("messageBox");
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].caption, "提示");
        EXPECT_EQ(boxes[0].text, c.message) << c.name;
        EXPECT_EQ(serverCodes(before), std::vector<std::string>{}) << c.name;
    }
    // Either camera is enough: the conversation then runs one way.
    video_.endAll();
    audio_.endAll();
    ownCamera_ = false, peerCamera_[kPeer] = true;
    EXPECT_TRUE(video_.invite(twoPerson(), kPeer));
}

// Each row starts from an own invitation or one received, runs the steps and checks what went on
// the server link after the start, the end reported, the box's mark and the line appended.
TEST_F(VideoFixture, StateMachine) {
    // Own actions (Accept to Stop) and the peer's messages or disappearance (PeerAccepts to
    // PeerGone).
    enum Step { Accept, Decline, Cancel, Stop, PeerAccepts, PeerRefuses, PeerCancels, PeerStops, PeerGone };
    struct Row {
        bool inviting;
        std::vector<Step> steps;
        std::vector<std::string> sent;
        std::string ended, mark, line;
    } rows[] = {
        {true, {PeerRefuses}, {}, "ended declined by peer 200", "（已被拒绝）", "小王 拒绝了您的视频对话邀请。"},
        {true, {Cancel}, {"24"}, "ended cancelled by own 200", "（已取消）", ""},
        {false, {Decline}, {"25:0"}, "ended declined by own 200", "（已拒绝）", ""},
        {false, {PeerCancels}, {}, "ended cancelled by peer 200", "（已取消）", ""},
        // Accepting sends the answer, then the own camera's format and description.
        {false, {Accept, Stop}, {"25:1", "28", "29", "26"}, "ended stopped by own 200", "（已结束）", ""},
        {true,
         {PeerAccepts, PeerStops},
         {"28", "29"},
         "ended stopped by peer 200",
         "（已结束）",
         "小王 结束了视频对话。"},
        {true,
         {PeerAccepts, Stop},
         {"28", "29", "26"},
         "ended stopped by own 200",
         "（已结束）",
         "小王 接受了您的视频对话邀请。"},
        {false,
         {Accept, PeerGone},
         {"25:1", "28", "29"},
         "ended stopped by peer 200",
         "（已结束）",
         "小王 结束了视频对话。"},
        {true, {PeerGone}, {"24"}, "ended cancelled by own 200", "（已取消）", ""},
        {false, {PeerGone}, {}, "ended cancelled by peer 200", "（已取消）", ""},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE("row " + std::to_string(n++));
        log_.clear();
        // A fresh window gives each row its own document, so marks and lines from earlier rows
        // cannot match.
        windows_.close(twoPerson());  // each row in a window of its own
        if (row.inviting)
            ASSERT_TRUE(video_.invite(twoPerson(), kPeer));
        else
            video_.onInvite(inviteFrom(kPeer));
        auto c = video_.findByPeer(kPeer);
        ASSERT_TRUE(c);
        // Codes are counted from here, so the own invitation is left out of `sent`.
        const std::size_t start = server_.size();
        for (Step s : row.steps) {
            // A stranger's answer or stop first: ignored.
            video_.onStop(data(VideoNotice{kOwn, kThird}));
            video_.onAnswer(data(VideoAnswer{kOwn, kThird, true, {}}));
            const Endpoint e{"127.0.0.1", 9};
            switch (s) {
                case Accept:
                    EXPECT_TRUE(video_.accept(c->conversationId));
                    break;
                case Decline:
                    EXPECT_TRUE(video_.decline(c->conversationId));
                    break;
                case Cancel:
                    EXPECT_TRUE(video_.cancel(c->conversationId));
                    break;
                case Stop:
                    EXPECT_TRUE(video_.stop(c->conversationId));
                    break;
                case PeerAccepts:
                    video_.onAnswer(data(VideoAnswer{kOwn, kPeer, true, {e, e, e, e}}));
                    break;
                case PeerRefuses:
                    video_.onAnswer(data(VideoAnswer{kOwn, kPeer, false, {}}));
                    break;
                case PeerCancels:
                    video_.onCancel(data(VideoNotice{kOwn, kPeer}));
                    break;
                case PeerStops:
                    video_.onStop(data(VideoNotice{kOwn, kPeer}));
                    break;
                case PeerGone:
                    // Invited and unanswered, the peer's going is a cancel by the peer and sends
                    // nothing. Inviting, it sends an own cancel (24). Active, it is a stop by the
                    // peer with no stop sent.
                    video_.peerGone(kPeer);
                    break;
            }
            pump();
        }
        // Whatever the route, the end leaves no conversation, no open video mark, no camera and no
        // speech. The action text keeps only its mark, with every link removed.
        EXPECT_EQ(serverCodes(start), row.sent);
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back(), row.ended);
        const std::string action = actionText(*c);
        EXPECT_NE(action.find(row.mark), std::string::npos) << action;
        EXPECT_EQ(action.find("<a "), std::string::npos) << "links removed: " << action;
        if (!row.line.empty()) {
            const std::string appended = twoPerson().document().bodyHtml();
            EXPECT_NE(appended.find(row.line), std::string::npos) << appended;
        }
        EXPECT_TRUE(video_.list().empty());
        EXPECT_FALSE(twoPerson().videoOpen);
        EXPECT_EQ(video_.videoPeerId(), 0);
        EXPECT_FALSE(camera_.running()) << "the camera stops with the conversation";
        EXPECT_EQ(audio_.audioPeerId(), 0) << "speech ends with it";
    }
}

// The stored VideoDevice "2" is the device the camera starts with.
TEST_F(VideoFixture, AcceptingStartsCameraSpeechAndPicturesOnlyOverADirectLink) {
    store_.set("\\AV", "VideoDevice", "2");
    auto c = activeWithPeer();
    EXPECT_EQ(actionText(*c), "正在与 小王 进行视频对话... <a href=\"VHStop_" + c->conversationId +
                                  "\" title=\"结束视频对话\">结束</a> 。");
    // After accepting, the last three packets are the answer, the format and the codec. The answer
    // carries both links' own local endpoints.
    auto answer = DecodePayload<VideoAnswer>(server_[server_.size() - 3]);
    ASSERT_TRUE(answer && answer->accepted);
    EXPECT_EQ(answer->answerer.videoLocal, c->videoLink->ownLocal());
    EXPECT_EQ(answer->answerer.audioLocal, c->audioLink->ownLocal());
    auto codec = DecodePayload<VideoCodecMessage>(server_.back());
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->peerId, kPeer);
    EXPECT_EQ(FourCCText(codec->description.handler), "div4");
    EXPECT_EQ(camera_.startedDevice, 2);
    EXPECT_EQ(video_.videoPeerId(), kPeer);
    // Speech takes the audio state over the conversation's audio link: no audio conversation now.
    EXPECT_EQ(audio_.audioPeerId(), kPeer);
    // Both fake wave devices are open, and a second audio invitation is refused while the video
    // conversation holds the speech state.
    EXPECT_TRUE(devices_.onBlock && devices_.onPlayed);
    EXPECT_FALSE(audio_.invite(twoPerson(kThird), kThird));

    // While the video link is relayed the frames are counted but nothing leaves.
    for (std::uint32_t i = 0; i < 4; ++i) camera_.deliver(i);
    // Frames are counted as sent even while relayed, but none reach the peer socket within 200 ms.
    ASSERT_TRUE(testsupport::waitUntil([&] { return video_.framesSent() >= 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(peer_.next(CMD_VIDEO_DATA, 200).empty());
    makeDirect(*c->videoLink, kPeer);
    for (std::uint32_t i = 4; i < 8; ++i) camera_.deliver(i);
    auto fragment = DecodePayload<VideoData>(peer_.next(CMD_VIDEO_DATA));
    ASSERT_TRUE(fragment);
    EXPECT_EQ(fragment->receiverId, kPeer);
    EXPECT_EQ(fragment->senderId, kOwn);
    // Numbering continues across the relayed frames, so the first fragment to reach the peer
    // belongs to frame 2 or later.
    EXPECT_GE(fragment->frameNumber, 2u);
    for (const auto& p : server_) EXPECT_NE(p[0], CMD_VIDEO_DATA) << "never on the server link";

    // Stopping releases the camera, the speech state and the wave devices, so audio can be invited
    // again.
    EXPECT_TRUE(video_.stop(c->conversationId));
    EXPECT_FALSE(camera_.running());
    EXPECT_EQ(audio_.audioPeerId(), 0);
    EXPECT_FALSE(devices_.onBlock) << "the wave devices closed";
    EXPECT_TRUE(audio_.invite(twoPerson(kThird), kThird)) << "audio is free again";
}

// The size chosen in the wizard is announced in the format and sent; a peer that decodes what the
// format announces gets pictures of that size. Without a valid choice 160 x 120 is sent.
TEST_F(VideoFixture, TheChosenPictureSizeIsAnnouncedAndSent) {
    struct Row {
        const char* stored;
        int width, height;
    } rows[] = {{"640x480", 640, 480}, {"320x240", 320, 240}, {"1280x720", 160, 120}};
    for (const Row& r : rows) {
        store_.set("\\AV", "VideoSize", r.stored);
        auto c = activeWithPeer();
        ASSERT_TRUE(c);
        std::optional<VideoFormatMessage> format;
        std::optional<VideoCodecMessage> codec;
        // server_ is cleared at the end of each row, so the last format and codec found belong to
        // this row.
        for (const auto& p : server_) {
            if (p[0] == CMD_VIDEO_FORMAT) format = DecodePayload<VideoFormatMessage>(p);
            if (p[0] == CMD_VIDEO_CODEC) codec = DecodePayload<VideoCodecMessage>(p);
        }
        ASSERT_TRUE(format && codec) << r.stored;
        EXPECT_EQ(format->format.width, r.width) << r.stored;
        EXPECT_EQ(std::abs(format->format.height), r.height) << r.stored;
        makeDirect(*c->videoLink, kPeer);
        for (std::uint32_t i = 0; i < 4; ++i) camera_.deliver(i);
        // The peer's side: reassemble the first whole frame and decode it with what was announced.
        auto decompressor = VideoDecompressor::open(codec->description, format->format);
        ASSERT_TRUE(decompressor);
        VideoReassembly reassembly;
        std::optional<ReassembledFrame> whole;
        while (!whole) {
            auto fragment = DecodePayload<VideoData>(peer_.next(CMD_VIDEO_DATA));
            ASSERT_TRUE(fragment) << r.stored;
            whole = reassembly.add(*fragment);
        }
        std::vector<std::uint8_t> picture;
        ASSERT_TRUE(decompressor->decompress(whole->bytes, picture)) << r.stored;
        EXPECT_EQ(picture.size(), std::size_t{3} * r.width * r.height) << r.stored;
        // Each row stops its conversation, clears the server log and drains leftover fragments
        // from the peer socket, so the next row reads only its own packets.
        EXPECT_TRUE(video_.stop(c->conversationId));
        server_.clear();
        while (!peer_.next(CMD_VIDEO_DATA, 100).empty()) {
        }
    }
}

// The key frame spans several fragments, and a picture is decoded only when its last one arrives:
// 160 x 120 with counter 0, counted in picturesShown.
TEST_F(VideoFixture, ThePeersPicturesAreDecodedOnlyWhenWhole) {
    auto c = activeWithPeer();
    auto frames = peerFrames(4);
    ASSERT_GE(frames[0].size(), 2u) << "the key frame needs several fragments for this test";
    for (const auto& f : frames[0]) video_.onData(f);
    ASSERT_EQ(pictures_.size(), 1u);
    EXPECT_EQ(pictures_[0].width, 160);
    EXPECT_EQ(pictures_[0].height, 120);
    EXPECT_EQ(video::ReadTestPatternCounter(pictures_[0].rgb), 0u);
    EXPECT_EQ(c->picturesShown, 1u);

    // A frame without its first fragment is dropped; the next whole one is shown.
    for (std::size_t i = 1; i < frames[1].size(); ++i) video_.onData(frames[1][i]);
    for (const auto& f : frames[2]) video_.onData(f);
    ASSERT_EQ(pictures_.size(), 2u);
    EXPECT_EQ(pictures_[1].frameNumber, 2u);
    // Fragments of another peer, for someone else, or cut short are not taken.
    for (auto f : frames[3]) {
        // Changes one byte of each fragment so it claims another sender.
        f[4] ^= 0xFF;  // another sender
        video_.onData(f);
    }
    // Only the first 20 bytes of a fragment.
    video_.onData(std::vector<std::uint8_t>(frames[3][0].begin(), frames[3][0].begin() + 20));
    EXPECT_EQ(pictures_.size(), 2u);
    // Accepted fragments stamp the receive time with the current tick; the clock was not advanced
    // during the exchange.
    EXPECT_EQ(c->videoReceiveTick, clock_.tickMs());
}

// An invitation from a third person while active is declined at once with "25:0", addressed to
// that inviter. The active conversation, its peer and the camera stay as they were.
TEST_F(VideoFixture, ASecondInvitationDuringAConversationIsDeclinedAtOnce) {
    auto c = activeWithPeer();
    const std::size_t start = server_.size();
    video_.onInvite(inviteFrom(kThird));
    pump();
    EXPECT_EQ(serverCodes(start), std::vector<std::string>{"25:0"});
    EXPECT_EQ(DecodePayload<VideoAnswer>(server_.back())->inviterId, kThird);
    ASSERT_EQ(video_.list().size(), 1u);
    EXPECT_TRUE(video_.list()[0]->active);
    EXPECT_EQ(video_.videoPeerId(), kPeer);
    EXPECT_TRUE(camera_.running());
}

// With no conversation the watchdog has nothing to report. After 20001 ms with nothing received on
// two direct links, it sends one report per link; the two reports differ only in their last two
// bytes.
TEST_F(VideoFixture, SilenceReportsNameTheLinkAndMoveItToTheRelay) {
    EXPECT_FALSE(video_.watchdog());
    auto c = activeWithPeer();
    makeDirect(*c->videoLink, kPeer);
    makeDirect(*c->audioLink, kPeer);
    const std::size_t start = server_.size();
    clock_.advance(20001);
    EXPECT_TRUE(video_.watchdog());
    ASSERT_EQ(serverCodes(start), (std::vector<std::string>{"37", "37"}));
    EXPECT_EQ(server_[start], (std::vector<std::uint8_t>{37, 200, 0, 0, 0, 100, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(server_[start + 1], (std::vector<std::uint8_t>{37, 200, 0, 0, 0, 100, 0, 0, 0, 0, 0, 1}));

    // An audio conversation's report leaves the video conversation alone.
    video_.onMediaTimeout(data(MediaTimeout{kOwn, kPeer, true, false, false}));
    EXPECT_FALSE(c->videoLink->relay());
    EXPECT_FALSE(c->audioLink->relay());
    video_.onMediaTimeout(data(MediaTimeout{kOwn, kPeer, false, false, true}));
    EXPECT_TRUE(c->videoLink->relay());
    EXPECT_FALSE(c->audioLink->relay());
    video_.onMediaTimeout(data(MediaTimeout{kOwn, kPeer, false, true, false}));
    EXPECT_TRUE(c->audioLink->relay());
}

// A camera that fails to start shows a box with its error text, adds a line to the window and
// reaches captureFailed. The conversation stays active with speech running, and the peer's
// pictures still decode.
TEST_F(VideoFixture, ACameraThatFailsIsReportedAndTheConversationGoesOn) {
    camera_.failure = "busy";
    auto c = activeWithPeer();
    auto boxes = ui_.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "打开视频出错:busy");
    EXPECT_NE(
        twoPerson().document().bodyHtml().find("VideoClose.gif\" align=\"texttop\"> 打开视频捕获设备时出错。</div>"),
        std::string::npos);
    EXPECT_NE(std::find(log_.begin(), log_.end(), "capture failed busy"), log_.end());
    EXPECT_TRUE(c->active);
    EXPECT_EQ(audio_.audioPeerId(), kPeer) << "speech goes on";
    auto frames = peerFrames(1);
    for (const auto& f : frames[0]) video_.onData(f);
    EXPECT_EQ(pictures_.size(), 1u) << "the peer's pictures go on";
}

}  // namespace
}  // namespace orvane
