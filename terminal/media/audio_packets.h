#pragma once
// The audio client's channel data: a DataPacket of type 2 addressed to the peer (its name with the
// terminator), carrying 10 bytes of G.729A for every 80 samples of a recorded block; and the way
// back, from a received packet to the samples to play.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qlterminal::media {

inline constexpr std::int32_t kAudioDataType = 2;
inline constexpr std::size_t kFrameSamples = 80;
inline constexpr std::size_t kFrameBytes = 10;

// Codec and suppressor handles of the speech binding; the suppressor may be null.
struct SpeechCoder {
    void* encoder = nullptr;
    void* decoder = nullptr;
    void* suppressor = nullptr;
};

// The packet (DataPacket head, names, coded frames) for one recorded block: every full 160 bytes
// are noise-suppressed and encoded; a shorter tail is left out. Empty when nothing is encoded.
std::vector<std::uint8_t> EncodeAudioPacket(const SpeechCoder& coder, const std::string& peer,
                                            std::span<const std::uint8_t> block);

// The coded frames of a received packet: type 2, a length that is exactly head, names and data,
// and data made of whole frames. None for anything else.
std::optional<std::span<const std::uint8_t>> AudioFrames(std::span<const std::uint8_t> packet);

// Decodes frames into 16-bit samples as bytes, ready to play.
std::vector<std::uint8_t> DecodeAudioFrames(const SpeechCoder& coder, std::span<const std::uint8_t> frames);

}  // namespace qlterminal::media
