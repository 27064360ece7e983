/*
 * Builds the gateway's SDP offers and answers as text and reads the far side's audio stream from
 * received SDP through sofia-sip's parser. Offer and answer share describe, which writes the m=
 * line with codec and event payload types, their rtpmap lines and fixed 20 ms packets. ReadSdp
 * picks the first usable IPv4 audio stream and its codec and event type, the SdpAudio that
 * MakeSdpAnswer echoes back.
 */
#include "sdp_media.h"

#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>
#include <strings.h>

#include <cstring>
#include <vector>

#include "audio_codecs.h"

namespace quorlan_gateway {

namespace {

// Offers always name telephone events 101; an answer reuses whatever number the far side offered.
constexpr int kOfferedEventType = 101;

struct Codec {
    int payloadType;
    const char* name;
};
// After the preferred codec, offers list the rest in this order.
constexpr Codec kCodecs[] = {{kPcmuPayloadType, "PCMU"}, {kPcmaPayloadType, "PCMA"}, {kG729PayloadType, "G729"}};

const char* codecName(int payloadType) {
    for (const Codec& c : kCodecs)
        if (c.payloadType == payloadType) return c.name;
    return nullptr;
}

// The codec of an SDP format, or -1. The gateway's codecs have static payload types; a format
// that names one of them under another number is not taken.
int knownCodec(const sdp_rtpmap_t& map) {
    if (!KnownAudioPayloadType(map.rm_pt)) return -1;
    // A format without an encoding name is taken on its static number alone; one that names an
    // encoding must be that same codec at 8000 Hz, so a number known as PCMU but named PCMA is
    // refused.
    if (map.rm_encoding && *map.rm_encoding)
        if (map.rm_rate != 8000 || strcasecmp(map.rm_encoding, codecName(map.rm_pt)) != 0) return -1;
    return map.rm_pt;
}

std::string describe(const std::string& address, std::uint16_t port, const std::vector<int>& codecs, int eventType,
                     std::uint64_t sessionId) {
    std::string formats;
    for (int pt : codecs) formats += " " + std::to_string(pt);
    // A negative event type leaves telephone events out of the m= line and the attributes.
    if (eventType >= 0) formats += " " + std::to_string(eventType);
    std::string sdp = "v=0\r\no=quorlan-gateway " + std::to_string(sessionId) + " " + std::to_string(sessionId) +
                      " IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address + "\r\nt=0 0\r\nm=audio " +
                      std::to_string(port) + " RTP/AVP" + formats + "\r\n";
    for (int pt : codecs) sdp += "a=rtpmap:" + std::to_string(pt) + " " + codecName(pt) + "/8000\r\n";
    // Offers always carry all three codecs, so this line only appears in an answer that chose
    // G.729.
    if (codecs.size() == 1 && codecs[0] == kG729PayloadType) sdp += "a=fmtp:18 annexb=no\r\n";
    if (eventType >= 0) {
        sdp += "a=rtpmap:" + std::to_string(eventType) + " telephone-event/8000\r\n";
        // Events 0-15 are the sixteen keys: digits, star, pound and A-D.
        sdp += "a=fmtp:" + std::to_string(eventType) + " 0-15\r\n";
    }
    sdp += "a=ptime:20\r\na=sendrecv\r\n";
    return sdp;
}

}  // namespace

std::string MakeSdpOffer(const std::string& address, std::uint16_t port, int preferred, std::uint64_t sessionId) {
    std::vector<int> codecs;
    // An unknown preferred type is ignored; a known one goes first, so preferring PCMA lists PCMA,
    // PCMU, G729.
    if (codecName(preferred)) codecs.push_back(preferred);
    for (const Codec& c : kCodecs)
        if (c.payloadType != preferred) codecs.push_back(c.payloadType);
    return describe(address, port, codecs, kOfferedEventType, sessionId);
}

std::string MakeSdpAnswer(const std::string& address, std::uint16_t port, const SdpAudio& chosen,
                          std::uint64_t sessionId) {
    return describe(address, port, {chosen.payloadType}, chosen.eventPayloadType, sessionId);
}

std::optional<SdpAudio> ReadSdp(std::string_view text, int preferred) {
    // The parser allocates from this home, which is released after the loop whether parsing
    // succeeded or not.
    auto* home = static_cast<su_home_t*>(su_home_new(sizeof(su_home_t)));
    if (!home) return std::nullopt;
    std::optional<SdpAudio> result;
    sdp_parser_t* parser = sdp_parse(home, text.data(), static_cast<issize_t>(text.size()), 0);
    const sdp_session_t* session = parser ? sdp_session(parser) : nullptr;
    // Setting result ends the loop, so only the first stream with a usable codec is read.
    for (const sdp_media_t* m = session ? session->sdp_media : nullptr; m && !result; m = m->m_next) {
        if (m->m_type != sdp_media_audio || m->m_proto != sdp_proto_rtp || m->m_port == 0 || m->m_port > 65535)
            continue;
        // A media-level connection line overrides the session's.
        const sdp_connection_t* c = m->m_connections ? m->m_connections : session->sdp_connection;
        if (!c || c->c_addrtype != sdp_addr_ip4 || !c->c_address) continue;
        SdpAudio audio;
        audio.address = c->c_address;
        audio.port = static_cast<std::uint16_t>(m->m_port);
        int first = -1;
        bool hasPreferred = false;
        for (const sdp_rtpmap_t* map = m->m_rtpmaps; map; map = map->rm_next) {
            if (map->rm_encoding && strcasecmp(map->rm_encoding, "telephone-event") == 0 && map->rm_rate == 8000) {
                // Only the first telephone-event/8000 mapping counts.
                if (audio.eventPayloadType < 0) audio.eventPayloadType = map->rm_pt;
                continue;
            }
            const int codec = knownCodec(*map);
            if (codec < 0) continue;
            if (first < 0) first = codec;
            hasPreferred = hasPreferred || codec == preferred;
        }
        // With PCMA preferred and the far side listing PCMU then PCMA, PCMA is chosen; without
        // PCMA listed, PCMU, its first known codec.
        audio.payloadType = hasPreferred ? preferred : first;
        // A stream with no known codec leaves result empty, and the next stream is tried.
        if (audio.payloadType >= 0) result = audio;
    }
    if (parser) sdp_parser_free(parser);
    su_home_unref(home);
    return result;
}

}  // namespace quorlan_gateway
