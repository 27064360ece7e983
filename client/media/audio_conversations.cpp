/*
 * Keeps the list of audio conversations with peers and carries each one from invitation to end.
 * Outgoing ones start in invite and incoming ones in onInvite; both pass through create, which
 * waits for the link's own public endpoint before listing the conversation. accept or onAnswer
 * then makes a conversation active in activate, which claims the sound devices through
 * audioPeerId_ and audioLink_ and opens them after a delay. Captured blocks are encoded and sent
 * to the peer, and received blocks are decoded and played. stop, decline, cancel and the peer's
 * notices all end in finish; mutex_ guards the list, the device owner and speech_.
 */
#include "client/media/audio_conversations.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "client/media/av_settings.h"
#include "platform/text.h"
#include "protocol/command_catalogue.h"
#include "protocol/record_codec.h"

namespace orvane {
namespace {

// The watchdog reports an active conversation once nothing has arrived from its peer for longer
// than this many milliseconds.
constexpr std::uint32_t kSilenceTimeoutMs = 20000;
// These lines are written into the chat window when openDevices cannot open the microphone or the
// speaker.
constexpr std::string_view kInputErrorLine = "打开音频输入设备时出错。</div>";
constexpr std::string_view kOutputErrorLine = "打开音频输出设备时出错。</div>";

// Reads little-endian 16-bit samples, and an odd trailing byte is dropped. For example, the bytes
// 0x01, 0x02 give the sample 0x0201, which is 513.
std::vector<std::int16_t> samplesOf(std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// The inverse of samplesOf: each sample is written low byte first, so -1 becomes 0xFF, 0xFF.
std::vector<std::uint8_t> bytesOf(std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        out[2 * i] = static_cast<std::uint8_t>(v);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return out;
}

}  // namespace

AudioConversations::AudioConversations(Env env, Observer observer)
    : env_(std::move(env)), observer_(std::move(observer)), lines_(env_.programFolder, kAudioWords) {}

// alive_ is reset first, so timers and posted device blocks holding a weak copy of it find it gone
// and do nothing once destruction begins.
AudioConversations::~AudioConversations() {
    alive_.reset();
    endAll();
}

// Returns a copy, so callers can walk it while stop or finish erases entries from list_.
std::vector<std::shared_ptr<TAudioHandShake>> AudioConversations::list() const {
    std::lock_guard lock(mutex_);
    return list_;
}

std::shared_ptr<TAudioHandShake> AudioConversations::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : list_)
        if (c->conversationId == id) return c;
    return nullptr;
}

std::shared_ptr<TAudioHandShake> AudioConversations::findByPeer(std::int32_t peerId) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : list_)
        if (c->peerId == peerId) return c;
    return nullptr;
}

// Conversations still inside create's endpoint wait count as existing, so an invite or invitation
// arriving during that wait is refused or marked busy.
bool AudioConversations::anyExists() const {
    std::lock_guard lock(mutex_);
    return !list_.empty() || creating_ > 0;
}

int AudioConversations::countTasks(const ChatWindow& window) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : list_)
        if (c->window == &window) ++n;
    return n;
}

// Each conversation of the window ends in the way its state allows: an active one is stopped, the
// peer's invitation is declined and an own unanswered invitation is cancelled.
void AudioConversations::endTasks(ChatWindow& window) {
    for (const auto& c : list())
        if (c->window == &window) {
            if (c->active) stop(c->conversationId);
            else if (c->invited()) decline(c->conversationId);
            else cancel(c->conversationId);
        }
}

void AudioConversations::sendNotice(std::uint8_t code, const TAudioHandShake& c) {
    env_.sendOnServer(EncodePayload(code, AudioNotice{c.peerId, env_.contacts.ownId()}));
}

