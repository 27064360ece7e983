#pragma once
// Records of the peer link negotiation: UDP registration with the server, the endpoints a client
// announces to a peer through the server, and the hole-punching probe and its answer.

#include <cstdint>

#include "protocol/frame.h"
#include "protocol/record_codec.h"

namespace orvane {

// CMD_UDP_REGISTER: the client's local endpoint; the server fills in the public one it saw.
struct UdpRegister {
    std::int32_t userId = 0;
    Endpoint local;
    Endpoint publicEndpoint;
    std::uint32_t endMark = RECORD_END_MARK;

    static constexpr std::size_t kSize = 48;
    void encode(wire::Writer& w) const;
    static UdpRegister decode(wire::Reader& r);
};
static_assert(UdpRegister::kSize == 4 + 2 * Endpoint::kSize + 4);

// CMD_PEER_ENDPOINTS: a client's endpoints, sent to the user named by linkId.
struct PeerEndpoints {
    std::int32_t linkId = 0;    // on the sender: the peer's user id
    std::int32_t senderId = 0;
    Endpoint local;
    Endpoint publicEndpoint;

    static constexpr std::size_t kSize = 48;
    void encode(wire::Writer& w) const;
    static PeerEndpoints decode(wire::Reader& r);
};
static_assert(PeerEndpoints::kSize == 8 + 2 * Endpoint::kSize);

// CMD_UDP_PROBE.
struct UdpProbe {
    std::int32_t linkId = 0;
    std::int32_t proberId = 0;
    Endpoint peerPublic;     // the peer's public endpoint as the prober knows it
    Endpoint proberLocal;
    Endpoint proberPublic;
    Endpoint destination;    // where this probe is sent
    std::uint32_t endMark = RECORD_END_MARK;

    static constexpr std::size_t kSize = 92;
    void encode(wire::Writer& w) const;
    static UdpProbe decode(wire::Reader& r);
};
static_assert(UdpProbe::kSize == 8 + 4 * Endpoint::kSize + 4);

// CMD_UDP_PROBE_REPLY.
struct UdpProbeReply {
    std::int32_t linkId = 0;
    std::int32_t answererId = 0;
    Endpoint proberPublic;   // as the answering link knows it
    Endpoint probeDestination;  // copied from the probe
    Endpoint probeSource;    // source of the probe datagram as the answerer saw it
    std::uint32_t endMark = RECORD_END_MARK;

    static constexpr std::size_t kSize = 72;
    void encode(wire::Writer& w) const;
    static UdpProbeReply decode(wire::Reader& r);
};
static_assert(UdpProbeReply::kSize == 8 + 3 * Endpoint::kSize + 4);

// CMD_MEETING_INVITE: an invitation into the inviter's meeting room (server link or peer datagram).
struct MeetingInvite {
    std::int32_t inviterId = 0;
    std::int32_t invitedId = 0;
    std::uint32_t endMark = RECORD_END_MARK;

    static constexpr std::size_t kSize = 44;
    void encode(wire::Writer& w) const;
    static MeetingInvite decode(wire::Reader& r);
};

}  // namespace orvane
