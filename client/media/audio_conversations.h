#pragma once
// Audio conversations (AudioConversationList): invitations, answers and ends through the server;
// speech over each conversation's own peer link, sent only while that link is direct. One audio
// conversation at a time owns the program-wide audio state: the peer to send the microphone to,
// the link to send it over, the wave devices and the echo reference.
//
// Every handler runs on the main thread except the audio data handler, which runs on the peer
// link's receive thread for datagrams; it holds the list's lock from the look-up until the block
// is queued for playing, so an ending conversation never has a block queued after its devices
// closed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/conversations/chat_ports.h"
#include "client/conversations/chat_window.h"
#include "client/core/client_events.h"
#include "client/core/peer_link.h"
#include "client/media/audio_records.h"
#include "client/media/media_conversation.h"
#include "client/media/speech_codecs.h"
#include "platform/audio/audio.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/settings_store.h"
#include "platform/ui.h"

namespace orvane {

// Refusals of an invitation (caption "提示"); %s is the first listed participant's name.
inline constexpr std::string_view kAudioHintCaption = "提示";
inline constexpr std::string_view kNoOwnSoundDevice = "您的机器没有安装声音设备，不能进行音频对话";
inline constexpr std::string_view kNetphoneBusyRefusal = "您正在网络电话！不能同[%s]进行音频!";
inline constexpr std::string_view kVideoOpenRefusal = "您已经打开了一个视频对话功能！不能同[%s]进行音频!";
inline constexpr std::string_view kAudioOpenRefusal = "您已经打开了一个音频对话功能！不能同[%s]进行音频!";
inline constexpr std::string_view kChooseAudioTarget = "请先在“当前对话列表”中选择您要邀请的开始进行音频对话的人！";
inline constexpr std::string_view kNoPeerSoundDevice = "对方的机器没有安装声音设备，不能进行音频对话";

// One conversation on one side.
struct TAudioHandShake : MediaHandShake {
    std::shared_ptr<TMySocket> link;
    std::atomic<std::uint32_t> lastReceiveTick{0};
    // The window's speaker-off and microphone-off images.
    std::atomic<bool> speakerOff{false}, micOff{false};
};

class AudioConversations : public ChatTasks {
public:
    enum class EndReason { Declined, Cancelled, Stopped };
    struct Observer {
        std::function<void(const TAudioHandShake&)> offered;  // an invitation made or received
        std::function<void(const TAudioHandShake&)> started;  // accepted: audio flows
        // The conversation ends; `byPeer` when the other user (or his going offline) ended it.
        std::function<void(const TAudioHandShake&, EndReason, bool byPeer)> ended;
        // A wave device could not be opened (input or output); the conversation goes on.
        std::function<void(const TAudioHandShake&, bool input)> deviceFailed;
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
        platform::audio::Backend* devices = nullptr;  // none: no sound device
        SpeechCodecs* codecs = nullptr;
        std::function<bool(std::span<const std::uint8_t>)> sendOnServer = {};
        std::function<bool()> soundPresent = {};               // this machine has a sound device
        std::function<bool(std::int32_t)> peerHasSound = {};   // the contact record shows one
        std::function<bool()> netphoneBusy = {};               // a net-phone call is in progress
        std::function<bool()> videoExists = {};                // any video conversation exists
        // The audio/video set-up wizard; empty: the device choices are written with their defaults.
        std::function<void()> runSetupWizard = {};
        // Lets the main loop run during the wait for a link's public endpoint.
        std::function<void()> pump = {};
        int endpointWaitSteps = 200;  // of 100 ms
        int deviceOpenDelayMs = 200;
    };

    AudioConversations(Env env, Observer observer);
    ~AudioConversations() override;
    AudioConversations(const AudioConversations&) = delete;
    AudioConversations& operator=(const AudioConversations&) = delete;

    // Invites the target from a window (the "音频" button, the contact menu); the conversation id,
    // or none when refused (the person was told why). Without a target the window's peer is taken
    // when it has only one.
    std::optional<std::string> invite(ChatWindow& window, std::optional<std::int32_t> target);
    bool accept(const std::string& id);
    bool decline(const std::string& id);
    bool cancel(const std::string& id);
    bool stop(const std::string& id);
    // "AHStop": ends every audio conversation of a window.
    void stopWindow(ChatWindow& window);
    // WM_CLIENT_EVENT 12: ends the conversation with a peer (stop, decline or cancel).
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
    void onMediaTimeout(std::span<const std::uint8_t> data);
    // CMD_AUDIO_DATA, from a link's receive thread or the server link.
    void onData(std::span<const std::uint8_t> data);

