/*
 * Wraps one sofia-sip user agent that serves a single trunk. Create checks and resolves the trunk,
 * starts the agent listening, and registers when a user is set. invite, ringing, answer and hangup
 * act on calls kept in calls_ under the gateway's own ids, and each id is also stored as its nua
 * handle's magic pointer. Every sofia-sip event reaches Agent::onEvent from inside wait() or the
 * destructor's shutdown loop; onEvent answers digest challenges, admits INVITEs only from the
 * trunk's address, and turns results into Handlers callbacks and say() lines. A Call's ended flag
 * silences its handlers, and the entry is dropped when sofia-sip reports the terminated call
 * state.
 */
#include "sip_trunk.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/nta_tag.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su.h>
#include <sofia-sip/su_tag.h>
#include <sofia-sip/su_wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace quorlan_gateway {

namespace {

constexpr int kMaxAuthenticationTries = 2;  // a third challenge means the password is wrong
// Expiry asked for in each REGISTER, in seconds.
constexpr int kRegisterSeconds = 600;

// HOST and PORT of "sip:HOST[:PORT]" (a plain host or IPv4 address; 5060 by default).
bool splitTrunk(const std::string& trunk, std::string& host, int& port) {
    // rfind at position 0 works as a prefix test for "sip:".
    if (trunk.rfind("sip:", 0) != 0) return false;
    std::string rest = trunk.substr(4);
    // Refuses user parts, parameters, headers, brackets and spaces, so only HOST[:PORT] remains;
    // invite() later pastes this text after "@".
    if (rest.empty() || rest.find_first_of("@;?<> ") != std::string::npos) return false;
    port = 5060;
    // Example: "sip:pbx:5070" gives host "pbx" and port 5070. "sip:pbx:50x" fails because stoi
    // stops after "50", and used (2) differs from the 3 characters after the colon.
    if (auto colon = rest.find(':'); colon != std::string::npos) {
        try {
            std::size_t used = 0;
            port = std::stoi(rest.substr(colon + 1), &used);
            if (used != rest.size() - colon - 1 || port < 1 || port > 65535) return false;
        } catch (...) {
            return false;
        }
        // Drops the port text, leaving only the host.
        rest.resize(colon);
    }
    host = rest;
    return !host.empty();
}

// The trunk's IPv4 address and the local address a datagram to it leaves from.
bool locate(const std::string& host, int port, sockaddr_in& trunk, std::string& local) {
    // Asks only for IPv4 UDP addresses and keeps the first one returned.
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
    std::memcpy(&trunk, found->ai_addr, sizeof trunk);
    freeaddrinfo(found);
    // Connecting a UDP socket sends nothing; it only makes the kernel choose a route, so
    // getsockname then reports the source address that packets to the trunk would carry.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in me{};
    socklen_t size = sizeof me;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&trunk), sizeof trunk) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &size) == 0;
    ::close(fd);
    char text[INET_ADDRSTRLEN] = {};
    // Also fails when connect or getsockname failed; `local` is then left untouched.
    if (!ok || !inet_ntop(AF_INET, &me.sin_addr, text, sizeof text)) return false;
    local = text;
    return true;
}

// Copies exactly pl_len bytes rather than reading up to a terminator; returns empty when there is
// no body.
std::string payloadOf(const sip_t* sip) {
    if (!sip || !sip->sip_payload || !sip->sip_payload->pl_data) return {};
    return std::string(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
}

std::string userOf(const url_t* url) {
    return url && url->url_user ? url->url_user : "";
}

}  // namespace

// One SIP call. It stays in calls_ until sofia-sip reports its terminated state, or until the
// trunk is destroyed.
struct SipTrunk::Call {
    nua_handle_t* handle = nullptr;
    bool incoming = false;
    bool answered = false;  // a 2xx was sent or received
    bool ended = false;     // the gateway knows it is over: no more handlers for it
    // Digest answers tried for this outgoing call. It is never reset, so a call gets at most
    // kMaxAuthenticationTries answers.
    int challenges = 0;
    // Call-ID taken from the incoming INVITE, or from the responses to an outgoing one; empty
    // until one is seen.
    std::string callId;
};

