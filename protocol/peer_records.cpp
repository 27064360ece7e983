/*
 * Encodes and decodes the peer negotiation records as their ids, then their endpoints in
 * declaration order, and for most a closing 32-bit end mark. Each decode reads exactly the order
 * its encode writes.
 */
#include "protocol/peer_records.h"

namespace orvane {

void UdpRegister::encode(wire::Writer& w) const {
    w.i32(userId);
    local.encode(w);
    publicEndpoint.encode(w);
    // The end mark is written from the field, RECORD_END_MARK by default. Decode keeps the value
    // that arrives without comparing it.
    w.u32(endMark);
}

UdpRegister UdpRegister::decode(wire::Reader& r) {
    UdpRegister v;
    v.userId = r.i32();
    v.local = Endpoint::decode(r);
    v.publicEndpoint = Endpoint::decode(r);
    v.endMark = r.u32();
    return v;
}

void PeerEndpoints::encode(wire::Writer& w) const {
    w.i32(linkId).i32(senderId);
    local.encode(w);
    publicEndpoint.encode(w);
}

PeerEndpoints PeerEndpoints::decode(wire::Reader& r) {
    PeerEndpoints v;
    v.linkId = r.i32();
    v.senderId = r.i32();
    v.local = Endpoint::decode(r);
    v.publicEndpoint = Endpoint::decode(r);
    return v;
}

void UdpProbe::encode(wire::Writer& w) const {
    w.i32(linkId).i32(proberId);
    // Each endpoint is a 16-byte IP text and a 4-byte port, so four endpoints make 80 of the 92
    // bytes.
    peerPublic.encode(w);
    proberLocal.encode(w);
    proberPublic.encode(w);
    destination.encode(w);
    w.u32(endMark);
}

UdpProbe UdpProbe::decode(wire::Reader& r) {
    UdpProbe v;
    v.linkId = r.i32();
    v.proberId = r.i32();
    v.peerPublic = Endpoint::decode(r);
    v.proberLocal = Endpoint::decode(r);
    v.proberPublic = Endpoint::decode(r);
    v.destination = Endpoint::decode(r);
    v.endMark = r.u32();
    return v;
}

void UdpProbeReply::encode(wire::Writer& w) const {
    w.i32(linkId).i32(answererId);
    proberPublic.encode(w);
    probeDestination.encode(w);
    probeSource.encode(w);
    w.u32(endMark);
}

UdpProbeReply UdpProbeReply::decode(wire::Reader& r) {
    UdpProbeReply v;
    v.linkId = r.i32();
    v.answererId = r.i32();
    v.proberPublic = Endpoint::decode(r);
    v.probeDestination = Endpoint::decode(r);
    v.probeSource = Endpoint::decode(r);
    v.endMark = r.u32();
    return v;
}

void MeetingInvite::encode(wire::Writer& w) const {
    // Thirty-two zero bytes sit between the ids and the end mark, and decode skips them: 4 + 4 +
    // 32 + 4 = 44 bytes.
    w.i32(inviterId).i32(invitedId).zeros(32).u32(endMark);
}

MeetingInvite MeetingInvite::decode(wire::Reader& r) {
    MeetingInvite v;
    v.inviterId = r.i32();
    v.invitedId = r.i32();
    r.skip(32);
    v.endMark = r.u32();
    return v;
}

}  // namespace orvane
