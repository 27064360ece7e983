#pragma once
// The audio stream of a SIP call as its SDP describes it: what the gateway offers and answers,
// and what it reads from the far side's offer or answer (parsed by sofia-sip's SDP parser).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlan_gateway {

struct SdpAudio {
    std::string address;  // IPv4 address the far side receives on
    std::uint16_t port = 0;
    int payloadType = -1;       // the audio codec: the first of the far side's list that the gateway speaks
    int eventPayloadType = -1;  // telephone-event/8000, or -1
};

// The gateway's offer: audio at `address`:`port`, its codecs with `preferred` first (PCMU, PCMA,
// G.729 otherwise in this order) and telephone events as payload type 101.
std::string MakeSdpOffer(const std::string& address, std::uint16_t port, int preferred, std::uint64_t sessionId);

// The answer to an offer read by ReadSdp: the chosen codec and, when offered, its telephone events.
std::string MakeSdpAnswer(const std::string& address, std::uint16_t port, const SdpAudio& chosen,
                          std::uint64_t sessionId);

// The first audio stream of an SDP; nothing when the text does not parse, has no IPv4 address,
// port or codec the gateway speaks. `preferred` is taken when the far side lists it at all (no
// transcoding then), else the far side's first choice.
std::optional<SdpAudio> ReadSdp(std::string_view text, int preferred = -1);

}  // namespace quorlan_gateway
