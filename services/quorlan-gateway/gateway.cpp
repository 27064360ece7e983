/*
 * Runs the gateway's call logic on one loop. step drains the engine's signal blocks and answers
 * self-answered calls that are due, command handles operator lines, and wait sleeps on the eventfd
 * or the SIP trunk. Each call is one shared Call held in calls_ under every engine terminal it
 * involves, and also in sipCalls_ under its trunk id when it has a SIP side. end removes it from
 * both and closes its RTP legs. Outgoing numbers ring a mapped net-phone user, go to the trunk, or
 * are answered by the gateway itself. Connected trunk calls are reported to the service host when
 * they end.
 */
#include "gateway.h"

#include "terminal/netphone/signalling/signal_channel.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <random>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "call_record.h"

namespace quorlan_gateway {

using namespace qlterminal::netphone;
using Clock = std::chrono::steady_clock;

namespace {

// These are the state codes carried in Progress blocks to a calling terminal. "Lost after" and
// "lost before" tell whether the call had been connected.
constexpr std::uint8_t kStateDialling = 1, kStateRinging = 2, kStateConnected = 3, kStateLostAfter = 4, kStateLostBefore = 5;
constexpr std::size_t kMaxNumber = 49;

// Flushes after each line so a process reading standard output sees every event at once.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// Maps the SIP final status to a gateway reason. For example, 486 maps to busy (2), 484 to bad
// number (4), and 408 or 503 fall through to not placed (1).
int ReasonOfSipStatus(int status) {
    switch (status) {
    case 486:
    case 600:
        return kReasonBusy;
    case 403:
    case 603:
        return kReasonForbidden;
    case 404:
    case 484:
    case 604:
        return kReasonBadNumber;
    default:
        return kReasonNotPlaced;  // no answer, trunk unreachable, refused for another cause
    }
}

// A call with one or two engine legs: `caller` placed it (empty when the gateway rang
// `callee`), `callee` is the net-phone user rung for it (empty for the gateway's own numbers).
struct Gateway::Call {
    std::string caller, callee, number;
    bool connected = false;
    Clock::time_point answerAt{};  // the gateway answers its own number then
    // Set only for numbers the gateway answers itself. step and wait are the only readers.
    bool answerPending = false;
    // The caller's leg: every progress that carries the call on names it again, since the engine
    // stores the ports of each such progress and may start its stream only after the last one.
    std::uint16_t callerPort = 0;
    // A call with a SIP side: its call on the trunk, its RTP leg and what that leg speaks.
    SipTrunk::CallId sip = 0;
    // sipLeg is the RTP leg name ("sip#N"). sipCallId is taken from the trunk when the call
    // connects, for the call record.
    std::string sipLeg, sipCallId;
    std::uint16_t sipPort = 0;
    SdpAudio sipMedia;
    // Ensures the caller gets the ringing progress only once, however many 180 or 183 answers
    // arrive.
    bool sipRinging = false;
    int sipStatus = 0;
    // Wall-clock time, because the call record needs seconds since 1970 and a duration.
    std::chrono::system_clock::time_point connectedAt{};
};

// The RTP legs print every DTMF key as a "dtmf" line. A media log callback is passed only with the
// mediaLog option.
Gateway::Gateway(UdpInstance* in, const Options& options, int wakeFd, std::unique_ptr<SipTrunk> trunk)
    : in_(in),
      options_(options),
      wake_(wakeFd),
      legs_(options.mediaAddress, options.toneHz, options.payloadType,
            [](const std::string& terminal, char key) { say("dtmf " + terminal + " " + std::string(1, key)); },
            options.mediaLog ? MediaLogFn(say) : MediaLogFn()),
      sip_(std::move(trunk)) {
    if (sip_)
        sip_->setHandlers({[this](SipTrunk::CallId id, int status, const std::string& sdp) { sipAnswer(id, status, sdp); },
                           [this](SipTrunk::CallId id, const std::string& from, const std::string& to,
                                  const std::string& sdp) { sipIncoming(id, from, to, sdp); },
                           [this](SipTrunk::CallId id) { sipEnded(id); }});
    // The trunk also watches the wake descriptor, so its wait returns on engine events and command
    // lines too.
    if (sip_) sip_->watch(wake_);
    // The engine counts its signal events on the same eventfd that wait polls.
    QLFILE_SetEventFd(in_, wake_);
}

Gateway::~Gateway() {
    while (!calls_.empty()) end(calls_.begin()->second, "gateway");
    // Stops the engine from writing to the descriptor once the gateway is gone.
    QLFILE_SetEventFd(in_, -1);
}

// Accepts 1 to 49 characters of digits, '*', '#' or '+'. "+4930" passes, while "12-34" and ""
// fail.
bool Gateway::validNumber(const std::string& number) const {
    if (number.empty() || number.size() > kMaxNumber) return false;
    for (char c : number)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || c == '+')) return false;
    return true;
}

