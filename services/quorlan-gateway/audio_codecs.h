#pragma once
// The speech codecs the gateway carries between its legs: G.711 mu-law (PCMU), G.711 A-law
// (PCMA) and G.729 Annex A, all 8 kHz. A transcoder turns one RTP payload into another codec's
// payload of the same length of time.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quorlan_gateway {

inline constexpr int kPcmuPayloadType = 0;
inline constexpr int kPcmaPayloadType = 8;
inline constexpr int kG729PayloadType = 18;

// True for the payload types above.
bool KnownAudioPayloadType(int payloadType);

std::uint8_t LinearToMulaw(std::int16_t sample);
std::int16_t MulawToLinear(std::uint8_t code);
std::uint8_t LinearToAlaw(std::int16_t sample);
std::int16_t AlawToLinear(std::uint8_t code);

// One direction of one leg pair. G.729 keeps state from frame to frame, so each direction has
// its own transcoder.
class Transcoder {
public:
    Transcoder();
    ~Transcoder();
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    // Samples of a payload in `payloadType`; empty for an unknown type.
    std::vector<std::int16_t> decode(int payloadType, std::span<const std::uint8_t> payload);
    // A payload in `payloadType` of the samples; G.729 takes whole 80-sample frames (a rest is dropped).
    std::vector<std::uint8_t> encode(int payloadType, std::span<const std::int16_t> samples);

private:
    struct G729;
    std::unique_ptr<G729> g729_;
};

}  // namespace quorlan_gateway