    // Capture and playback reports of the wave devices (main thread).
    void captureBlock(std::span<const std::uint8_t> block);
    void blockPlayed(std::span<const std::uint8_t> block);

    // TimeCheckAVError, every 20 s from login: asks the peer of a silent conversation to relay.
    // False when it found no conversation (the timer then stops).
    bool watchdog();
    void setWatchdogStarter(std::function<void()> start) { startWatchdog_ = std::move(start); }
    // The wave devices and codec instances of the program (none: no sound device, no speech).
    void setDevices(platform::audio::Backend* devices, SpeechCodecs* codecs) {
        env_.devices = devices;
        env_.codecs = codecs;
    }
    // Whether a net-phone call is in progress (the net phone is made after the conversations).
    void setNetphoneBusy(std::function<bool()> busy) { env_.netphoneBusy = std::move(busy); }
    // The set-up wizard run when no device choices are stored (the windows are made after this).
    void setSetupWizard(std::function<void()> wizard) { env_.runSetupWizard = std::move(wizard); }
    // Keep-opens of the conversations' links (with the contact links, every 3 s).
    void keepOpens();

    // The speech of a video conversation: `speech` (its peer, its audio link, its window for the
    // device error lines) takes the program-wide audio state and the wave devices open as for an
    // accepted audio conversation. Its last receive tick follows the received blocks. False when
    // another conversation holds the audio state.
    bool startSpeech(const std::shared_ptr<TAudioHandShake>& speech);
    // Ends that speech: devices closed, the audio state cleared.
    void endSpeech(const std::shared_ptr<TAudioHandShake>& speech);

    // The speaker-off and microphone-off images of a conversation's window.
    void setSpeakerOff(const std::string& id, bool off);
    void setMicOff(const std::string& id, bool off);

    int countTasks(const ChatWindow& window) const override;
    void endTasks(ChatWindow& window) override;

    std::vector<std::shared_ptr<TAudioHandShake>> list() const;
    std::shared_ptr<TAudioHandShake> find(const std::string& id) const;
    std::shared_ptr<TAudioHandShake> findByPeer(std::int32_t peerId) const;
    bool anyExists() const;
    std::int32_t audioPeerId() const { return audioPeerId_.load(); }
    // Blocks the microphone sent and blocks received and queued (for tests and status lines).
    std::uint64_t blocksSent() const { return blocksSent_.load(); }
    std::uint64_t blocksPlayed() const { return blocksQueued_.load(); }

private:
    std::shared_ptr<TAudioHandShake> create(int direction, std::int32_t peerId, ChatWindow& window,
                                            const AudioInvite* invitation);
    bool ensureDeviceSettings();
    void activate(const std::shared_ptr<TAudioHandShake>& c);
    void openDevices(const std::weak_ptr<TAudioHandShake>& weak);
    void closeDevices();
    void finish(const std::shared_ptr<TAudioHandShake>& c, EndReason reason, bool byPeer);
    // The conversation (or video speech) with a peer; the caller holds mutex_.
    std::shared_ptr<TAudioHandShake> holderLocked(std::int32_t peerId) const;
    void sendNotice(std::uint8_t code, const TAudioHandShake& c);
    void sendAnswer(const TAudioHandShake& c, bool accepted);

    Env env_;
    Observer observer_;
    ConversationLines lines_;
    mutable std::mutex mutex_;  // guards list_ and, with the audio state, the play-out of received blocks
    std::vector<std::shared_ptr<TAudioHandShake>> list_;
    std::shared_ptr<TAudioHandShake> speech_;  // a video conversation's speech, when it holds the state

    // The program-wide audio state (main thread, read under mutex_ by the data handler).
    std::atomic<std::int32_t> audioPeerId_{0};
    std::shared_ptr<TMySocket> audioLink_;
    std::atomic<bool> devicesOpen_{false};
    int creating_ = 0;  // conversations being made (their link waits for its endpoint)
    std::vector<std::int16_t> echoReference_;
    bool echoFresh_ = false;

    std::atomic<std::uint64_t> blocksSent_{0}, blocksQueued_{0};
    std::function<void()> startWatchdog_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Makes sure the audio/video choices are stored (key "\\AV"): runs the wizard when they are not, or,
// without a wizard, stores the default devices. False when they are still missing.
bool EnsureAvSettings(platform::SettingsStore& store, const std::function<void()>& runSetupWizard);


}  // namespace orvane