void Gateway::send(const std::string& terminal, const qlterminal::Bytes& block) {
    // Waits for the send to finish. A failure is only printed and does not change any call state.
    if (SendBlock(in_, block, terminal, AfterSend::Wait) != 0) say("send-failed " + terminal);
}

void Gateway::progress(const std::string& terminal, std::uint8_t state, std::int32_t reason, std::uint16_t port) {
    Progress p;
    p.state = state;
    p.reason = reason;
    // A port of 0 sends the state without audio fields. A nonzero port tells the engine the
    // payload type and the gateway's RTP port for this leg.
    if (port != 0) {
        p.audioPayloadType = options_.payloadType;
        p.remoteAudioPort = port;
    }
    send(terminal, EncodeProgress(p));
}

void Gateway::step() {
    // Drains every queued engine event before looking at timers. Blocks that do not decode are
    // dropped.
    while (TakeSignalEvent(in_, [&](const std::string& sender, const qlterminal::Bytes& data) {
        if (auto block = DecodeBlock(data.data(), data.size())) handleBlock(sender, *block);
    })) {
    }
    const auto now = Clock::now();
    // Walks a copy of the map, so changes to calls_ during the loop cannot invalidate it.
    for (auto& [terminal, call] : std::map(calls_)) {
        // Only the caller's own entry is acted on, so a call listed under two terminals is handled
        // once.
        if (call->answerPending && now >= call->answerAt && terminal == call->caller) {
            call->answerPending = false;
            call->connected = true;
            // The caller's leg switches from silence to the configured tone, echo or silence.
            legs_.setMedia(call->caller, options_.media);
            progress(call->caller, kStateConnected, 0, call->callerPort);
            say("connected " + call->caller + " " + call->number);
        }
    }
}

void Gateway::handleBlock(const std::string& sender, const Block& block) {
    if (auto call = DecodePlaceCall(block)) {
        // The link to the sender is authenticated by the service host: a terminal calls in its own name only.
        if (call->caller != sender) {
            say("rejected " + sender + " calls as " + call->caller);
            return;
        }
        placeCall(sender, call->number);
    } else if (block.command == kHangupOutgoing) {
        hungUp(sender);
    } else if (auto body = DecodeCallBody(block)) {
        // Answer and incoming hang-up are honoured only when the body names the sender itself.
        if (body->terminal != sender) return;
        if (block.command == kAnswer) answered(sender);
        else if (block.command == kHangupIncoming) hungUp(sender);
    }
}