// The sofia-sip objects. onEvent reaches them through the SipTrunk that Create passes as the
// agent's magic.
struct SipTrunk::Agent {
    su_root_t* root = nullptr;
    nua_t* nua = nullptr;
    nua_handle_t* registration = nullptr;
    // Challenges answered in the current register round; reset at each final response.
    int registerChallenges = 0;
    // Set by onEvent once the shutdown completes; it ends the destructor's wait loop.
    bool shutDown = false;
    int watched = -1;  // the root's index of the descriptor watch() registered (it stays open)

    static void onEvent(nua_event_t event, int status, char const* phrase, nua_t* nua, nua_magic_t* magic,
                        nua_handle_t* nh, nua_hmagic_t* hmagic, sip_t const* sip, tagi_t tags[]);
};

namespace {

// The digest answer for a challenge in `sip` ("" when there is none to answer).
std::string credentials(const sip_t* sip, const SipTrunkOptions& o) {
    // Without a configured user there is nothing to answer with, so the challenge falls through
    // and is reported as a failure.
    if (!sip || o.user.empty()) return {};
    // A 401 carries WWW-Authenticate and a 407 carries Proxy-Authenticate; only the first
    // challenge found is used.
    const msg_auth_t* challenge = sip->sip_www_authenticate ? sip->sip_www_authenticate : sip->sip_proxy_authenticate;
    if (!challenge || !challenge->au_scheme) return {};
    const char* realm = msg_params_find(challenge->au_params, "realm=");
    if (!realm) return {};
    // Builds the "scheme:realm:user:password" string that NUTAG_AUTH takes, with the realm value
    // as it appears in the header.
    return std::string(challenge->au_scheme) + ":" + realm + ":" + o.user + ":" + o.password;
}

}  // namespace

std::unique_ptr<SipTrunk> SipTrunk::Create(const SipTrunkOptions& options, std::function<void(const std::string&)> say,
                                           std::string& error) {
    // Uses plain new because the constructor is private, out of make_unique's reach.
    std::unique_ptr<SipTrunk> t(new SipTrunk());
    t->options_ = options;
    t->say_ = std::move(say);
    int trunkPort = 0;
    if (!splitTrunk(options.trunk, t->trunkHost_, trunkPort)) {
        error = "the trunk must be given as sip:HOST[:PORT], got '" + options.trunk + "'";
        return nullptr;
    }
    // Resolved before sofia-sip starts, so a bad host fails Create without touching the SIP stack;
    // agent_ stays null and the destructor returns at once.
    if (!locate(t->trunkHost_, trunkPort, t->trunkAddress_, t->localAddress_)) {
        error = "cannot find an IPv4 route to " + t->trunkHost_;
        return nullptr;
    }
    // Paired with su_deinit in the destructor, which runs only once agent_ exists, that is, only
    // after this call.
    su_init();
    t->agent_ = std::make_unique<Agent>();
    Agent& a = *t->agent_;
    a.root = su_root_create(nullptr);
    // "*" makes sofia-sip listen on every local address.
    const std::string listen = options.listenAddress == "0.0.0.0" ? "*" : options.listenAddress;
    const std::string url = "sip:" + listen + ":" + std::to_string(options.listenPort);
    // NTATAG_SIP_T1X64 is in milliseconds, so the default 32 s becomes 32000. Media handling and
    // automatic 180/200 are off, so ringing() and answer() decide what the caller hears.
    if (a.root)
        a.nua = nua_create(a.root, &Agent::onEvent, reinterpret_cast<nua_magic_t*>(t.get()), NUTAG_URL(url.c_str()),
                           NUTAG_MEDIA_ENABLE(0), NUTAG_AUTOALERT(0), NUTAG_AUTOANSWER(0),
                           NTATAG_SIP_T1X64(static_cast<unsigned>(options.timeoutSeconds * 1000)),
                           SIPTAG_USER_AGENT_STR("quorlan-gateway"), TAG_END());
    // Reached both when the root could not be made and when nua_create failed. Returning destroys
    // t, whose destructor then frees the root and calls su_deinit.
    if (!a.nua) {
        error = "cannot listen for SIP on " + options.listenAddress + ":" + std::to_string(options.listenPort);
        return nullptr;
    }
    if (!options.user.empty()) {
        // The address of record uses the bare host with the port left off; the registrar URI keeps
        // the trunk as given and adds an explicit transport.
        const std::string aor = "sip:" + options.user + "@" + t->trunkHost_;
        const std::string registrar =
            options.trunk + (options.transport == "tcp" ? ";transport=tcp" : ";transport=udp");
        // Created without hmagic; onEvent recognises this handle by comparing it with
        // registration.
        a.registration =
            nua_handle(a.nua, nullptr, SIPTAG_TO_STR(aor.c_str()), SIPTAG_FROM_STR(aor.c_str()), TAG_END());
        // A plain registration: no keep-alive OPTIONS to ourselves, no checking of the contact.
        nua_register(a.registration, NUTAG_REGISTRAR(registrar.c_str()), NUTAG_M_USERNAME(options.user.c_str()),
                     NUTAG_OUTBOUND("no-options-keepalive no-validate"),
                     SIPTAG_EXPIRES_STR(std::to_string(kRegisterSeconds).c_str()), TAG_END());
    }
    return t;
}