// The own endpoints go out only with an acceptance, so that the inviter can start probing the
// answerer (see onAnswer).
void AudioConversations::sendAnswer(const TAudioHandShake& c, bool accepted) {
    AudioAnswer a;
    a.inviterId = c.peerId;
    a.answererId = env_.contacts.ownId();
    a.accepted = accepted;
    if (accepted && c.link) {
        a.answererLocal = c.link->ownLocal();
        a.answererPublic = c.link->ownPublic();
    }
    env_.sendOnServer(EncodePayload(CMD_AUDIO_ANSWER, a));
}

// Returns true at once when the settings key already has values. Otherwise the wizard runs, or
// without a wizard the device indices are set to 0. The store is then read again, so a wizard that
// saves nothing gives false.
bool EnsureAvSettings(platform::SettingsStore& store, const std::function<void()>& runSetupWizard) {
    if (!store.values(kAvKeyName).empty()) return true;
    if (runSetupWizard) {
        runSetupWizard();
    } else {
        // Without a wizard the choices it would offer first are taken: the default devices.
        store.set(kAvKeyName, "MicDevice", "0");
        store.set(kAvKeyName, "SpeakerDevice", "0");
        store.set(kAvKeyName, "VideoDevice", "0");
    }
    return !store.values(kAvKeyName).empty();
}

bool AudioConversations::ensureDeviceSettings() { return EnsureAvSettings(env_.store, env_.runSetupWizard); }

// ---- inviting and creating ----

std::optional<std::string> AudioConversations::invite(ChatWindow& window, std::optional<std::int32_t> target) {
    auto refuse = [this](const std::string& text) -> std::optional<std::string> {
        env_.ui.messageBox(std::string(kAudioHintCaption), text, platform::Buttons::Ok, platform::Icon::Information);
        return std::nullopt;
    };
    const auto& listed = window.listed();
    const std::string firstName = listed.empty() ? std::string() : listed.front().name;
    // The checks run in this order, so missing own sound, the net phone, an open video and an
    // existing audio conversation are all refused before the target is looked at.
    if (env_.soundPresent && !env_.soundPresent()) return refuse(std::string(kNoOwnSoundDevice));
    if (env_.netphoneBusy && env_.netphoneBusy()) return refuse(platform::FillIn(kNetphoneBusyRefusal, firstName));
    if (env_.videoExists && env_.videoExists()) return refuse(platform::FillIn(kVideoOpenRefusal, firstName));
    if (anyExists()) return refuse(platform::FillIn(kAudioOpenRefusal, firstName));
    if (!target) {
        // Without a given target the window must list exactly one other user; with two listed, the
        // person is asked to choose.
        if (listed.size() != 1) return refuse(std::string(kChooseAudioTarget));
        target = listed.front().id;
    }
    const std::int32_t own = env_.contacts.ownId();
    // Inviting oneself or an unknown contact fails without a message.
    if (*target == own || !env_.contacts.find(*target)) return std::nullopt;
    if (env_.peerHasSound && !env_.peerHasSound(*target)) return refuse(std::string(kNoPeerSoundDevice));
    ChatWindow* w = &window;
    // A window that is not a two-person one is replaced by the pair window of the own user and the
    // target.
    if (window.participants().count != 2) w = env_.windows.FindOrCreateChatWindow(ChatParticipants::pair(own, *target), true);
    if (!w) return std::nullopt;
    auto c = create(0, *target, *w, nullptr);
    if (!c) return std::nullopt;
    return c->conversationId;
}