void Gateway::placeCall(const std::string& caller, const std::string& number) {
    say("call " + caller + " " + number);
    if (calls_.count(caller)) end(calls_[caller], caller);  // a new call replaces a stale one
    auto refuse = [&](int reason) {
        progress(caller, kStateLostBefore, reason, 0);
        say("refused " + caller + " " + number + " " + std::to_string(reason));
    };
    // An invalid number is refused before the refused list is checked, and no RTP leg is opened
    // for it.
    if (!validNumber(number)) return refuse(kReasonBadNumber);
    if (auto r = options_.refused.find(number); r != options_.refused.end()) return refuse(r->second);
    auto call = std::make_shared<Call>();
    call->caller = caller;
    call->number = number;
    const std::uint16_t port = legs_.open(caller, LegMedia::Silent);
    // A leg that cannot get a port is reported to the caller as busy.
    if (port == 0) return refuse(kReasonBusy);
    call->callerPort = port;
    // The call is registered before anything else can end it, so end can close the caller's leg
    // and erase its entry.
    calls_[caller] = call;
    if (auto user = options_.users.find(number); user != options_.users.end()) {
        const std::string& callee = user->second;
        // Calling your own number, or a user already in a call, is refused as busy.
        if (callee == caller || calls_.count(callee)) {
            end(call, "gateway");
            return refuse(kReasonBusy);
        }
        call->callee = callee;
        // The caller's own number when it has one, else its terminal name.
        std::string from = caller;
        for (const auto& [n, t] : options_.users)
            if (t == caller) from = n;
        progress(caller, kStateRinging, 0, port);
        ring(callee, from, call);
        // ring registers the callee only on success, so a missing entry means the callee could not
        // be rung.
        if (!calls_.count(callee)) {
            end(call, "gateway");
            return refuse(kReasonBusy);
        }
        return;
    }
    // With a trunk, any number that is neither a user nor refused goes to the trunk. Without one,
    // the gateway answers it after ringSeconds.
    if (sip_) return placeSipCall(call, port);
    progress(caller, kStateRinging, 0, port);
    call->answerPending = true;
    // ringSeconds 2.5 gives 2500 ms. wait wakes at that time and step then connects the call.
    call->answerAt = Clock::now() + std::chrono::milliseconds(static_cast<int>(options_.ringSeconds * 1000));
    say("ringing " + caller + " " + number);
}

// On any failure the terminal is left out of calls_, and each caller checks for that instead of a
// return value.
void Gateway::ring(const std::string& terminal, const std::string& number, const CallPtr& call) {
    if (NVX_UDP_ConnectTerminal(in_, terminal.c_str()) != 0) {
        say("unreachable " + terminal);
        return;
    }
    const std::uint16_t port = legs_.open(terminal, LegMedia::Silent);
    if (port == 0) return;
    CallBody body{number, terminal, options_.name, 1};
    body.audioPayloadType = options_.payloadType;
    body.remoteAudioPort = port;
    // Registered before the block is sent, so the terminal's answer or hang-up finds the call.
    calls_[terminal] = call;
    send(terminal, EncodeCallBody(kIncomingCall, body));
    say("ring " + terminal + " " + number);
}

void Gateway::answered(const std::string& terminal) {
    auto it = calls_.find(terminal);
    // Only the rung terminal can answer, and only a call it is still part of.
    if (it == calls_.end() || it->second->callee != terminal) return;
    CallPtr call = it->second;
    call->connected = true;
    say("answered " + terminal);
    if (call->sip) {
        // Answers the trunk with SDP for the gateway's SIP-side port and the codec taken from the
        // offer. The status and start time recorded here later go into the call record.
        const std::string sdp = MakeSdpAnswer(sip_->localAddress(), call->sipPort, call->sipMedia, std::random_device{}());
        sip_->answer(call->sip, sdp);
        call->sipStatus = 200;
        call->sipCallId = sip_->sipCallId(call->sip);
        call->connectedAt = std::chrono::system_clock::now();
        bridgeSip(call, terminal, call->sipMedia);
        say("bridged " + terminal + " " + call->sipLeg);
        return;
    }
    // A call rung by the "ring" command has no caller, so the answering terminal just hears the
    // configured media.
    if (call->caller.empty()) {
        legs_.setMedia(terminal, options_.media);
        return;
    }
    // Both legs are bridged to each other, so audio flows both ways.
    legs_.setMedia(terminal, LegMedia::Bridge, call->caller);
    legs_.setMedia(call->caller, LegMedia::Bridge, terminal);
    progress(call->caller, kStateConnected, 0, call->callerPort);
    say("bridged " + call->caller + " " + terminal);
}

