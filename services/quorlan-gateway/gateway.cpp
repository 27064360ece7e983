#include "gateway.h"

#include "terminal/netphone/signalling/signal_channel.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace quorlan_gateway {

using namespace qlterminal::netphone;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint8_t kStateRinging = 2, kStateConnected = 3, kStateLostAfter = 4, kStateLostBefore = 5;
constexpr std::size_t kMaxNumber = 49;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// A call with one or two engine legs: `caller` placed it (empty when the gateway rang
// `callee`), `callee` is the net-phone user rung for it (empty for the gateway's own numbers).
struct Gateway::Call {
    std::string caller, callee, number;
    bool connected = false;
    Clock::time_point answerAt{};  // the gateway answers its own number then
    bool answerPending = false;
};

Gateway::Gateway(UdpInstance* in, const Options& options)
    : in_(in),
      options_(options),
      legs_(options.mediaAddress, options.toneHz, options.payloadType,
            [](const std::string& terminal, char key) { say("dtmf " + terminal + " " + std::string(1, key)); }) {}

Gateway::~Gateway() {
    while (!calls_.empty()) end(calls_.begin()->second, "gateway");
}

bool Gateway::validNumber(const std::string& number) const {
    if (number.empty() || number.size() > kMaxNumber) return false;
    for (char c : number)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || c == '+')) return false;
    return true;
}

void Gateway::send(const std::string& terminal, const qlterminal::Bytes& block) {
    if (SendBlock(in_, block, terminal, AfterSend::Wait) != 0) say("send-failed " + terminal);
}

void Gateway::progress(const std::string& terminal, std::uint8_t state, std::int32_t reason, std::uint16_t port) {
    Progress p;
    p.state = state;
    p.reason = reason;
    if (port != 0) {
        p.audioPayloadType = options_.payloadType;
        p.remoteAudioPort = port;
    }
    send(terminal, EncodeProgress(p));
}

bool Gateway::step() {
    bool did = false;
    while (TakeSignalEvent(in_, [&](const std::string& sender, const qlterminal::Bytes& data) {
        if (auto block = DecodeBlock(data.data(), data.size())) handleBlock(sender, *block);
    }))
        did = true;
    const auto now = Clock::now();
    for (auto& [terminal, call] : std::map(calls_)) {
        if (call->answerPending && now >= call->answerAt && terminal == call->caller) {
            call->answerPending = false;
            call->connected = true;
            legs_.setMedia(call->caller, options_.media);
            progress(call->caller, kStateConnected, 0, 0);
            say("connected " + call->caller + " " + call->number);
            did = true;
        }
    }
    return did;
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
    if (!validNumber(number)) return refuse(kReasonBadNumber);
    if (auto r = options_.refused.find(number); r != options_.refused.end()) return refuse(r->second);
    auto call = std::make_shared<Call>();
    call->caller = caller;
    call->number = number;
    const std::uint16_t port = legs_.open(caller, LegMedia::Silent);
    if (port == 0) return refuse(kReasonBusy);
    calls_[caller] = call;
    if (auto user = options_.users.find(number); user != options_.users.end()) {
        const std::string& callee = user->second;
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
        if (!calls_.count(callee)) {
            end(call, "gateway");
            return refuse(kReasonBusy);
        }
        return;
    }
    progress(caller, kStateRinging, 0, port);
    call->answerPending = true;
    call->answerAt = Clock::now() + std::chrono::milliseconds(static_cast<int>(options_.ringSeconds * 1000));
    say("ringing " + caller + " " + number);
}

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
    calls_[terminal] = call;
    send(terminal, EncodeCallBody(kIncomingCall, body));
    say("ring " + terminal + " " + number);
}

void Gateway::answered(const std::string& terminal) {
    auto it = calls_.find(terminal);
    if (it == calls_.end() || it->second->callee != terminal) return;
    CallPtr call = it->second;
    call->connected = true;
    say("answered " + terminal);
    if (call->caller.empty()) {
        legs_.setMedia(terminal, options_.media);
        return;
    }
    legs_.setMedia(terminal, LegMedia::Bridge, call->caller);
    legs_.setMedia(call->caller, LegMedia::Bridge, terminal);
    progress(call->caller, kStateConnected, 0, 0);
    say("bridged " + call->caller + " " + terminal);
}

void Gateway::hungUp(const std::string& terminal) {
    auto it = calls_.find(terminal);
    if (it == calls_.end()) return;
    say("hangup " + terminal);
    end(it->second, terminal);
}

// Ends the call on every leg but the one that hung up, and releases its legs.
void Gateway::end(CallPtr call, const std::string& by) {
    if (!call->caller.empty() && call->caller != by) {
        progress(call->caller, call->connected ? kStateLostAfter : kStateLostBefore, kReasonHungUp, 0);
    }
    if (!call->callee.empty() && call->callee != by) {
        CallBody body{call->caller.empty() ? call->number : call->caller, call->callee, options_.name, 13};
        send(call->callee, EncodeCallBody(kHangupIncoming, body));
    }
    for (const std::string& leg : {call->caller, call->callee}) {
        if (leg.empty()) continue;
        legs_.close(leg);
        calls_.erase(leg);
    }
    say("ended " + (call->caller.empty() ? call->callee : call->caller) + " by " + by);
}

void Gateway::command(const std::string& line) {
    std::istringstream words(line);
    std::string verb, terminal, number;
    words >> verb >> terminal >> number;
    if (verb == "ring" && !terminal.empty()) {
        if (calls_.count(terminal)) return say("busy " + terminal);
        auto call = std::make_shared<Call>();
        call->callee = terminal;
        call->number = number.empty() ? options_.name : number;
        ring(terminal, call->number, call);
        if (!calls_.count(terminal)) say("ring-failed " + terminal);
    } else if (verb == "hangup" && calls_.count(terminal)) {
        end(calls_[terminal], "gateway");
    } else if (verb == "stats" && !terminal.empty()) {
        say("stats " + terminal + " received " + std::to_string(legs_.received(terminal)) + " sent " +
            std::to_string(legs_.sent(terminal)));
    } else {
        say("unknown-command " + line);
    }
}

}  // namespace quorlan_gateway