std::shared_ptr<TAudioHandShake> AudioConversations::create(int direction, std::int32_t peerId, ChatWindow& window,
                                                            const AudioInvite* invitation) {
    // This is computed before creating_ rises, so the new conversation does not count itself. A
    // busy one is still listed, and then EVENT_AUDIO_END is posted with the peer id.
    const bool busy = anyExists() || (env_.videoExists && env_.videoExists());
    auto c = std::make_shared<TAudioHandShake>();
    c->direction = direction;
    c->peerId = peerId;
    auto peer = env_.contacts.find(peerId);
    c->peerName = peer ? peer->name : std::to_string(peerId);
    c->window = &window;
    c->conversationId = MakeAudioConversationId(peerId, env_.clock.tickMs());
    c->busy = busy;
    c->link = std::make_shared<TMySocket>(peerId, false, env_.linkContext);
    if (invitation) c->link->setPeerEndpoints(invitation->inviterLocal, invitation->inviterPublic);
    {
        // Work served during the wait sees this conversation as existing: an invitation arriving
        // meanwhile is a busy one.
        std::lock_guard lock(mutex_);
        ++creating_;
    }
    // Waits up to endpointWaitSteps steps of 100 ms for the link to learn its own public endpoint,
    // pumping events meanwhile. With 30 steps the wait lasts at most 3 s, and the endpoint is
    // registered again at i = 9, 19 and 29.
    for (int i = 0; i < env_.endpointWaitSteps && !c->link->ownPublic().known(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (env_.pump) env_.pump();
        // The registration is a datagram: asked again each second until the server answers.
        if (i % 10 == 9) c->link->registerEndpoint();
    }
    {
        std::lock_guard lock(mutex_);
        --creating_;
    }
    // The window may have closed while the main loop ran.
    const auto& open = env_.windows.windows();
    // A window that went away during the wait drops the conversation; it was never listed, so
    // nothing else needs undoing.
    if (std::none_of(open.begin(), open.end(), [&window](const auto& w) { return w.get() == &window; })) return nullptr;
    // Only an incoming conversation knows the peer's endpoints at this point; an outgoing one
    // starts probing in onAnswer.
    if (invitation) c->link->startProbing();
    if (direction == 0) {
        if (!ensureDeviceSettings()) return nullptr;  // given up without a word
        AudioInvite inv;
        inv.invitedId = peerId;
        inv.inviterId = env_.contacts.ownId();
        inv.participants = window.participants();
        inv.inviterLocal = c->link->ownLocal();
        inv.inviterPublic = c->link->ownPublic();
        // A failed send leaves no trace, because the conversation has not been listed or shown
        // yet.
        if (!env_.sendOnServer(EncodePayload(CMD_AUDIO_INVITE, inv))) return nullptr;
    }
    window.appendHtml(AudioOfferBoxHtml({c->invited(), c->conversationId, env_.programFolder, lines_.nameHtml(c->peerName)}));
    window.audioOpen = true;
    {
        std::lock_guard lock(mutex_);
        list_.push_back(c);
    }
    if (observer_.offered) observer_.offered(*c);
    if (busy) env_.events.postId(EVENT_AUDIO_END, static_cast<std::uint32_t>(peerId));
    return c;
}

void AudioConversations::onInvite(std::span<const std::uint8_t> data) {
    auto inv = DecodeData<AudioInvite>(data);
    const std::int32_t own = env_.contacts.ownId();
    // Invitations that fail to decode, are addressed to someone else, come from oneself or come
    // from an unknown contact are ignored.
    if (!inv || inv->invitedId != own || inv->inviterId == own || !env_.contacts.find(inv->inviterId)) return;
    // The window the inviter names must hold both users; otherwise the two-person one is taken.
    ChatParticipants participants = inv->participants;
    if (!participants.valid() || !participants.contains(own) || !participants.contains(inv->inviterId))
        participants = ChatParticipants::pair(own, inv->inviterId);
    ChatWindow* window = env_.windows.FindOrCreateChatWindow(participants, true);
    if (!window) return;
    // For an incoming invitation, create fails only when the window closed during its wait, and
    // then no alert is queued.
    if (!create(1, inv->inviterId, *window, &*inv)) return;
    if (!window->alerted) env_.alerts.queueWindow(*window);
}

// ---- accepting ----

bool AudioConversations::accept(const std::string& id) {
    // Only a pending invitation from the peer, not yet active and still with a window, can be
    // accepted.
    auto c = find(id);
    if (!c || !c->invited() || c->active || !c->window) return false;
    if (audioPeerId_ != 0) {  // another conversation holds the devices
        decline(id);
        return false;
    }
    c->window->hideTypingNotice();
    c->active = true;
    // The silence clock starts at acceptance, so the watchdog does not count the time the
    // invitation waited.
    c->lastReceiveTick = env_.clock.tickMs();
    if (!ensureDeviceSettings()) {
        // active is cleared first because decline refuses active conversations.
        c->active = false;
        decline(id);
        return false;
    }
    sendAnswer(*c, true);
    activate(c);
    return true;
}

void AudioConversations::onAnswer(std::span<const std::uint8_t> data) {
    auto a = DecodeData<AudioAnswer>(data);
    if (!a || a->inviterId != env_.contacts.ownId()) return;
    // The conversation is found by the answerer, and only an own invitation still waiting for an
    // answer takes the answer.
    auto c = findByPeer(a->answererId);
    if (!c || c->invited() || c->active) return;
    if (a->accepted) {
        c->link->setPeerEndpoints(a->answererLocal, a->answererPublic);
        c->link->startProbing();
    }
    if (!c->window) return;
    if (!a->accepted) {
        lines_.closeImage(*c);
        lines_.markEnded(*c, kWasDeclinedMark);
        lines_.peerRefused(*c);
        finish(c, EndReason::Declined, true);
        return;
    }
    if (audioPeerId_ != 0) {  // the devices are taken: the peer's conversation ends at once
        sendNotice(CMD_AUDIO_STOP, *c);
        lines_.markEnded(*c, kEndedMark);
        finish(c, EndReason::Stopped, false);
        return;
    }
    c->window->hideTypingNotice();
    c->active = true;
    c->lastReceiveTick = env_.clock.tickMs();
    lines_.peerAccepted(*c);
    activate(c);
}

void AudioConversations::activate(const std::shared_ptr<TAudioHandShake>& c) {
    // The offer line becomes the running line, with an AHStop_ link carrying the conversation id.
    if (c->window)
        c->window->document().setInnerHtml(c->actionId(), "正在与 " + lines_.nameHtml(c->peerName) + " 进行音频对话... <a href=\"AHStop_" +
                                                              c->conversationId + "\" title=\"结束音频对话\">结束</a> 。");
    {
        std::lock_guard lock(mutex_);
        // These two fields mark which conversation owns the devices; openDevices, captureBlock and
        // onData all check them.
        audioPeerId_ = c->peerId;
        audioLink_ = c->link;
    }
    // An echo reference left from before this conversation is not used.
    echoFresh_ = false;
    if (observer_.started) observer_.started(*c);
    if (startWatchdog_) startWatchdog_();
    std::weak_ptr<TAudioHandShake> weak = c;
    std::weak_ptr<bool> alive = alive_;
    // The devices open after deviceOpenDelayMs; the weak pointers make the timer do nothing if the
    // conversation ended or this object was destroyed first.
    env_.loop.startTimer(std::chrono::milliseconds(env_.deviceOpenDelayMs), false, [this, weak, alive] {
        if (alive.lock()) openDevices(weak);
    });
}

void AudioConversations::openDevices(const std::weak_ptr<TAudioHandShake>& weak) {
    auto c = weak.lock();
    // Also returns when another conversation took the devices meanwhile or when they are already
    // open.
    if (!c || !c->active || audioPeerId_ != c->peerId || devicesOpen_) return;
    const int mic = AvDeviceIndex(env_.store, kMicDeviceName);
    const int speaker = AvDeviceIndex(env_.store, kSpeakerDeviceName);
    std::weak_ptr<bool> alive = alive_;
    platform::MainLoop& loop = env_.loop;
    // Wraps a member handler for the device callbacks: each block is copied and posted to the
    // loop, where the handler runs only while alive_ still exists.
    auto toMain = [this, alive, &loop](void (AudioConversations::*handler)(std::span<const std::uint8_t>)) {
        return [this, alive, &loop, handler](std::span<const std::uint8_t> block) {
            loop.post([this, alive, handler, copy = std::vector<std::uint8_t>(block.begin(), block.end())] {
                if (alive.lock()) (this->*handler)(copy);
            });
        };
    };
    auto* devices = env_.devices;
    const bool inputOk = devices && devices->openInput(mic, toMain(&AudioConversations::captureBlock));
    if (!inputOk) {
        lines_.errorLine(*c, kInputErrorLine);
        if (observer_.deviceFailed) observer_.deviceFailed(*c, true);
    }
    const bool outputOk = devices && devices->openOutput(speaker, toMain(&AudioConversations::blockPlayed));
    if (!outputOk) {
        lines_.errorLine(*c, kOutputErrorLine);
        if (observer_.deviceFailed) observer_.deviceFailed(*c, false);
    }
    // This is set even when a device failed, so openDevices does not run twice and closeDevices
    // still closes both sides.
    devicesOpen_ = true;
}

void AudioConversations::closeDevices() {
    if (!devicesOpen_) return;
    devicesOpen_ = false;
    if (env_.devices) {
        env_.devices->closeInput();
        env_.devices->closeOutput();
    }
    echoFresh_ = false;
}

// ---- speech ----

void AudioConversations::captureBlock(std::span<const std::uint8_t> block) {
    // Only full blocks are sent, and only while some conversation owns the devices over a link
    // that is not relayed.
    if (block.size() != platform::audio::kBlockBytes || audioPeerId_ == 0 || !audioLink_ || audioLink_->relay()) return;
    {
        std::lock_guard lock(mutex_);
        // The owner is looked up under the lock; it may be a listed conversation or speech_, and
        // its mic switch is read there.
        if (auto c = holderLocked(audioPeerId_); !c || c->micOff) return;
    }
    if (!env_.codecs) return;
    auto samples = samplesOf(block);
    std::span<const std::int16_t> reference;
    // The last played block serves as the echo reference for at most one captured block; later
    // captures are encoded without one until blockPlayed delivers another.
    if (echoFresh_) reference = echoReference_;
    echoFresh_ = false;
    auto frames = env_.codecs->encodeBlock(samples, reference);
    // A coded result of any other size is dropped instead of sent.
    if (frames.size() != kAudioCodedBytes) return;
    AudioData d;
    d.receiverId = audioPeerId_;
    d.senderId = env_.contacts.ownId();
    d.frames = std::move(frames);
    if (audioLink_->sendToPeer(EncodePayload(CMD_AUDIO_DATA, d), false)) ++blocksSent_;
}

void AudioConversations::blockPlayed(std::span<const std::uint8_t> block) {
    if (block.size() != platform::audio::kBlockBytes) return;
    echoReference_ = samplesOf(block);
    echoFresh_ = true;
}

void AudioConversations::onData(std::span<const std::uint8_t> data) {
    if (env_.soundPresent && !env_.soundPresent()) return;
    auto d = DecodeData<AudioData>(data);
    if (!d || d->receiverId != env_.contacts.ownId()) return;
    std::lock_guard lock(mutex_);
    auto c = holderLocked(d->senderId);
    if (!c) return;
    // The receive time is updated before the speaker and size checks, so traffic reaching a muted
    // speaker still counts for the watchdog.
    c->lastReceiveTick = env_.clock.tickMs();
    if (c->speakerOff || d->codedBytes != kAudioCodedBytes || d->frames.size() != kAudioCodedBytes) return;
    // Blocks from a peer that does not own the devices are not played.
    if (!env_.codecs || !env_.devices || !devicesOpen_ || audioPeerId_ != c->peerId) return;
    std::vector<std::int16_t> samples(kSpeechBlockSamples);
    if (!env_.codecs->decodeBlock(d->frames, samples)) return;
    if (env_.devices->play(bytesOf(samples))) ++blocksQueued_;
}

// The caller must hold mutex_. A listed conversation is preferred over speech_ with the same peer.
std::shared_ptr<TAudioHandShake> AudioConversations::holderLocked(std::int32_t peerId) const {
    for (const auto& x : list_)
        if (x->peerId == peerId) return x;
    if (speech_ && speech_->peerId == peerId) return speech_;
    return nullptr;
}

bool AudioConversations::startSpeech(const std::shared_ptr<TAudioHandShake>& speech) {
    {
        std::lock_guard lock(mutex_);
        // Refused while any conversation owns the devices or another speech runs. speech_ is never
        // put in list_, so list and the watchdog skip it.
        if (audioPeerId_ != 0 || speech_) return false;
        speech->active = true;
        speech->lastReceiveTick = env_.clock.tickMs();
        speech_ = speech;
        audioPeerId_ = speech->peerId;
        audioLink_ = speech->link;
    }
    echoFresh_ = false;
    std::weak_ptr<TAudioHandShake> weak = speech;
    std::weak_ptr<bool> alive = alive_;
    env_.loop.startTimer(std::chrono::milliseconds(env_.deviceOpenDelayMs), false, [this, weak, alive] {
        if (alive.lock()) openDevices(weak);
    });
    return true;
}

void AudioConversations::endSpeech(const std::shared_ptr<TAudioHandShake>& speech) {
    {
        std::lock_guard lock(mutex_);
        if (!speech || speech_ != speech) return;
        audioPeerId_ = 0;
    }
    // audioPeerId_ was cleared under the lock before the devices close, so a late capture block
    // finds no owner.
    closeDevices();
    std::lock_guard lock(mutex_);
    speech_->active = false;
    speech_.reset();
    audioLink_.reset();
}

// ---- ending ----

void AudioConversations::finish(const std::shared_ptr<TAudioHandShake>& c, EndReason reason, bool byPeer) {
    if (c->window) c->window->audioOpen = false;
    // Only the conversation that owns the devices releases them; an invitation or an unanswered
    // one just leaves the list.
    if (c->active && audioPeerId_ == c->peerId) {
        std::shared_ptr<TMySocket> link;
        {
            std::lock_guard lock(mutex_);
            audioPeerId_ = 0;
        }
        closeDevices();
        {
            std::lock_guard lock(mutex_);
            link = std::move(audioLink_);
        }
    }
    {
        std::lock_guard lock(mutex_);
        std::erase(list_, c);
    }
    // The observer sees the conversation before its window and link are cleared.
    if (observer_.ended) observer_.ended(*c, reason, byPeer);
    c->window = nullptr;
    c->link.reset();  // the link's socket closes once the last holder lets go
}

bool AudioConversations::stop(const std::string& id) {
    auto c = find(id);
    if (!c) return false;
    // A conversation that is not yet active is declined if the peer invited, and cancelled
    // otherwise.
    if (!c->active) return c->invited() ? decline(id) : cancel(id);
    sendNotice(CMD_AUDIO_STOP, *c);
    lines_.markEnded(*c, kEndedMark);
    finish(c, EndReason::Stopped, false);
    return true;
}

bool AudioConversations::decline(const std::string& id) {
    auto c = find(id);
    if (!c || !c->invited() || c->active) return false;
    lines_.closeImage(*c);
    sendAnswer(*c, false);
    lines_.markEnded(*c, kDeclinedMark);
    finish(c, EndReason::Declined, false);
    return true;
}

bool AudioConversations::cancel(const std::string& id) {
    auto c = find(id);
    if (!c || c->invited() || c->active) return false;
    lines_.closeImage(*c);
    lines_.markEnded(*c, kCancelledMark);
    sendNotice(CMD_AUDIO_CANCEL, *c);
    finish(c, EndReason::Cancelled, false);
    return true;
}

void AudioConversations::stopWindow(ChatWindow& window) {
    for (const auto& c : list())
        if (c->window == &window) stop(c->conversationId);
}

void AudioConversations::endWith(std::int32_t peerId) {
    std::shared_ptr<TAudioHandShake> c;
    for (const auto& x : list())
        if (x->peerId == peerId && (!c || (x->busy && !c->busy))) c = x;
    if (c) stop(c->conversationId);  // stop declines an invitation and cancels an own one
}

void AudioConversations::onCancel(std::span<const std::uint8_t> data) {
    auto n = DecodeData<AudioNotice>(data);
    // Only notices addressed to the own user count, and only a pending invitation from the sender
    // is ended.
    if (!n || n->otherId != env_.contacts.ownId()) return;
    auto c = findByPeer(n->senderId);
    if (!c || !c->invited() || c->active || !c->window) return;
    lines_.closeImage(*c);
    lines_.markEnded(*c, kCancelledMark);
    finish(c, EndReason::Cancelled, true);
}

void AudioConversations::onStop(std::span<const std::uint8_t> data) {
    auto n = DecodeData<AudioNotice>(data);
    if (!n || n->otherId != env_.contacts.ownId()) return;
    auto c = findByPeer(n->senderId);
    // Stops the sender's conversation in any state, as long as it still has a window.
    if (!c || !c->window) return;
    lines_.peerStopped(*c);
    lines_.markEnded(*c, kEndedMark);
    finish(c, EndReason::Stopped, true);
}

void AudioConversations::peerGone(std::int32_t peerId) {
    for (const auto& c : list()) {
        if (c->peerId != peerId) continue;
        // Each is ended as by the peer: an active conversation as stopped, an own unanswered
        // invitation through cancel (which also sends the notice), and the peer's invitation as
        // cancelled.
        if (c->active) {
            lines_.peerStopped(*c);
            lines_.markEnded(*c, kEndedMark);
            finish(c, EndReason::Stopped, true);
        } else if (!c->invited()) {
            cancel(c->conversationId);
        } else {
            lines_.closeImage(*c);
            lines_.markEnded(*c, kCancelledMark);
            finish(c, EndReason::Cancelled, true);
        }
    }
}

// Ends everything without notices to peers or observer calls; the windows only lose their
// audioOpen mark.
void AudioConversations::endAll() {
    {
        std::lock_guard lock(mutex_);
        audioPeerId_ = 0;
    }
    closeDevices();
    std::vector<std::shared_ptr<TAudioHandShake>> gone;
    {
        std::lock_guard lock(mutex_);
        gone.swap(list_);
        audioLink_.reset();
        speech_.reset();
    }
    for (auto& c : gone) {
        if (c->window) c->window->audioOpen = false;
        c->window = nullptr;
    }
}

// ---- supervision ----

bool AudioConversations::watchdog() {
    const auto all = list();
    // Returns false when nothing is listed and true otherwise. For a conversation last heard at
    // tick 1000, at tick 22000 the elapsed 21000 exceeds 20000, and a timeout report goes to the
    // server on each run until audio arrives.
    if (all.empty()) return false;
    const std::uint32_t now = env_.clock.tickMs();
    for (const auto& c : all) {
        if (!c->active || platform::tickElapsed(c->lastReceiveTick, now) <= kSilenceTimeoutMs) continue;
        MediaTimeout m;
        m.peerId = c->peerId;
        m.senderId = env_.contacts.ownId();
        m.audio = true;
        env_.sendOnServer(EncodePayload(CMD_MEDIA_TIMEOUT, m));
    }
    return true;
}

void AudioConversations::onMediaTimeout(std::span<const std::uint8_t> data) {
    auto m = DecodeData<MediaTimeout>(data);
    if (!m || !m->audio || m->peerId != env_.contacts.ownId()) return;
    for (const auto& c : list())
        if (c->active && c->peerId == m->senderId && !c->micOff && c->link) c->link->setRelay();
}

void AudioConversations::keepOpens() {
    for (const auto& c : list())
        if (c->link) c->link->keepOpen();
}

// Only the listed conversation's flag changes; onData and captureBlock read these flags for every
// block.
void AudioConversations::setSpeakerOff(const std::string& id, bool off) {
    if (auto c = find(id)) c->speakerOff = off;
}

void AudioConversations::setMicOff(const std::string& id, bool off) {
    if (auto c = find(id)) c->micOff = off;
}

}  // namespace orvane
