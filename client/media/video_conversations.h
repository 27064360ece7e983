#pragma once
// Video conversations (VideoConversationList): invitations, answers, ends and the two codec records
// through the server; pictures over each conversation's video link and speech over its audio link,
// each sent only while that link is direct. One video conversation at a time owns the program-wide
// video state: the peer to send the camera to, the link to send it over, the camera, FrameQueue
// and the sending thread. The speech of the active conversation borrows the audio conversations'
// program-wide audio state (AudioConversations::startSpeech).
//
// Every handler runs on the main thread: picture fragments that arrive as datagrams are posted
// there by the link. The camera's pump thread only fills FrameQueue (and hands the preview over to
// the main thread); the sending thread only empties it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/conversations/chat_ports.h"
#include "client/conversations/chat_window.h"
#include "client/core/client_events.h"
#include "client/core/peer_link.h"
#include "client/media/audio_conversations.h"
#include "client/media/media_conversation.h"
#include "client/media/video_codec.h"
#include "client/media/video_records.h"
#include "client/media/video_stream.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "platform/video/camera.h"

namespace orvane {

// Refusals of an invitation (caption "提示"); %s is the first listed participant's name.
inline constexpr std::string_view kVideoHintCaption = "提示";
inline constexpr std::string_view kNetphoneBusyVideoRefusal = "您正在网络电话！不能同[%s]进行视频!";
inline constexpr std::string_view kVideoOpenVideoRefusal = "您已经打开了一个视频对话功能！不能同[%s]进行视频!";
inline constexpr std::string_view kAudioOpenVideoRefusal = "您已经打开了一个音频对话功能！不能同[%s]进行视频!";
inline constexpr std::string_view kChooseVideoTarget = "请先在“当前对话列表”中选择您要邀请的开始进行视频对话的人！";
// "您和 " + the target's name + this.
inline constexpr std::string_view kNoCameraEitherSide = " 的机器均没有安装视频捕获设备，不能开启网络摄像机功能";
// The camera could not start: a box with this and the reason.
inline constexpr std::string_view kCaptureErrorText = "打开视频出错:";
// No picture compressor: a box titled "MPEG4".
inline constexpr std::string_view kCompressorCaption = "MPEG4";
inline constexpr std::string_view kCompressorMissingStart = "未找到";
inline constexpr std::string_view kCompressorMissingEnd = "\\INSTMPG4.EXE文件,您将无法使用视频功能!";

// One conversation on one side.
struct TVideoHandShake : MediaHandShake {
    std::shared_ptr<TMySocket> audioLink, videoLink;
    std::uint32_t videoReceiveTick = 0;
    // The speech of the conversation as the audio layer plays it; its receive tick is the
    // conversation's audio receive tick.
    std::shared_ptr<TAudioHandShake> speech;
    bool speechStarted = false;
    // The peer's pictures (made at acceptance): reassembly, decompressor and rate counting.
    std::unique_ptr<VideoReceiver> receiver;
    std::uint64_t picturesShown = 0;
    DecodedPicture lastPicture;  // what the remote panel shows (repaints, snapshots)
};

class VideoConversations : public ChatTasks {
public:
    enum class EndReason { Declined, Cancelled, Stopped };
    struct Observer {
        std::function<void(const TVideoHandShake&)> offered;  // an invitation made or received
        std::function<void(const TVideoHandShake&)> started;  // accepted: media flows
        // The conversation ends; `byPeer` when the other user (or his going offline) ended it.
        std::function<void(const TVideoHandShake&, EndReason, bool byPeer)> ended;
        // A picture of the peer decoded (its running number in `c.picturesShown`).
        std::function<void(const TVideoHandShake&, const DecodedPicture&)> picture;
        // The own camera's picture (the preview), on the main thread.
        std::function<void(const TVideoHandShake&, std::span<const std::uint8_t> rgb)> preview;
        // The frame-rate and data-rate text ("6FPS，3K/S") of the peer's pictures.
        std::function<void(const TVideoHandShake&, const std::string&)> rateText;
        // The own camera could not start; the conversation goes on.
        std::function<void(const TVideoHandShake&, const std::string& error)> captureFailed;
    };
    struct Env {
        platform::Ui& ui;
        const platform::Clock& clock;
        platform::MainLoop& loop;
        ClientEvents& events;
        const ContactDirectory& contacts;
        ChatWindowList& windows;
        ChatAlerts& alerts;
        platform::SettingsStore& store;
        PeerLinkContext& linkContext;  // the conversations' own links are made with it
        std::string programFolder;
        platform::video::Camera* camera = nullptr;  // none: pictures are not sent
        AudioConversations* audio = nullptr;        // speech; none: no speech
        std::function<bool(std::span<const std::uint8_t>)> sendOnServer = {};
        // This machine has a camera (enumerated again when asked) and a sound device.
        std::function<bool()> cameraPresent = {};
        std::function<bool()> soundPresent = {};
        // The contact record shows a camera.
        std::function<bool(std::int32_t)> peerHasCamera = {};
        std::function<bool(std::int32_t)> peerHasSound = {};
        std::function<bool()> netphoneBusy = {};  // a net-phone call is in progress
        // The audio/video set-up wizard; empty: the device choices are written with their defaults.
        std::function<void()> runSetupWizard = {};
        // The compressor of the own pictures; by default the first MPEG-4 one that opens.
        std::function<std::unique_ptr<VideoCompressor>()> openCompressor = {};
        // Lets the main loop run during the wait for a link's public endpoint.
        std::function<void()> pump = {};
        int endpointWaitSteps = 200;  // of 100 ms, per link
    };

