#pragma once
// quorlan-gateway: a telephone gateway terminal (kind 10). It takes the engine's call blocks,
// answers numbers of its own after a ring, bridges calls between two net-phone users by number,
// rings terminals on request, plays a tone or echoes the caller's RTP audio, and reports every
// key pressed during a call. With a SIP trunk, numbers that are neither net-phone users nor
// refused are called on the trunk instead of answered by the gateway, and the trunk's calls to
// the users' numbers ring them; the media is bridged between the two RTP legs.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "QLTerminal.h"
#include "terminal/netphone/signalling/gateway_blocks.h"
#include "rtp_legs.h"
#include "sip_trunk.h"

namespace quorlan_gateway {

struct Options {
    std::string host = "127.0.0.1";
    int port = 8899;
    std::string name, password;
    int localPort = 0;
    std::string mediaAddress = "0.0.0.0";  // where the gateway's RTP sockets listen: every address
    double ringSeconds = 2;                   // before the gateway answers a number itself
    LegMedia media = LegMedia::Tone;
    double toneHz = 440;
    int payloadType = kPcmuPayloadType;       // offered for every call: PCMU, PCMA or G.729
    std::map<std::string, std::string> users;  // number -> terminal of a net-phone user
    std::map<std::string, int> refused;        // number -> reason code it is refused with
    bool mediaLog = false;                     // print where each RTP leg sends and takes packets from
};

// Reason codes the gateway reports.
enum Reason {
    kReasonNotPlaced = 1,
    kReasonBusy = 2,
    kReasonForbidden = 3,
    kReasonBadNumber = 4,
    kReasonHungUp = 6
};

// The reason a failed SIP call is reported with, by its final status.
int ReasonOfSipStatus(int status);

class Gateway {
public:
    // `trunk` (may be null) takes the calls to outside numbers. `wakeFd` is an eventfd that ends
    // wait(): the engine's events are counted on it, and the caller writes to it for its own
    // (a command line, a signal). It must stay open while the gateway lives.
    Gateway(UdpInstance* in, const Options& options, int wakeFd, std::unique_ptr<SipTrunk> trunk = nullptr);
    ~Gateway();
    // One round: the engine's events, the answers that are due.
    void step();
    // A line of the command input: "ring TERMINAL NUMBER", "hangup TERMINAL", "stats TERMINAL".
    void command(const std::string& line);
    // Waits until the wake-up descriptor is written to, the SIP trunk has events (and runs them)
    // or the next answer of the gateway's own is due.
    void wait();

private:
    struct Call;
    using CallPtr = std::shared_ptr<Call>;

    void handleBlock(const std::string& sender, const qlterminal::netphone::Block& block);
    void placeCall(const std::string& caller, const std::string& number);
    void ring(const std::string& terminal, const std::string& number, const CallPtr& call);
    void answered(const std::string& terminal);
    void hungUp(const std::string& terminal);
    // Takes the call by value: it erases the map entries that may hold the caller's reference.
    void end(CallPtr call, const std::string& by);
    void placeSipCall(const CallPtr& call, std::uint16_t callerPort);
    void sipAnswer(SipTrunk::CallId id, int status, const std::string& sdp);
    void sipIncoming(SipTrunk::CallId id, const std::string& from, const std::string& to, const std::string& sdp);
    void sipEnded(SipTrunk::CallId id);
    void bridgeSip(const CallPtr& call, const std::string& terminal, const SdpAudio& media);
    void report(const Call& call, const std::string& by);
    void progress(const std::string& terminal, std::uint8_t state, std::int32_t reason, std::uint16_t port);
    void send(const std::string& terminal, const qlterminal::Bytes& block);
    bool validNumber(const std::string& number) const;

    UdpInstance* in_;
    Options options_;
    int wake_;
    RtpLegs legs_;
    std::map<std::string, CallPtr> calls_;  // by the terminal of each engine leg
    std::unique_ptr<SipTrunk> sip_;
    std::map<SipTrunk::CallId, CallPtr> sipCalls_;
    unsigned sipLegs_ = 0;  // names the SIP side's RTP legs
};

}  // namespace quorlan_gateway
