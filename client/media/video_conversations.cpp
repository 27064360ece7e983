/*
 * Keeps the list of video conversations with peers and takes each one through invitation,
 * acceptance and ending, sending a server record at each step. create() builds a conversation with
 * an audio link and a video link, waits for their public endpoints while pumping the main loop,
 * and puts an offer box in the chat window. accept() or onAnswer() then marks it active, and
 * activate() starts the picture receiver, the camera sender and speech over the audio link. There
 * is a single sender: sender_, frameQueue_, videoPeerId_ and videoLink_ belong to the conversation
 * that started it, and stopSending() clears them. Every ending except endAll() runs through
 * finish(), while watchdog() and onMediaTimeout() switch links to relay when pictures or speech
 * stop arriving.
 */
#include "client/media/video_conversations.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "client/media/av_settings.h"
#include "platform/text.h"
#include "protocol/command_catalogue.h"
#include "protocol/record_codec.h"

namespace orvane {
namespace {

// Milliseconds without received speech or pictures before watchdog() reports a timeout. For
// example, a last receipt at tick 1000 checked at tick 21001 gives 20001 > 20000, which is
// reported.
constexpr std::uint32_t kSilenceTimeoutMs = 20000;
// Added to the conversation's lines by startSending() when the camera does not start.
constexpr std::string_view kCaptureErrorLine = "打开视频捕获设备时出错。</div>";

}  // namespace

// Builds the offer box appended to the chat window. The conversation id goes into the element ids
// (Image_<id>, Action<id>) and into every about: link, so each click names its conversation. An
// invitation from the peer offers accept and decline links, while one's own invitation offers only
// cancel.
std::string VideoOfferBoxHtml(bool invited, const std::string& id, const std::string& programFolder,
                              const std::string& peerNameHtml) {
    constexpr std::string_view kColour = "#545454";
    std::string html;
    html +=
        "<table width=\"100%\" style=\"font-size:9pt;border:1px solid "
        "#808080;background-color:#FFFFCE;padding:2px;Scolor:\n";
    html += std::string(kColour) + "\n";
    html += ";margin-top:2px;margin-bottom:5px;filter: alpha(opacity=80);\"><tr><td>\n";
    html += "<img id=\"Image_" + id + "\" src=\"" + programFolder + "/Images/Video.gif\" align=\"texttop\"> \n";
    html += "<span id=\"Action" + id + "\" style=\"color:" + std::string(kColour) + "\">\n";
    if (invited) {
        html += peerNameHtml + " 邀请您开始视频对话，您可以选择 <a href=\"about:VHAccept_" + id +
                "\" title=\"接受视频对话邀请\">接受</a> 或 <a href=\"about:VHdecline_" + id +
                "\" title=\"拒绝视频对话邀请\">拒绝</a> 该邀请。\n";
    } else {
        html += "您已邀请 " + peerNameHtml + " 开始视频对话，请等待回应或 <a href=\"about:VHCancel_" + id +
                "\" title=\"取消视频对话邀请\">取消</a> 该邀请。\n";
    }
    html += "</span>\n</td></tr></table>";
    return html;
}

VideoConversations::VideoConversations(Env env, Observer observer)
    : env_(std::move(env)), observer_(std::move(observer)), lines_(env_.programFolder, kVideoWords) {}

// alive_ is reset first, so preview tasks already posted to the main loop find their weak pointer
// expired and do nothing. endAll() then stops the sender and the camera.
VideoConversations::~VideoConversations() {
    alive_.reset();
    endAll();
}

std::shared_ptr<TVideoHandShake> VideoConversations::find(const std::string& id) const {
    for (const auto& c : list_)
        if (c->conversationId == id) return c;
    return nullptr;
}

// Returns the first conversation in list order with that peer. When there are several, later ones
// are reachable only by id.
std::shared_ptr<TVideoHandShake> VideoConversations::findByPeer(std::int32_t peerId) const {
    for (const auto& c : list_)
        if (c->peerId == peerId) return c;
    return nullptr;
}

std::shared_ptr<TVideoHandShake> VideoConversations::activeConversation() const {
    for (const auto& c : list_)
        if (c->active) return c;
    return nullptr;
}

int VideoConversations::countTasks(const ChatWindow& window) const {
    return static_cast<int>(
        std::count_if(list_.begin(), list_.end(), [&](const auto& c) { return c->window == &window; }));
}

// stop() can erase the conversation from list_ through finish(), so the loop runs over list()
// rather than list_.
void VideoConversations::endTasks(ChatWindow& window) {
    for (const auto& c : list())
        if (c->window == &window) stop(c->conversationId);
}

// The notice names the peer and this user. The receiving side's onCancel and onStop accept it only
// when the addressed id is their own.
void VideoConversations::sendNotice(std::uint8_t code, const TVideoHandShake& c) {
    env_.sendOnServer(EncodePayload(code, VideoNotice{c.peerId, env_.contacts.ownId()}));
}

// A link that is missing leaves its two endpoints default-constructed.
VideoEndpoints VideoConversations::ownEndpoints(const TVideoHandShake& c) const {
    VideoEndpoints e;
    if (c.audioLink) {
        e.audioLocal = c.audioLink->ownLocal();
        e.audioPublic = c.audioLink->ownPublic();
    }
    if (c.videoLink) {
        e.videoLocal = c.videoLink->ownLocal();
        e.videoPublic = c.videoLink->ownPublic();
    }
    return e;
}

// Endpoints travel only with an acceptance, and onAnswer() on the inviter's side uses them to set
// the peer endpoints and begin probing.
void VideoConversations::sendAnswer(const TVideoHandShake& c, bool accepted) {
    VideoAnswer a;
    a.inviterId = c.peerId;
    a.answererId = env_.contacts.ownId();
    a.accepted = accepted;
    if (accepted) a.answerer = ownEndpoints(c);
    env_.sendOnServer(EncodePayload(CMD_VIDEO_ANSWER, a));
}

// ---- inviting and creating ----

std::optional<std::string> VideoConversations::invite(ChatWindow& window, std::optional<std::int32_t> target) {
    // Shows the refusal text in an information box and yields no conversation id.
    auto refuse = [this](const std::string& text) -> std::optional<std::string> {
        env_.ui.messageBox(std::string(kVideoHintCaption), text, platform::Buttons::Ok, platform::Icon::Information);
        return std::nullopt;
    };
    const auto& listed = window.listed();
    const std::string firstName = listed.empty() ? std::string() : listed.front().name;
    // Refusals are checked in order: a busy netphone, an existing video conversation, then an
    // existing audio conversation. Each message is filled in with the first listed contact's name.
    if (env_.netphoneBusy && env_.netphoneBusy()) return refuse(platform::FillIn(kNetphoneBusyVideoRefusal, firstName));
    if (anyExists()) return refuse(platform::FillIn(kVideoOpenVideoRefusal, firstName));
    if (env_.audio && env_.audio->anyExists()) return refuse(platform::FillIn(kAudioOpenVideoRefusal, firstName));
    // Without an explicit target, the window must list exactly one contact, and that contact
    // becomes the target.
    if (!target) {
        if (listed.size() != 1) return refuse(std::string(kChooseVideoTarget));
        target = listed.front().id;
    }
    const std::int32_t own = env_.contacts.ownId();
    auto peer = env_.contacts.find(*target);
    // Inviting oneself or an unknown contact returns nothing, with no message.
    if (*target == own || !peer) return std::nullopt;
    const bool ownCamera = env_.cameraPresent && env_.cameraPresent();
    const bool peerCamera = env_.peerHasCamera && env_.peerHasCamera(*target);
    // At least one side must have a camera. The invitation is refused only when neither does.
    if (!ownCamera && !peerCamera) return refuse("您和 " + peer->name + std::string(kNoCameraEitherSide));
    ChatWindow* w = &window;
    // From a window that does not hold exactly two participants, the conversation moves to the
    // two-person window with the target, which is found or created.
    if (window.participants().count != 2)
        w = env_.windows.FindOrCreateChatWindow(ChatParticipants::pair(own, *target), true);
    if (!w) return std::nullopt;
    // Direction 0 is one's own invitation. On success the caller gets the new conversation's id.
    auto c = create(0, *target, *w, nullptr);
    if (!c) return std::nullopt;
    return c->conversationId;
}

std::shared_ptr<TVideoHandShake> VideoConversations::create(int direction, std::int32_t peerId, ChatWindow& window,
                                                            const VideoInvite* invitation) {
    // Taken before this conversation is listed, so it reflects only other video or audio
    // conversations.
    const bool busy = anyExists() || (env_.audio && env_.audio->anyExists());
    auto c = std::make_shared<TVideoHandShake>();
    c->direction = direction;
    c->peerId = peerId;
    auto peer = env_.contacts.find(peerId);
    c->peerName = peer ? peer->name : std::to_string(peerId);
    c->window = &window;
    c->conversationId = MakeVideoConversationId(peerId, env_.clock.tickMs());
    c->busy = busy;
    c->audioLink = std::make_shared<TMySocket>(peerId, false, env_.linkContext);
    c->videoLink = std::make_shared<TMySocket>(peerId, false, env_.linkContext);
    // An incoming invitation already carries the inviter's endpoints, so both links learn their
    // peer at once.
    if (invitation) {
        c->audioLink->setPeerEndpoints(invitation->inviter.audioLocal, invitation->inviter.audioPublic);
        c->videoLink->setPeerEndpoints(invitation->inviter.videoLocal, invitation->inviter.videoPublic);
    }
    // Work served during the wait sees this conversation as existing: an invitation arriving
    // meanwhile is a busy one.
    ++creating_;
    // Each link is given up to endpointWaitSteps steps of 100 ms. For example, 50 steps allow 5 s
    // per link and 10 s for both, with re-registration at steps 9, 19, 29 and so on.
    for (TMySocket* link : {c->audioLink.get(), c->videoLink.get()}) {
        for (int i = 0; i < env_.endpointWaitSteps && !link->ownPublic().known(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (env_.pump) env_.pump();
            // The registration is a datagram: asked again each second until the server answers.
            if (i % 10 == 9) link->registerEndpoint();
        }
    }
    --creating_;
    // The window may have closed while the main loop ran.
    const auto& open = env_.windows.windows();
    // When the window is gone, the unlisted conversation is dropped along with its links.
    if (std::none_of(open.begin(), open.end(), [&window](const auto& w) { return w.get() == &window; })) return nullptr;
    // Only the invitee probes now. The inviter starts probing in onAnswer(), once the answer
    // brings the invitee's endpoints.
    if (invitation) {
        c->audioLink->startProbing();
        c->videoLink->startProbing();
    }
    // Only one's own invitation sends a record. A failed send drops the conversation before
    // anything is shown.
    if (direction == 0) {
        if (!EnsureAvSettings(env_.store, env_.runSetupWizard)) return nullptr;  // given up without a word
        VideoInvite inv;
        inv.invitedId = peerId;
        inv.inviterId = env_.contacts.ownId();
        inv.participants = window.participants();
        inv.inviter = ownEndpoints(*c);
        if (!env_.sendOnServer(EncodePayload(CMD_VIDEO_INVITE, inv))) return nullptr;
    }
    window.appendHtml(VideoOfferBoxHtml(c->invited(), c->conversationId, env_.programFolder, lines_.nameHtml(c->peerName)));
    window.videoOpen = true;
    list_.push_back(c);
    if (observer_.offered) observer_.offered(*c);
    // When another conversation existed, this one is still listed and shown, and EVENT_VIDEO_END
    // is posted with the peer id. endWith() picks a busy conversation over a non-busy one with the
    // same peer.
    if (busy) env_.events.postId(EVENT_VIDEO_END, static_cast<std::uint32_t>(peerId));
    return c;
}

void VideoConversations::onInvite(std::span<const std::uint8_t> data) {
    auto inv = DecodeData<VideoInvite>(data);
    const std::int32_t own = env_.contacts.ownId();
    // Ignored unless it is addressed to this user, comes from someone else, and names an inviter
    // found among the contacts.
    if (!inv || inv->invitedId != own || inv->inviterId == own || !env_.contacts.find(inv->inviterId)) return;
    // The window the inviter names must hold both users; otherwise the two-person one is taken.
    ChatParticipants participants = inv->participants;
    if (!participants.valid() || !participants.contains(own) || !participants.contains(inv->inviterId))
        participants = ChatParticipants::pair(own, inv->inviterId);
    ChatWindow* window = env_.windows.FindOrCreateChatWindow(participants, true);
    if (!window) return;
    if (!create(1, inv->inviterId, *window, &*inv)) return;
    // The window is queued for an alert only when it has not been alerted already.
    if (!window->alerted) env_.alerts.queueWindow(*window);
}

// ---- accepting ----

bool VideoConversations::accept(const std::string& id) {
    auto c = find(id);
    // Only a pending invitation from the peer that still has a window can be accepted.
    if (!c || !c->invited() || c->active || !c->window) return false;
    if (c->busy || activeConversation()) {  // only one conversation runs at a time
        decline(id);
        return false;
    }
    c->window->hideTypingNotice();
    // When the settings check fails, the invitation is declined, so the inviter receives a refusal
    // instead of waiting.
    if (!EnsureAvSettings(env_.store, env_.runSetupWizard)) {
        decline(id);
        return false;
    }
    c->active = true;
    // Restarting the receive tick gives the peer the full silence timeout, counted from
    // acceptance, before watchdog() complains.
    c->videoReceiveTick = env_.clock.tickMs();
    sendAnswer(*c, true);
    activate(c);
    return true;
}

void VideoConversations::onAnswer(std::span<const std::uint8_t> data) {
    auto a = DecodeData<VideoAnswer>(data);
    // The answer is matched by the answerer's id. Only a pending own invitation (not invited, not
    // active) can take it.
    if (!a || a->inviterId != env_.contacts.ownId()) return;
    auto c = findByPeer(a->answererId);
    if (!c || c->invited() || c->active) return;
    // For an acceptance, the endpoints are applied and probing starts even when the window check
    // below returns.
    if (a->accepted) {
        c->audioLink->setPeerEndpoints(a->answerer.audioLocal, a->answerer.audioPublic);
        c->videoLink->setPeerEndpoints(a->answerer.videoLocal, a->answerer.videoPublic);
        c->audioLink->startProbing();
        c->videoLink->startProbing();
    }
    if (!c->window) return;
    if (!a->accepted) {
        lines_.closeImage(*c);
        lines_.markEnded(*c, kWasDeclinedMark);
        lines_.peerRefused(*c);
        finish(c, EndReason::Declined, true);
        return;
    }
    // An acceptance that arrives while another conversation is active is answered with a stop
    // notice and ends this conversation.
    if (activeConversation()) {  // another conversation runs: this one ends at once
        sendNotice(CMD_VIDEO_STOP, *c);
        lines_.markEnded(*c, kEndedMark);
        finish(c, EndReason::Stopped, false);
        return;
    }
    c->window->hideTypingNotice();
    c->active = true;
    c->videoReceiveTick = env_.clock.tickMs();
    lines_.peerAccepted(*c);
    activate(c);
}

void VideoConversations::activate(const std::shared_ptr<TVideoHandShake>& c) {
    // Replaces the text of the offer box's action span with the running-conversation line and a
    // stop link.
    if (c->window)
        c->window->document().setInnerHtml(c->actionId(), "正在与 " + lines_.nameHtml(c->peerName) +
                                                              " 进行视频对话... <a href=\"VHStop_" + c->conversationId +
                                                              "\" title=\"结束视频对话\">结束</a> 。");
    // The peer's pictures: a fresh decompressor state, opened by the format and description.
    c->receiver = std::make_unique<VideoReceiver>();
    if (observer_.started) observer_.started(*c);
    // Pictures are sent only when there is a camera object and the presence check reports a
    // camera.
    if (env_.camera && env_.cameraPresent && env_.cameraPresent()) startSending(c);
    // Speech as in an audio conversation, over this conversation's audio link.
    const bool soundHere = !env_.soundPresent || env_.soundPresent();
    // Speech starts only when the window has no audio conversation open. It shares this
    // conversation's audio link and conversation id.
    if (env_.audio && soundHere && c->window && !c->window->audioOpen) {
        auto speech = std::make_shared<TAudioHandShake>();
        speech->direction = c->direction;
        speech->peerId = c->peerId;
        speech->peerName = c->peerName;
        speech->window = c->window;
        speech->conversationId = c->conversationId;
        speech->link = c->audioLink;
        // The speech handshake is kept only when the audio side accepted it, so finish() ends
        // speech only when it was started.
        c->speechStarted = env_.audio->startSpeech(speech);
        if (c->speechStarted) c->speech = std::move(speech);
    }
    if (startWatchdog_) startWatchdog_();
}

void VideoConversations::startSending(const std::shared_ptr<TVideoHandShake>& c) {
    const int device = AvDeviceIndex(env_.store, kVideoDeviceName);
    const platform::video::PictureSize chosen = ChosenPictureSize(env_.store);
    // An injected compressor factory takes precedence. Otherwise the default handler order is
    // opened at the size chosen in settings.
    auto compressor = env_.openCompressor ? env_.openCompressor() : VideoCompressor::open(chosen.width, chosen.height);
    if (!compressor) {
        env_.ui.messageBox(
            std::string(kCompressorCaption),
            std::string(kCompressorMissingStart) + env_.programFolder + std::string(kCompressorMissingEnd),
            platform::Buttons::Ok, platform::Icon::Information);
        return;
    }
    // The camera hands pictures of the compressor's size (the format the peer is told).
    const VideoFormat& out = compressor->outputFormat();
    // A negative height in the format is used as its absolute value. For example, 320 x -240 asks
    // the camera for 320 x 240.
    const platform::video::PictureSize size{out.width, out.height < 0 ? -out.height : out.height};
    // The queue is sized in bytes of one picture of that size.
    frameQueue_ = std::make_unique<platform::video::FrameQueue>(size.bytes());
    // The pump thread fills the queue; the preview goes to the main thread.
    platform::video::FrameQueue* queue = frameQueue_.get();
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<TVideoHandShake> weak = c;
    platform::MainLoop& loop = env_.loop;
    const bool preview = static_cast<bool>(observer_.preview);
    // Runs for each captured picture. The picture always goes to the queue, and the preview gets
    // its own copy, because the span does not outlive the call.
    auto onFrame = [this, queue, alive, weak, &loop, preview](std::span<const std::uint8_t> frame) {
        queue->push(frame);
        if (!preview) return;
        loop.post([this, alive, weak, copy = std::vector<std::uint8_t>(frame.begin(), frame.end())] {
            // Skips the preview when the conversations object is gone or this conversation is no
            // longer active.
            if (!alive.lock()) return;
            if (auto c = weak.lock(); c && c->active) observer_.preview(*c, copy);
        });
    };
    std::string error;
    // A capture failure is reported to the user, the chat lines and the observer. The sender below
    // is still created, and the format and codec are still sent.
    if (!env_.camera->startSized(device, size, onFrame, error)) {
        env_.ui.messageBox(std::string(kVideoHintCaption), std::string(kCaptureErrorText) + error,
                           platform::Buttons::Ok, platform::Icon::Information);
        lines_.errorLine(*c, kCaptureErrorLine);
        if (observer_.captureFailed) observer_.captureFailed(*c, error);
    } else {
        capturing_ = true;
    }
    // Both are copied here because the compressor is moved into the sender on the next step.
    const CompressorDescription description = compressor->description();
    const VideoFormat format = compressor->outputFormat();
    // Pictures go only over a direct path; a fragment that finds none is lost.
    std::shared_ptr<TMySocket> link = c->videoLink;
    sender_ = std::make_unique<VideoSender>(
        *frameQueue_, std::move(compressor), c->peerId, env_.contacts.ownId(),
        [link](std::span<const std::uint8_t> payload) { return !link->relay() && link->sendToPeer(payload, false); });
    sender_->start();
    // Marks which peer's conversation owns the sender. finish() compares it before stopping.
    videoPeerId_ = c->peerId;
    videoLink_ = c->videoLink;
    // The format and the codec description go through the server. The peer's onFormat and onCodec
    // hand them to its receiver.
    env_.sendOnServer(EncodePayload(CMD_VIDEO_FORMAT, VideoFormatMessage{c->peerId, format}));
    env_.sendOnServer(EncodePayload(CMD_VIDEO_CODEC, VideoCodecMessage{c->peerId, description}));
}

void VideoConversations::stopSending() {
    // The sender is stopped before the queue is freed, since it reads from the queue. Its
    // sent-frame count is kept in sentBefore_.
    if (sender_) {
        sender_->stop();
        sentBefore_ = sender_->framesSent();
    }
    // The camera is stopped only when it actually started.
    if (capturing_ && env_.camera) env_.camera->stop();
    capturing_ = false;
    sender_.reset();
    frameQueue_.reset();
    videoPeerId_ = 0;
    videoLink_.reset();
}

// ---- the peer's pictures ----

void VideoConversations::onFormat(std::span<const std::uint8_t> data) {
    auto m = DecodeData<VideoFormatMessage>(data);
    if (!m || m->peerId != env_.contacts.ownId()) return;
    // The records name no sender: they belong to the one running conversation.
    if (auto c = activeConversation(); c && c->receiver) c->receiver->setFormat(m->format);
}

void VideoConversations::onCodec(std::span<const std::uint8_t> data) {
    auto m = DecodeData<VideoCodecMessage>(data);
    if (!m || m->peerId != env_.contacts.ownId()) return;
    // The codec description, like the format, goes to the receiver of the active conversation.
    if (auto c = activeConversation(); c && c->receiver) c->receiver->setCodec(m->description);
}

void VideoConversations::onData(std::span<const std::uint8_t> data) {
    auto d = DecodeData<VideoData>(data);
    if (!d || d->receiverId != env_.contacts.ownId()) return;
    auto c = findByPeer(d->senderId);
    if (!c) return;
    const std::uint32_t now = env_.clock.tickMs();
    // The receive tick is refreshed before the window and receiver checks, so any record from the
    // peer keeps watchdog() quiet.
    c->videoReceiveTick = now;
    if (!c->window || !c->receiver) return;
    // add() yields a picture only for some records. A yielded picture is counted and kept as
    // lastPicture before the observer sees it.
    auto picture = c->receiver->add(*d, now);
    if (picture) {
        ++c->picturesShown;
        ++decoded_;
        c->lastPicture = std::move(*picture);
        if (observer_.picture) observer_.picture(*c, c->lastPicture);
    }
    // The receiver may also have a rate text ready, which is passed on when an observer wants it.
    if (auto text = c->receiver->takeRateText(); text && observer_.rateText) observer_.rateText(*c, *text);
}

// ---- ending ----

void VideoConversations::finish(const std::shared_ptr<TVideoHandShake>& c, EndReason reason, bool byPeer) {
    // Sending stops only when this conversation is active and owns the running sender.
    if (c->active && videoPeerId_ == c->peerId) stopSending();
    if (c->speech && env_.audio) env_.audio->endSpeech(c->speech);
    c->speech.reset();
    c->receiver.reset();
    if (c->window) c->window->videoOpen = false;
    // Removed before the observer runs, so the observer sees a list without it. active and window
    // are still as they were during the call.
    std::erase(list_, c);
    if (observer_.ended) observer_.ended(*c, reason, byPeer);
    c->active = false;
    c->window = nullptr;
    // The links' sockets close once the last holder lets go.
    c->audioLink.reset();
    c->videoLink.reset();
}

bool VideoConversations::stop(const std::string& id) {
    auto c = find(id);
    if (!c) return false;
    // A conversation that is not active is declined when it is the peer's invitation and cancelled
    // when it is one's own.
    if (!c->active) return c->invited() ? decline(id) : cancel(id);
    sendNotice(CMD_VIDEO_STOP, *c);
    lines_.markEnded(*c, kEndedMark);
    finish(c, EndReason::Stopped, false);
    return true;
}

bool VideoConversations::decline(const std::string& id) {
    auto c = find(id);
    if (!c || !c->invited() || c->active) return false;
    // Closes the offer image and sends a refusing answer before the conversation is finished.
    lines_.closeImage(*c);
    sendAnswer(*c, false);
    lines_.markEnded(*c, kDeclinedMark);
    finish(c, EndReason::Declined, false);
    return true;
}

bool VideoConversations::cancel(const std::string& id) {
    auto c = find(id);
    if (!c || c->invited() || c->active) return false;
    lines_.closeImage(*c);
    lines_.markEnded(*c, kCancelledMark);
    sendNotice(CMD_VIDEO_CANCEL, *c);
    finish(c, EndReason::Cancelled, false);
    return true;
}

// stop() can remove the conversation from list_, so the loop runs over list().
void VideoConversations::stopWindow(ChatWindow& window) {
    for (const auto& c : list())
        if (c->window == &window) stop(c->conversationId);
}

void VideoConversations::endWith(std::int32_t peerId) {
    std::shared_ptr<TVideoHandShake> c;
    for (const auto& x : list_)
        if (x->peerId == peerId && (!c || (x->busy && !c->busy))) c = x;
    if (c) stop(c->conversationId);  // stop declines an invitation and cancels an own one
}

void VideoConversations::onCancel(std::span<const std::uint8_t> data) {
    auto n = DecodeData<VideoNotice>(data);
    if (!n || n->otherId != env_.contacts.ownId()) return;
    auto c = findByPeer(n->senderId);
    // Only a pending invitation from that peer can be cancelled by the peer.
    if (!c || !c->invited() || c->active || !c->window) return;
    lines_.closeImage(*c);
    lines_.markEnded(*c, kCancelledMark);
    finish(c, EndReason::Cancelled, true);
}

void VideoConversations::onStop(std::span<const std::uint8_t> data) {
    auto n = DecodeData<VideoNotice>(data);
    if (!n || n->otherId != env_.contacts.ownId()) return;
    // The active conversation with the sender is the one he stopped; else any other with him.
    std::shared_ptr<TVideoHandShake> c;
    // An active conversation with the sender wins over earlier inactive ones. Without one, the
    // first with him is taken.
    for (const auto& x : list_)
        if (x->peerId == n->senderId && (!c || (x->active && !c->active))) c = x;
    if (!c || !c->window) return;
    lines_.peerStopped(*c);
    lines_.markEnded(*c, kEndedMark);
    finish(c, EndReason::Stopped, true);
}

// Active conversations end as stopped by the peer. One's own pending invitation is cancelled,
// which also sends a cancel notice. An invitation from the peer ends as cancelled by the peer.
void VideoConversations::peerGone(std::int32_t peerId) {
    for (const auto& c : list()) {
        if (c->peerId != peerId) continue;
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

// Ends everything without notices, chat lines or observer calls. The list is emptied first, so no
// conversation can be found while its state is torn down.
void VideoConversations::endAll() {
    stopSending();
    auto gone = std::move(list_);
    list_.clear();
    for (auto& c : gone) {
        if (c->speech && env_.audio) env_.audio->endSpeech(c->speech);
        c->speech.reset();
        c->receiver.reset();
        if (c->window) c->window->videoOpen = false;
        c->window = nullptr;
        c->active = false;
    }
}

// ---- supervision ----

bool VideoConversations::watchdog() {
    // Returns false when no conversation is listed, and true otherwise.
    if (list_.empty()) return false;
    const std::uint32_t now = env_.clock.tickMs();
    for (const auto& c : list_) {
        if (!c->active) continue;
        MediaTimeout m;
        m.peerId = c->peerId;
        m.senderId = env_.contacts.ownId();
        // A missing predicate counts as present, so the check is then made.
        const bool peerSound = !env_.peerHasSound || env_.peerHasSound(c->peerId);
        const bool peerCamera = !env_.peerHasCamera || env_.peerHasCamera(c->peerId);
        // Speech is checked only when speech was started.
        if (peerSound && c->speech && platform::tickElapsed(c->speech->lastReceiveTick, now) > kSilenceTimeoutMs) {
            m.videoSpeech = true;
            env_.sendOnServer(EncodePayload(CMD_MEDIA_TIMEOUT, m));
            // The flag is cleared so that a following picture timeout record carries only
            // videoPictures. While the silence lasts, each run sends the records again.
            m.videoSpeech = false;
        }
        if (peerCamera && platform::tickElapsed(c->videoReceiveTick, now) > kSilenceTimeoutMs) {
            m.videoPictures = true;
            env_.sendOnServer(EncodePayload(CMD_MEDIA_TIMEOUT, m));
        }
    }
    return true;
}

void VideoConversations::onMediaTimeout(std::span<const std::uint8_t> data) {
    auto m = DecodeData<MediaTimeout>(data);
    // Timeouts for audio conversations and records not addressed to this user are ignored.
    if (!m || m->audio || m->peerId != env_.contacts.ownId()) return;
    for (const auto& c : list_) {
        if (!c->active || c->peerId != m->senderId) continue;
        // A picture timeout moves the video link to relay. A speech timeout moves the audio link,
        // except when this conversation's speech has micOff set.
        if (!m->videoSpeech && c->videoLink) c->videoLink->setRelay();
        if (m->videoSpeech && c->audioLink && !(c->speech && c->speech->micOff)) c->audioLink->setRelay();
    }
}

void VideoConversations::keepOpens() {
    // Calls keepOpen() on both links of every conversation, active or not.
    for (const auto& c : list_) {
        if (c->audioLink) c->audioLink->keepOpen();
        if (c->videoLink) c->videoLink->keepOpen();
    }
}

}  // namespace orvane