    VideoConversations(Env env, Observer observer);
    ~VideoConversations() override;
    VideoConversations(const VideoConversations&) = delete;
    VideoConversations& operator=(const VideoConversations&) = delete;

    // Invites the target from a window (the "视频" button, the contact menu); the conversation id,
    // or none when refused (the person was told why). Without a target the window's peer is taken
    // when it has only one.
    std::optional<std::string> invite(ChatWindow& window, std::optional<std::int32_t> target);
    bool accept(const std::string& id);
    bool decline(const std::string& id);
    bool cancel(const std::string& id);
    // Stops an active conversation, declines a received invitation, cancels an own one.
    bool stop(const std::string& id);
    // "VHStop": ends every video conversation of a window.
    void stopWindow(ChatWindow& window);
    // WM_CLIENT_EVENT 11: ends the conversation with a peer (stop, decline or cancel).
    void endWith(std::int32_t peerId);
    // The peer went to "断开": an active conversation ends as if he stopped it, others are cancelled.
    void peerGone(std::int32_t peerId);
    // Logout: everything ends without a word to anyone.
    void endAll();

    // Server-link commands (main thread): the data after the code byte.
    void onInvite(std::span<const std::uint8_t> data);
    void onAnswer(std::span<const std::uint8_t> data);
    void onCancel(std::span<const std::uint8_t> data);
    void onStop(std::span<const std::uint8_t> data);
    void onFormat(std::span<const std::uint8_t> data);
    void onCodec(std::span<const std::uint8_t> data);
    void onMediaTimeout(std::span<const std::uint8_t> data);
    // CMD_VIDEO_DATA from the server link or posted by a link (main thread).
    void onData(std::span<const std::uint8_t> data);

    // TimeCheckAVError: asks the peer of a silent conversation to relay. False when there is no
    // conversation.
    bool watchdog();
    void setWatchdogStarter(std::function<void()> start) { startWatchdog_ = std::move(start); }
    void setNetphoneBusy(std::function<bool()> busy) { env_.netphoneBusy = std::move(busy); }
    // The set-up wizard run when no device choices are stored (the windows are made after this).
    void setSetupWizard(std::function<void()> wizard) { env_.runSetupWizard = std::move(wizard); }
    void setCamera(platform::video::Camera* camera) { env_.camera = camera; }
    // Keep-opens of the conversations' links (with the contact links, every 3 s).
    void keepOpens();

    int countTasks(const ChatWindow& window) const override;
    void endTasks(ChatWindow& window) override;

    std::vector<std::shared_ptr<TVideoHandShake>> list() const { return list_; }
    std::shared_ptr<TVideoHandShake> find(const std::string& id) const;
    std::shared_ptr<TVideoHandShake> findByPeer(std::int32_t peerId) const;
    bool anyExists() const { return !list_.empty() || creating_ > 0; }
    std::int32_t videoPeerId() const { return videoPeerId_; }
    // Frames compressed and sent (the sender's frame counter) and pictures decoded, program-wide.
    std::uint32_t framesSent() const { return sender_ ? sender_->framesSent() : sentBefore_; }
    std::uint64_t picturesDecoded() const { return decoded_; }

private:
    std::shared_ptr<TVideoHandShake> create(int direction, std::int32_t peerId, ChatWindow& window,
                                            const VideoInvite* invitation);
    void activate(const std::shared_ptr<TVideoHandShake>& c);
    void startSending(const std::shared_ptr<TVideoHandShake>& c);
    void stopSending();
    std::shared_ptr<TVideoHandShake> activeConversation() const;
    void finish(const std::shared_ptr<TVideoHandShake>& c, EndReason reason, bool byPeer);
    void sendNotice(std::uint8_t code, const TVideoHandShake& c);
    void sendAnswer(const TVideoHandShake& c, bool accepted);
    VideoEndpoints ownEndpoints(const TVideoHandShake& c) const;

    Env env_;
    Observer observer_;
    ConversationLines lines_;
    // Main thread only: the list, the program-wide video state and the sender's life.
    std::vector<std::shared_ptr<TVideoHandShake>> list_;
    int creating_ = 0;  // conversations being made (their links wait for their endpoints)
    std::int32_t videoPeerId_ = 0;
    std::shared_ptr<TMySocket> videoLink_;
    std::unique_ptr<platform::video::FrameQueue> frameQueue_;
    std::unique_ptr<VideoSender> sender_;
    bool capturing_ = false;
    std::uint32_t sentBefore_ = 0;
    std::uint64_t decoded_ = 0;
    std::function<void()> startWatchdog_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The invitation box of a video conversation. Names are given as HTML already (MessageToHtml).
std::string VideoOfferBoxHtml(bool invited, const std::string& id, const std::string& programFolder,
                              const std::string& peerNameHtml);

}  // namespace orvane