SipTrunk::~SipTrunk() {
    if (!agent_) return;
    Agent& a = *agent_;
    if (a.nua) {
        // Marks every call ended first, so the events the shutdown itself produces fire no answer
        // or ended handlers.
        for (auto& [id, call] : calls_) call->ended = true;
        if (a.registration) nua_unregister(a.registration, TAG_END());
        // Shutting down ends the open calls and the registration; it waits for their answers a
        // few seconds at most.
        nua_shutdown(a.nua);
        // Bounded wait. ceil keeps a sub-millisecond remainder from becoming a zero timeout: 0.4
        // ms left waits 1 ms.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (auto now = std::chrono::steady_clock::now(); !a.shutDown && now < until;
             now = std::chrono::steady_clock::now())
            su_root_step(a.root, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        // Cleared after the loop, so any late event finds no call and returns; this also happens
        // before nua_destroy frees the handles.
        calls_.clear();
        nua_destroy(a.nua);
    }
    // Removes only the watch; the eventfd itself stays with the caller.
    if (a.root && a.watched > 0) su_root_deregister(a.root, a.watched);
    if (a.root) su_root_destroy(a.root);
    su_deinit();
}

// Null for ids never handed out, ids already erased, and 0.
SipTrunk::Call* SipTrunk::find(CallId call) const {
    auto it = calls_.find(call);
    return it == calls_.end() ? nullptr : it->second.get();
}

SipTrunk::CallId SipTrunk::invite(const std::string& number, const std::string& from, const std::string& sdp) {
    // UDP is sofia-sip's default, so only TCP is named in the URI.
    const std::string transport = options_.transport == "tcp" ? ";transport=tcp" : "";
    // Takes everything after "sip:", port included. Trunk "sip:pbx:5070", number "100" and tcp
    // give "sip:100@pbx:5070;transport=tcp".
    const std::string host = options_.trunk.substr(4);
    const std::string to = "sip:" + number + "@" + host + transport;
    // When registered, the caller's number is only the display name and the URI is the registered
    // user at the trunk host. Otherwise the number becomes the user part at the gateway's local
    // address.
    const std::string fromUri = options_.user.empty()
                                    ? "<sip:" + from + "@" + localAddress_ + ">"
                                    : "\"" + from + "\" <sip:" + options_.user + "@" + trunkHost_ + ">";
    // The id is taken before the handle exists, so a failed handle still uses one up; 0 reports
    // that failure.
    const CallId id = nextId_++;
    auto call = std::make_unique<Call>();
    // The handle's magic holds the id, not a pointer to the Call, so onEvent maps it back through
    // calls_ and finds nothing once the call is gone.
    call->handle = nua_handle(agent_->nua, reinterpret_cast<nua_hmagic_t*>(static_cast<std::intptr_t>(id)),
                              SIPTAG_TO_STR(to.c_str()), SIPTAG_FROM_STR(fromUri.c_str()), TAG_END());
    if (!call->handle) return 0;
    nua_invite(call->handle, NUTAG_URL(to.c_str()), SIPTAG_CONTENT_TYPE_STR("application/sdp"),
               SIPTAG_PAYLOAD_STR(sdp.c_str()), TAG_END());
    // The Call-ID is filled in later from the responses, in onEvent.
    calls_[id] = std::move(call);
    return id;
}

