/*
 * Wraps bcg729 for G.729A and speexdsp for echo cancellation and noise suppression behind opaque
 * handles, at 8 kHz in 80-sample frames. Each init returns a handle or null, each processing call
 * returns -1 on a null handle, a null pointer or a bad count, and each destroy ignores null. The
 * echo and denoise calls walk longer buffers frame by frame, so their counts must be whole frames.
 */
#include "terminal/media/speech_media.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace qlterminal::media {
namespace {

constexpr int kFrame = 80;        // samples per codec and filter frame (10 ms)
constexpr int kFrameBytes = 10;   // G.729A bits of one frame
constexpr int kRate = 8000;
// Echo tail the canceller models: 128 ms, room echo plus the play-out queue's jitter.
constexpr int kEchoTail = 1024;

// For example, 160 passes as two frames, while 0, negative numbers and 100 fail.
bool validCount(int count) { return count > 0 && count % kFrame == 0; }

}  // namespace

void* ql_g729a_init_encoder() { return initBcg729EncoderChannel(0); }

int ql_g729a_encoder(void* encoder, const std::int16_t* samples, std::uint8_t* bits) {
    if (!encoder || !samples || !bits) return -1;
    std::uint8_t length = 0;
    bcg729Encoder(static_cast<bcg729EncoderChannelContextStruct*>(encoder), samples, bits, &length);
    // The byte count comes from the encoder through length and is returned unchanged.
    return length;
}

void ql_g729a_destroy_encoder(void* encoder) {
    if (encoder) closeBcg729EncoderChannel(static_cast<bcg729EncoderChannelContextStruct*>(encoder));
}

void* ql_g729a_init_decoder() { return initBcg729DecoderChannel(); }

int ql_g729a_decoder(void* decoder, const std::uint8_t* bits, std::int16_t* samples) {
    if (!decoder || !bits || !samples) return -1;
    // Always passes a full 10-byte frame with the same zero flags, and reports 80 samples written.
    bcg729Decoder(static_cast<bcg729DecoderChannelContextStruct*>(decoder), bits, kFrameBytes, 0, 0, 0, samples);
    return kFrame;
}

void ql_g729a_destroy_decoder(void* decoder) {
    if (decoder) closeBcg729DecoderChannel(static_cast<bcg729DecoderChannelContextStruct*>(decoder));
}

void* ql_echocancel_init() {
    // The canceller's frame equals kFrame, so each cancellation call below handles exactly 80
    // samples.
    SpeexEchoState* st = speex_echo_state_init(kFrame, kEchoTail);
    if (!st) return nullptr;
    int rate = kRate;
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    return st;
}

int ql_echocancel_do(void* canceller, std::int16_t* microphone, const std::int16_t* reference, int count) {
    if (!canceller || !microphone || !reference || !validCount(count)) return -1;
    auto* st = static_cast<SpeexEchoState*>(canceller);
    std::array<std::int16_t, kFrame> out{};
    // Output goes to a separate buffer and is copied back, which makes the call work in place. For
    // example, 240 samples run frames at offsets 0, 80 and 160.
    for (int at = 0; at < count; at += kFrame) {
        speex_echo_cancellation(st, microphone + at, reference + at, out.data());
        std::copy(out.begin(), out.end(), microphone + at);
    }
    return 0;
}

void ql_echocancel_reset(void* canceller) {
    if (canceller) speex_echo_state_reset(static_cast<SpeexEchoState*>(canceller));
}

void ql_echocancel_destroy(void* canceller) {
    if (canceller) speex_echo_state_destroy(static_cast<SpeexEchoState*>(canceller));
}

void* ql_denoise_init() {
    SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, kRate);
    if (!st) return nullptr;
    int on = 1;
    // Only denoising is switched on here, and other preprocess settings keep their speexdsp
    // defaults.
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    return st;
}

int ql_denoise_do(void* suppressor, std::int16_t* samples, int count) {
    if (!suppressor || !samples || !validCount(count)) return -1;
    auto* st = static_cast<SpeexPreprocessState*>(suppressor);
    // Each run processes one 80-sample frame in place.
    for (int at = 0; at < count; at += kFrame) speex_preprocess_run(st, samples + at);
    return 0;
}

void ql_denoise_destroy(void* suppressor) {
    if (suppressor) speex_preprocess_state_destroy(static_cast<SpeexPreprocessState*>(suppressor));
}

}  // namespace qlterminal::media