void Gateway::hungUp(const std::string& terminal) {
    auto it = calls_.find(terminal);
    if (it == calls_.end()) return;
    say("hangup " + terminal);
    end(it->second, terminal);
}

// Ends the call on every leg but the one that hung up ("sip" for the trunk), and releases its legs.
// Takes the call by value: it erases the map entries that may hold the caller's reference.
void Gateway::end(CallPtr call, const std::string& by) {
    // The SIP side is torn down first. The trunk is not told about a hang-up it reported itself,
    // and only connected calls are reported.
    if (call->sip) {
        if (by != "sip") sip_->hangup(call->sip);
        if (call->connected) report(*call, by);
        sipCalls_.erase(call->sip);
        legs_.close(call->sipLeg);
        // Clearing sip makes any later end of the same call skip the SIP part.
        call->sip = 0;
    }
    if (!call->caller.empty() && call->caller != by) {
        // The caller is not notified when it is the one that hung up.
        progress(call->caller, call->connected ? kStateLostAfter : kStateLostBefore, kReasonHungUp, 0);
    }
    if (!call->callee.empty() && call->callee != by) {
        CallBody body{call->caller.empty() ? call->number : call->caller, call->callee, options_.name, 13};
        send(call->callee, EncodeCallBody(kHangupIncoming, body));
    }
    // Closes each engine leg and drops its entry. This erase can release the last map reference,
    // which is why the call is held by value.
    for (const std::string& leg : {call->caller, call->callee}) {
        if (leg.empty()) continue;
        legs_.close(leg);
        calls_.erase(leg);
    }
    say("ended " + (call->caller.empty() ? call->callee : call->caller) + " by " + by);
}

void Gateway::placeSipCall(const CallPtr& call, std::uint16_t callerPort) {
    const std::string& caller = call->caller;
    call->callerPort = callerPort;
    // Leg names are numbered from 1 and never reused, for example "sip#1" and then "sip#2".
    call->sipLeg = "sip#" + std::to_string(++sipLegs_);
    // Bound to the address its SDP announces, so that its packets come from there whichever local
    // address the far side's SDP names (a far side may take the first packet's source as the peer).
    call->sipPort = legs_.open(call->sipLeg, LegMedia::Silent, 7000, sip_->localAddress());
    std::string from = caller;
    for (const auto& [n, t] : options_.users)
        if (t == caller) from = n;
    if (call->sipPort != 0) {
        const std::string offer =
            MakeSdpOffer(sip_->localAddress(), call->sipPort, options_.payloadType, std::random_device{}());
        // The trunk returns 0 when it cannot send the invitation. The check below handles this
        // together with a failed port.
        call->sip = sip_->invite(call->number, from, offer);
    }
    if (call->sip == 0) {
        // call->sip is still 0, so end would not close the SIP leg itself.
        legs_.close(call->sipLeg);
        // Ending as the caller stops end from sending its hung-up progress, so the caller gets
        // "not placed" instead.
        end(call, caller);
        progress(caller, kStateLostBefore, kReasonNotPlaced, 0);
        say("refused " + caller + " " + call->number + " " + std::to_string(kReasonNotPlaced));
        return;
    }
    sipCalls_[call->sip] = call;
    // The engine starts its stream now, so that its RTP (and so its address) is there when the far side answers.
    progress(caller, kStateDialling, 0, callerPort);
    say("sip-call " + caller + " " + call->number);
}

void Gateway::bridgeSip(const CallPtr& call, const std::string& terminal, const SdpAudio& media) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(media.port);
    // The peer is set only when the SDP address parses as IPv4. Otherwise the leg's peer is left
    // unchanged.
    if (inet_pton(AF_INET, media.address.c_str(), &peer.sin_addr) == 1) legs_.setPeer(call->sipLeg, peer);
    legs_.setCodec(call->sipLeg, media.payloadType, media.eventPayloadType);
    legs_.setMedia(call->sipLeg, LegMedia::Bridge, terminal);
    // Bridged both ways, as for two net-phone legs.
    legs_.setMedia(terminal, LegMedia::Bridge, call->sipLeg);
}