void SipTrunk::ringing(CallId id) {
    // Acts only on incoming calls that are still open; anything else is ignored.
    if (Call* c = find(id); c && c->incoming && !c->ended) nua_respond(c->handle, SIP_180_RINGING, TAG_END());
}

void SipTrunk::answer(CallId id, const std::string& sdp) {
    Call* c = find(id);
    if (!c || !c->incoming || c->ended) return;
    // Set before responding, so a later hangup() sends BYE rather than a rejection.
    c->answered = true;
    nua_respond(c->handle, SIP_200_OK, SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD_STR(sdp.c_str()),
                TAG_END());
}

void SipTrunk::hangup(CallId id, int incomingStatus) {
    Call* c = find(id);
    if (!c || c->ended) return;
    // Ended now, but the entry stays until sofia-sip reports the terminated state.
    c->ended = true;
    // Answered calls in either direction get BYE. Unanswered incoming calls get the given status
    // with its standard phrase (603 by default), and unanswered outgoing calls are cancelled.
    if (c->answered)
        nua_bye(c->handle, TAG_END());
    else if (c->incoming)
        nua_respond(c->handle, incomingStatus, sip_status_phrase(incomingStatus), TAG_END());
    else
        nua_cancel(c->handle, TAG_END());
}

std::string SipTrunk::sipCallId(CallId id) const {
    const Call* c = find(id);
    return c ? c->callId : "";
}

void SipTrunk::wait(int ms) {
    // A negative value becomes SU_WAIT_FOREVER; 0 handles only what is ready now.
    su_root_step(agent_->root, ms < 0 ? SU_WAIT_FOREVER : ms);
}

void SipTrunk::watch(int eventFd) {
    su_wait_t wait{};
    // Watches for readability only.
    if (su_wait_create(&wait, eventFd, SU_WAIT_IN) != 0) return;
    // The index is kept so the destructor can deregister; the destructor treats 0 or below as
    // nothing registered.
    agent_->watched = su_root_register(
        agent_->root, &wait,
        [](su_root_magic_t*, su_wait_t* w, su_wakeup_arg_t*) {
            // Reading an eventfd takes its 8-byte count and resets it to zero. The descriptor then
            // stops being readable, so the next wait() does not wake at once.
            std::uint64_t count = 0;
            if (::read(w->fd, &count, sizeof count) < 0) {
                // Taken already: nothing to do.
            }
            return 0;
        },
        nullptr, 0);
}

