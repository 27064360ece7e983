/*
 * Wraps the terminal library's G.729A encoder and decoder, echo canceller and noise suppressor.
 * create() makes whichever instances are missing. encodeBlock cleans and codes one 320-sample
 * block as four frames. decodeBlock turns four frames back into samples under decodeMutex_, and
 * destroy() frees all four instances under that same lock.
 */
#include "client/media/speech_codecs.h"

#include <algorithm>
#include <vector>

#include "QLTerminal.h"

namespace orvane {
namespace {

// Sum of squares of a block of silence with a little noise.
constexpr double kQuietEnergy = 320.0 * 100.0 * 100.0;

double energy(std::span<const std::int16_t> samples) {
    double e = 0;
    for (std::int16_t v : samples) e += static_cast<double>(v) * v;
    return e;
}

}  // namespace

void SpeechCodecs::create() {
    // Each instance is made only when missing, so a second create keeps the existing ones.
    if (!encoder_) encoder_ = ql_g729a_init_encoder_vc6();
    if (!decoder_) decoder_ = ql_g729a_init_decoder_vc6();
    if (!echo_) echo_ = ql_echocancel_init_vc6();
    if (!denoise_) denoise_ = ql_denoise_init();
}

void SpeechCodecs::destroy() {
    // Holding the decode lock means a decodeBlock on another thread has either finished or will
    // find decoder_ null.
    std::lock_guard lock(decodeMutex_);
    ql_g729a_destroy_encoder_vc6(encoder_);
    ql_g729a_destroy_decoder_vc6(decoder_);
    ql_echocancel_destroy_vc6(echo_);
    ql_denoise_destroy(denoise_);
    encoder_ = decoder_ = echo_ = denoise_ = nullptr;
}

std::vector<std::uint8_t> SpeechCodecs::encodeBlock(std::span<std::int16_t> block, std::span<const std::int16_t> reference) {
    if (!encoder_ || block.size() != kSpeechBlockSamples) return {};
    const auto count = static_cast<std::int32_t>(kSpeechBlockSamples);
    if (reference.size() == kSpeechBlockSamples) {
        const std::vector<std::int16_t> recorded(block.begin(), block.end());
        ql_echocancel_do_vc6(echo_, block.data(), reference.data(), count);
        // Cancelling only takes away: a block it made much louder means the canceller lost the echo
        // path (a pure tone as reference, say). It starts learning afresh and the block goes as
        // recorded.
        if (energy(block) > 2 * energy(recorded) + kQuietEnergy) {
            // With the quiet allowance of 3,200,000, a recorded block of energy 1,000,000 is
            // restored only when cancelling leaves more than 5,200,000.
            ql_echocancel_reset_vc6(echo_);
            std::copy(recorded.begin(), recorded.end(), block.begin());
        }
        // Noise suppression runs only when there is a reference, and after the echo check.
        ql_denoise_do(denoise_, block.data(), count);
    }
    std::vector<std::uint8_t> frames(4 * QL_G729A_FRAME_BYTES);
    // Four frames of kSpeechFrameSamples (80) cover the 320-sample block; any frame of the wrong
    // length empties the result.
    for (std::size_t i = 0; i < 4; ++i)
        if (ql_g729a_encoder_vc6(encoder_, block.data() + i * kSpeechFrameSamples, frames.data() + i * QL_G729A_FRAME_BYTES) !=
            QL_G729A_FRAME_BYTES)
            return {};
    return frames;
}

bool SpeechCodecs::decodeBlock(std::span<const std::uint8_t> frames, std::span<std::int16_t> out) {
    // Sizes are checked before the lock is taken; only the decoder itself is guarded.
    if (frames.size() != 4 * QL_G729A_FRAME_BYTES || out.size() != kSpeechBlockSamples) return false;
    std::lock_guard lock(decodeMutex_);
    if (!decoder_) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (ql_g729a_decoder_vc6(decoder_, frames.data() + i * QL_G729A_FRAME_BYTES, out.data() + i * kSpeechFrameSamples) !=
            QL_G729A_FRAME_SAMPLES)
            return false;
    return true;
}

}  // namespace orvane