void Gateway::sipAnswer(SipTrunk::CallId id, int status, const std::string& sdp) {
    auto it = sipCalls_.find(id);
    if (it == sipCalls_.end()) return;
    CallPtr call = it->second;
    const auto media = sdp.empty() ? std::nullopt : ReadSdp(sdp, options_.payloadType);
    if (status < 200) {
        // Only 180 and 183 count as ringing. Other provisional answers such as 100 are ignored.
        if (status != 180 && status != 183) return;
        if (media) bridgeSip(call, call->caller, *media);  // early media: the far side's ring tone or announcement
        if (!call->sipRinging) {
            call->sipRinging = true;
            progress(call->caller, kStateRinging, 0, call->callerPort);
            say("ringing " + call->caller + " " + call->number);
        }
        return;
    }
    // A 2xx answer connects the call only if its SDP has a codec the gateway can carry.
    if (status < 300 && media) {
        call->connected = true;
        call->sipStatus = status;
        call->sipCallId = sip_->sipCallId(id);
        call->connectedAt = std::chrono::system_clock::now();
        bridgeSip(call, call->caller, *media);
        progress(call->caller, kStateConnected, 0, call->callerPort);
        say("connected " + call->caller + " " + call->number);
        return;
    }
    // Failed, or answered without audio the gateway can carry (then it is hung up at once).
    const int reason = status < 300 ? kReasonNotPlaced : ReasonOfSipStatus(status);
    if (status >= 300) {
        sipCalls_.erase(id);
        // After a final failure there is nothing left to hang up, so end skips the trunk call. The
        // call also leaves sipCalls_ at once.
        call->sip = 0;  // over on the SIP side already
    }
    const std::string caller = call->caller;
    // Ending as the caller suppresses end's generic hung-up progress, so the specific reason below
    // is the one the caller sees.
    end(call, caller);
    progress(caller, kStateLostBefore, reason, 0);
    say("refused " + caller + " " + call->number + " " + std::to_string(reason) + " sip " + std::to_string(status));
}

void Gateway::sipIncoming(SipTrunk::CallId id, const std::string& from, const std::string& to, const std::string& sdp) {
    say("sip-incoming " + from + " " + to);
    auto user = options_.users.find(to);
    const auto offer = ReadSdp(sdp, options_.payloadType);
    // The checks run in order: unknown number 404, unusable offer 488, user busy 486, no RTP port
    // 503, and user not reachable 480. The first failure decides the refusal.
    int refusal = 0;
    if (user == options_.users.end()) refusal = 404;
    else if (!offer) refusal = 488;  // no offer, or no codec in common
    else if (calls_.count(user->second)) refusal = 486;
    auto call = std::make_shared<Call>();
    if (refusal == 0) {
        call->callee = user->second;
        // An empty From is replaced by the gateway's own name as the number shown to the user.
        call->number = from.empty() ? options_.name : from;
        call->sip = id;
        call->sipMedia = *offer;
        call->sipLeg = "sip#" + std::to_string(++sipLegs_);
        call->sipPort = legs_.open(call->sipLeg, LegMedia::Silent, 7000, sip_->localAddress());
        if (call->sipPort == 0) refusal = 503;
    }
    if (refusal == 0) {
        ring(call->callee, call->number, call);
        if (!calls_.count(call->callee)) refusal = 480;  // the user is not signed in
    }
    if (refusal != 0) {
        // The SIP leg is opened only once the first three checks pass, so it is closed only if it
        // has a name.
        if (!call->sipLeg.empty()) legs_.close(call->sipLeg);
        sip_->hangup(id, refusal);
        say("sip-refused " + to + " " + std::to_string(refusal));
        return;
    }
    // Registered only after the user was rung. A hang-up from the trunk before this point finds no
    // call.
    sipCalls_[id] = call;
    sip_->ringing(id);
}