void SipTrunk::Agent::onEvent(nua_event_t event, int status, char const* phrase, nua_t*, nua_magic_t* magic,
                              nua_handle_t* nh, nua_hmagic_t* hmagic, sip_t const* sip, tagi_t tags[]) {
    // The agent's magic is the SipTrunk that Create passed to nua_create.
    auto& t = *reinterpret_cast<SipTrunk*>(magic);
    Agent& a = *t.agent_;
    const auto say = [&](const std::string& line) {
        if (t.say_) t.say_(line);
    };
    // A final shutdown status ends the destructor's loop; provisional ones are ignored.
    if (event == nua_r_shutdown) {
        if (status >= 200) a.shutDown = true;
        return;
    }
    // Registration events are handled here apart from calls; other events on this handle are
    // dropped.
    if (nh && nh == a.registration) {
        if (event != nua_r_register && event != nua_r_unregister) return;
        // Trace: the first 401 is answered (counter 1) and the second is answered (counter 2). On
        // the third, 2 < 2 fails, so it is reported as "sip-register-failed 401" and the counter
        // is reset.
        if ((status == 401 || status == 407) && a.registerChallenges++ < kMaxAuthenticationTries) {
            if (const std::string auth = credentials(sip, t.options_); !auth.empty()) {
                nua_authenticate(nh, NUTAG_AUTH(auth.c_str()), TAG_END());
                return;
            }
        }
        // Provisional results change nothing, and unregister results are never announced.
        if (status >= 200) {
            a.registerChallenges = 0;
            if (event == nua_r_register)
                say(status < 300 ? "sip-registered" : "sip-register-failed " + std::to_string(status));
        }
        return;
    }
    if (event == nua_i_invite) {
        // A new call from the trunk. Only the trunk may place calls through the gateway.
        su_sockaddr_t source{};
        socklen_t size = sizeof source;
        // The request behind this event, read for the address it came from.
        msg_t* request = nua_current_request(a.nua);
        // Compares only the IPv4 address, not the port, against the one resolved in Create.
        const bool fromTrunk = request && msg_get_address(request, &source, &size) == 0 &&
                               source.su_family == AF_INET &&
                               source.su_sin.sin_addr.s_addr == t.trunkAddress_.sin_addr.s_addr;
        if (!fromTrunk) {
            say("sip-refused not from the trunk");
            nua_respond(nh, SIP_403_FORBIDDEN, TAG_END());
            // Releases the handle sofia-sip made for the refused INVITE; no Call exists for it.
            nua_handle_destroy(nh);
            return;
        }
        const CallId id = t.nextId_++;
        auto call = std::make_unique<Call>();
        call->handle = nh;
        call->incoming = true;
        if (sip && sip->sip_call_id && sip->sip_call_id->i_id) call->callId = sip->sip_call_id->i_id;
        // Stores the new id as the handle's magic, so later events on this call carry it in
        // hmagic.
        nua_handle_bind(nh, reinterpret_cast<nua_hmagic_t*>(static_cast<std::intptr_t>(id)));
        t.calls_[id] = std::move(call);
        const std::string from = sip && sip->sip_from ? userOf(sip->sip_from->a_url) : "";
        const std::string to = sip && sip->sip_request ? userOf(sip->sip_request->rq_url) : "";
        // Called after the Call is stored, so ringing(), answer() or hangup() made from inside the
        // handler find the call.
        if (t.handlers_.incoming) t.handlers_.incoming(id, from, to, payloadOf(sip));
        return;
    }
    // Reverses the id-to-pointer cast made in invite() and at nua_handle_bind.
    const CallId id = static_cast<CallId>(reinterpret_cast<std::intptr_t>(hmagic));
    Call* c = t.find(id);
    // Events for ids not in calls_, such as erased calls, are dropped.
    if (!c) return;
    switch (event) {
        case nua_r_invite: {
            // Outgoing calls only; once hangup() or a failure ended the call, no more answers
            // reach the handler.
            if (c->incoming || c->ended) break;
            if (sip && sip->sip_call_id && sip->sip_call_id->i_id) c->callId = sip->sip_call_id->i_id;
            // The same two-answer limit as for registration, counted per call and never reset.
            if ((status == 401 || status == 407) && c->challenges++ < kMaxAuthenticationTries) {
                if (const std::string auth = credentials(sip, t.options_); !auth.empty()) {
                    nua_authenticate(nh, NUTAG_AUTH(auth.c_str()), TAG_END());
                    break;
                }
            }
            // Every response, provisional ones included, is logged and passed on.
            say("sip-answer " + std::to_string(id) + " " + std::to_string(status) + " " + (phrase ? phrase : ""));
            if (status >= 200 && status < 300) c->answered = true;
            // A status of 300 or higher is a final failure, so later events for the call stay
            // silent.
            if (status >= 300) c->ended = true;
            if (t.handlers_.answer) t.handlers_.answer(id, status, payloadOf(sip));
            break;
        }
        case nua_i_cancel:
        case nua_i_bye:
            // A BYE or CANCEL on a call already ended is not reported a second time.
            if (!c->ended) {
                c->ended = true;
                say(std::string("sip-ended ") + std::to_string(id) + (event == nua_i_bye ? " bye" : " cancel"));
                if (t.handlers_.ended) t.handlers_.ended(id);
            }
            break;
        case nua_i_state: {
            int state = -1;
            tl_gets(tags, NUTAG_CALLSTATE_REF(state), TAG_END());
            // Only the terminated state matters here. Outside the destructor, this is the only
            // place a call entry is removed.
            if (state != nua_callstate_terminated) break;
            // Saved because the flag is overwritten before the handler call below.
            const bool wasEnded = c->ended;
            c->ended = true;
            nua_handle_destroy(nh);
            // Erased before the ended handler runs, so sipCallId(id) returns "" inside it.
            t.calls_.erase(id);
            // Ended by sofia-sip itself (a lost ACK, a transport failure): the gateway still has to hear of it.
            if (!wasEnded && t.handlers_.ended) t.handlers_.ended(id);
            break;
        }
        default:
            break;
    }
}

}  // namespace quorlan_gateway
