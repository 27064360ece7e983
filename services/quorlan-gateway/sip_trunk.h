#pragma once
// The gateway's SIP side: one sofia-sip user agent that places calls on a trunk (a PBX or a
// carrier), takes calls from it, registers with it and answers its digest challenges. It runs on
// the gateway's own thread: wait() blocks in sofia-sip's event loop, and every handler below is
// called from inside wait(). SDP bodies are built and read by the gateway (sdp_media.h).

#include <netinet/in.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sdp_media.h"

namespace quorlan_gateway {

struct SipTrunkOptions {
    std::string trunk;              // sip:HOST[:PORT]
    std::string transport = "udp";  // udp or tcp
    std::string user, password;     // registration and digest answers; no registration without a user
    std::string listenAddress = "0.0.0.0";
    int listenPort = 5060;
    double timeoutSeconds = 32;  // a request without a final answer this long has failed
};

class SipTrunk {
public:
    using CallId = int;  // the gateway's number for a SIP call, never 0

    struct Handlers {
        // An answer to a call the gateway placed: provisional (1xx), connected (2xx) or failed
        // (300 and up, also the 408 and 503 that stand for a trunk that did not answer), with
        // its SDP body ("" without one).
        std::function<void(CallId, int status, const std::string& sdp)> answer;
        // A call from the trunk: the caller's and the called number, and the SDP offer.
        std::function<void(CallId, const std::string& from, const std::string& to, const std::string& sdp)> incoming;
        // The far side ended a call (BYE, or CANCEL before it was answered).
        std::function<void(CallId)> ended;
    };

    // A user agent listening on the options' address and port (UDP and TCP); nothing, with the
    // reason in `error`, when the trunk address is not usable or the port cannot be bound.
    static std::unique_ptr<SipTrunk> Create(const SipTrunkOptions& options, std::function<void(const std::string&)> say,
                                            std::string& error);
    ~SipTrunk();
    SipTrunk(const SipTrunk&) = delete;
    SipTrunk& operator=(const SipTrunk&) = delete;

    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    // The local IPv4 address the trunk reaches the gateway at, for SDP.
    const std::string& localAddress() const { return localAddress_; }
    // Places a call to `number` on the trunk with `sdp` as the offer.
    CallId invite(const std::string& number, const std::string& from, const std::string& sdp);
    // Answers an incoming call: 180 ringing, or 200 with `sdp`.
    void ringing(CallId call);
    void answer(CallId call, const std::string& sdp);
    // Ends a call the way its state asks: CANCEL before an answer came, BYE once connected, the
    // status given for an incoming call not yet answered. No handler is called for it.
    void hangup(CallId call, int incomingStatus = 603);
    // The SIP Call-ID of a call ("" when unknown).
    std::string sipCallId(CallId call) const;
    // Runs sofia-sip's events as they come, until `ms` milliseconds passed (-1: no limit) or a
    // watched descriptor became readable (0: only what is ready).
    void wait(int ms);
    // An eventfd whose count ends wait() (and is taken by it).
    void watch(int eventFd);

private:
    struct Agent;
    struct Call;
    SipTrunk() = default;
    Call* find(CallId call) const;

    SipTrunkOptions options_;
    std::function<void(const std::string&)> say_;
    Handlers handlers_;
    std::string localAddress_, trunkHost_;
    sockaddr_in trunkAddress_{};
    std::unique_ptr<Agent> agent_;
    std::map<CallId, std::unique_ptr<Call>> calls_;
    CallId nextId_ = 1;
};

}  // namespace quorlan_gateway