void Gateway::sipEnded(SipTrunk::CallId id) {
    auto it = sipCalls_.find(id);
    if (it == sipCalls_.end()) return;
    CallPtr call = it->second;
    say("hangup " + call->sipLeg);
    // Passing "sip" as who ended it keeps end from hanging up the trunk call again.
    end(call, "sip");
}

void Gateway::report(const Call& call, const std::string& by) {
    CallRecord r;
    // The terminal is the caller for outgoing calls and the rung user for incoming ones.
    r.terminal = call.caller.empty() ? call.callee : call.caller;
    r.number = call.number;
    r.start = static_cast<std::int32_t>(std::chrono::system_clock::to_time_t(call.connectedAt));
    // The duration runs from connection to now, for example 90 for a call connected 90 s earlier.
    // It is truncated to whole seconds.
    r.seconds = static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - call.connectedAt).count());
    r.sipCallId = call.sipCallId;
    r.direction = call.caller.empty() ? CallRecord::kIncoming : CallRecord::kOutgoing;
    r.status = call.sipStatus;
    // "sip" maps to the SIP side, "gateway" to the gateway, and any terminal name to the net-phone
    // side.
    r.endedBy = by == "sip" ? CallRecord::kBySipSide : by == "gateway" ? CallRecord::kByGateway : CallRecord::kByNetPhone;
    const auto bytes = r.encode();
    if (NVX_UDP_ReportCDR(in_, bytes.data()) != 0) say("cdr-failed " + r.terminal);
    say("cdr " + r.terminal + " " + r.number + " " + r.sipCallId + " " + std::to_string(r.seconds));
}

void Gateway::wait() {
    // -1 blocks until woken. Each pending self-answer shortens the timeout to the time left until
    // it is due.
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& [terminal, call] : calls_) {
        if (!call->answerPending) continue;
        // Rounded up so the loop does not wake just before the answer time. An answer already due
        // gives 0.
        const auto due = std::chrono::ceil<std::chrono::milliseconds>(call->answerAt - now).count();
        const int ms = static_cast<int>(std::max<decltype(due)>(due, 0));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    // With a trunk, its own wait covers the wake descriptor and runs its events.
    if (sip_) return sip_->wait(timeout);
    pollfd p{wake_, POLLIN, 0};
    if (poll(&p, 1, timeout) > 0) {
        std::uint64_t count = 0;
        // Reading the eventfd resets its counter, so one wake-up covers every event counted so
        // far.
        if (::read(wake_, &count, sizeof count) < 0) {
            // Taken already: nothing to do.
        }
    }
}

void Gateway::command(const std::string& line) {
    std::istringstream words(line);
    std::string verb, terminal, number;
    // Missing words stay empty. "ring" needs a terminal, and "hangup" needs a terminal in a call.
    words >> verb >> terminal >> number;
    if (verb == "ring" && !terminal.empty()) {
        // A terminal already in a call is reported busy instead of being rung again.
        if (calls_.count(terminal)) return say("busy " + terminal);
        auto call = std::make_shared<Call>();
        call->callee = terminal;
        // With no number given, the gateway's name is shown as the caller.
        call->number = number.empty() ? options_.name : number;
        ring(terminal, call->number, call);
        if (!calls_.count(terminal)) say("ring-failed " + terminal);
    } else if (verb == "hangup" && calls_.count(terminal)) {
        // A hangup of a terminal that is not in a call falls through to the unknown-command line.
        end(calls_[terminal], "gateway");
    } else if (verb == "stats" && !terminal.empty()) {
        say("stats " + terminal + " received " + std::to_string(legs_.received(terminal)) + " sent " +
            std::to_string(legs_.sent(terminal)));
    } else {
        say("unknown-command " + line);
    }
}

}  // namespace quorlan_gateway
