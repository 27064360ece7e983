/*
 * Converts between 16-bit linear samples and the gateway's three RTP payload formats. G.711 mu-law
 * and A-law use per-sample bit arithmetic, and G.729 goes through the terminal media library in
 * frames of 10 bytes, each holding 80 samples. Transcoder::decode and encode choose the path by
 * payload type and return an empty result for any other type. The G.729 encoder and decoder state
 * is created on first G.729 use and kept for the transcoder's life, so each frame continues from
 * the ones before it.
 */
#include "audio_codecs.h"

#include "terminal/media/speech_media.h"

namespace quorlan_gateway {

namespace {

// One G.729 frame is 10 ms at 8 kHz, which is 80 samples compressed into 10 bytes.
constexpr std::size_t kG729FrameSamples = 80;
constexpr std::size_t kG729FrameBytes = 10;

}  // namespace

bool KnownAudioPayloadType(int payloadType) {
    return payloadType == kPcmuPayloadType || payloadType == kPcmaPayloadType || payloadType == kG729PayloadType;
}

// Standard G.711 mu-law: the magnitude is clipped and biased, and its highest set bit gives the
// segment. For 0 the biased value is 132, the loop runs the exponent down to 0, the mantissa is
// (132>>3)&15 = 0, and the inverted result is 0xFF.
std::uint8_t LinearToMulaw(std::int16_t sample) {
    constexpr int kBias = 0x84, kClip = 32635;
    int s = sample;
    const int sign = s < 0 ? 0x80 : 0;
    // The magnitude is coded separately from the sign. -32768 negates to 32768 in int, and the
    // clip below then brings it to range.
    if (s < 0) s = -s;
    if (s > kClip) s = kClip;
    s += kBias;
    int exponent = 7;
    // The loop stops at exponent 0, so values below 256 fall in segment 0 and do not loop further.
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (s >> (exponent + 3)) & 0x0f;
    // Mu-law codes are sent bit-inverted. MulawToLinear undoes this before reading the fields.
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::int16_t MulawToLinear(std::uint8_t code) {
    const int u = ~code & 0xff;
    const int exponent = (u >> 4) & 0x07;
    // The decoded magnitude is rebuilt with the same bias of 132 that is removed after the sign is
    // applied. 0xFF decodes as u = 0, magnitude 132, result 0.
    const int magnitude = (((u & 0x0f) << 3) + 0x84) << exponent;
    return static_cast<std::int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

std::uint8_t LinearToAlaw(std::int16_t sample) {
    int s = sample >> 3;  // A-law works on 13 bits
    int sign = 0x80;
    // Positive samples carry the 0x80 sign bit here. Negative ones are one's-complemented, so
    // -4096 maps to 4095 and stays in 12 bits.
    if (s < 0) {
        sign = 0;
        s = -s - 1;
    }
    int code;
    if (s < 32) {
        code = s >> 1;
    } else {
        int segment = 1;
        // The segment counts the bits above bit 5. For s = 100, v starts at 1, so the segment
        // becomes 2 and the code is 0x20|((100>>2)&15) = 0x29.
        for (int v = s >> 6; v > 0 && segment < 7; v >>= 1) ++segment;
        code = (segment << 4) | ((s >> segment) & 0x0f);
        if (s >= 4096) code = 0x7f;  // past the largest segment: clip
    }
    // Alternate bits are inverted with 0x55, so 0 encodes as 0xD5.
    return static_cast<std::uint8_t>((code | sign) ^ 0x55);
}

std::int16_t AlawToLinear(std::uint8_t code) {
    const int a = code ^ 0x55;
    const int segment = (a >> 4) & 0x07;
    int magnitude = (a & 0x0f) << 4;
    // The decoded value is on the 16-bit scale, with a half step added. 0xD5 decodes to 8, and the
    // largest magnitude is (0xF0+0x108)<<6 = 32256.
    magnitude = segment == 0 ? magnitude + 8 : (magnitude + 0x108) << (segment - 1);
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

struct Transcoder::G729 {
    // Both library states are made together when the struct is first allocated and are released
    // only in its destructor.
    void* encoder = qlterminal::media::ql_g729a_init_encoder();
    void* decoder = qlterminal::media::ql_g729a_init_decoder();
    ~G729() {
        qlterminal::media::ql_g729a_destroy_encoder(encoder);
        qlterminal::media::ql_g729a_destroy_decoder(decoder);
    }
};

// These are defaulted here rather than in the header because unique_ptr<G729> needs the complete
// G729 type to be destroyed.
Transcoder::Transcoder() = default;
Transcoder::~Transcoder() = default;

std::vector<std::int16_t> Transcoder::decode(int payloadType, std::span<const std::uint8_t> payload) {
    std::vector<std::int16_t> samples;
    if (payloadType == kPcmuPayloadType) {
        for (std::uint8_t b : payload) samples.push_back(MulawToLinear(b));
    } else if (payloadType == kPcmaPayloadType) {
        for (std::uint8_t b : payload) samples.push_back(AlawToLinear(b));
    } else if (payloadType == kG729PayloadType) {
        // Created on the first G.729 payload. PCMU and PCMA never allocate it.
        if (!g729_) g729_ = std::make_unique<G729>();
        // A 2-byte comfort-noise frame at the end carries no speech.
        const std::size_t frames = payload.size() / kG729FrameBytes;
        // Output is exactly 80 samples per whole 10-byte frame. A 25-byte payload gives 2 frames
        // and 160 samples, and its last 5 bytes are ignored.
        samples.resize(frames * kG729FrameSamples);
        for (std::size_t f = 0; f < frames; ++f)
            qlterminal::media::ql_g729a_decoder(g729_->decoder, payload.data() + f * kG729FrameBytes,
                                                samples.data() + f * kG729FrameSamples);
    }
    return samples;
}

std::vector<std::uint8_t> Transcoder::encode(int payloadType, std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> out;
    if (payloadType == kPcmuPayloadType) {
        for (std::int16_t s : samples) out.push_back(LinearToMulaw(s));
    } else if (payloadType == kPcmaPayloadType) {
        for (std::int16_t s : samples) out.push_back(LinearToAlaw(s));
    } else if (payloadType == kG729PayloadType) {
        if (!g729_) g729_ = std::make_unique<G729>();
        // Any samples beyond a multiple of 80 are not encoded. 170 samples give 2 frames and 20
        // bytes.
        const std::size_t frames = samples.size() / kG729FrameSamples;
        out.resize(frames * kG729FrameBytes);
        for (std::size_t f = 0; f < frames; ++f)
            qlterminal::media::ql_g729a_encoder(g729_->encoder, samples.data() + f * kG729FrameSamples,
                                                out.data() + f * kG729FrameBytes);
    }
    return out;
}

}  // namespace quorlan_gateway
