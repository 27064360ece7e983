/*
 * Turns recorded 16-bit blocks into audio DataPackets and back. EncodeAudioPacket writes the head,
 * the peer's name with its terminator, and one 10-byte G.729A frame for every 80 samples.
 * AudioFrames checks a received packet's head and lengths and returns only its frame bytes, which
 * DecodeAudioFrames turns into sample bytes. A coder that reports a wrong size empties the whole
 * result.
 */
#include "terminal/media/audio_packets.h"

#include <cstring>

#include "terminal/media/speech_media.h"
#include "qlterminal/nvx_udp.h"

namespace qlterminal::media {

std::vector<std::uint8_t> EncodeAudioPacket(const SpeechCoder& coder, const std::string& peer,
                                            std::span<const std::uint8_t> block) {
    // Each frame is 80 samples of 2 bytes. A 500-byte block gives 3 frames (480 bytes), and its
    // last 20 bytes are left out.
    const std::size_t frames = block.size() / (kFrameSamples * 2);
    if (frames == 0 || !coder.encoder) return {};
    const std::size_t names = peer.size() + 1;
    std::vector<std::uint8_t> out(sizeof(DataPacket) + names + frames * kFrameBytes, 0);
    DataPacket head{};
    head.dataType = kAudioDataType;
    head.namesLength = static_cast<std::int32_t>(names);
    head.dataLength = static_cast<std::int32_t>(frames * kFrameBytes);
    std::memcpy(out.data(), &head, sizeof head);
    std::memcpy(out.data() + sizeof head, peer.c_str(), names);
    std::uint8_t* coded = out.data() + sizeof head + names;
    for (std::size_t f = 0; f < frames; ++f) {
        std::int16_t samples[kFrameSamples];
        // Copying into a local array gives aligned 16-bit samples from the byte span, and the
        // suppressor then works on that copy.
        std::memcpy(samples, block.data() + f * sizeof samples, sizeof samples);
        if (coder.suppressor) ql_denoise_do(coder.suppressor, samples, static_cast<int>(kFrameSamples));
        if (ql_g729a_encoder(coder.encoder, samples, coded + f * kFrameBytes) != static_cast<int>(kFrameBytes))
            return {};
    }
    return out;
}

std::optional<std::span<const std::uint8_t>> AudioFrames(std::span<const std::uint8_t> packet) {
    if (packet.size() < sizeof(DataPacket)) return std::nullopt;
    DataPacket head;
    std::memcpy(&head, packet.data(), sizeof head);
    // A packet with no names is accepted, but one with no data is not.
    if (head.dataType != kAudioDataType || head.namesLength < 0 || head.dataLength <= 0) return std::nullopt;
    const auto names = static_cast<std::size_t>(head.namesLength);
    const auto data = static_cast<std::size_t>(head.dataLength);
    // The length must match exactly. With peer "ab" (3 name bytes) and 2 frames, the packet is the
    // head plus 3 plus 20 bytes.
    if (data % kFrameBytes != 0 || names > packet.size() || packet.size() - sizeof head != names + data)
        return std::nullopt;
    return packet.subspan(sizeof head + names, data);
}

std::vector<std::uint8_t> DecodeAudioFrames(const SpeechCoder& coder, std::span<const std::uint8_t> frames) {
    const std::size_t count = frames.size() / kFrameBytes;
    std::vector<std::uint8_t> out(count * kFrameSamples * 2);
    if (!coder.decoder) return {};
    for (std::size_t f = 0; f < count; ++f) {
        std::int16_t samples[kFrameSamples];
        // Each frame must decode to exactly 80 samples; otherwise nothing is returned.
        if (ql_g729a_decoder(coder.decoder, frames.data() + f * kFrameBytes, samples) !=
            static_cast<int>(kFrameSamples))
            return {};
        std::memcpy(out.data() + f * sizeof samples, samples, sizeof samples);
    }
    return out;
}

}  // namespace qlterminal::media
