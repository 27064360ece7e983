// The library's speech exports: the G.729A codec keeps a tone's pitch, the echo canceller takes a
// known echo out of the microphone signal, the noise suppressor quietens steady noise, and every
// call refuses what it cannot work on.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "QLTerminal.h"
#include "tests/support/tone.h"

using namespace testsupport;

namespace {

// Encodes and decodes a signal frame by frame; the decoded samples.
std::vector<std::int16_t> RoundTrip(const std::vector<std::int16_t>& in) {
    void* enc = ql_g729a_init_encoder_vc6();
    void* dec = ql_g729a_init_decoder_vc6();
    EXPECT_NE(enc, nullptr);
    EXPECT_NE(dec, nullptr);
    std::vector<std::int16_t> out(in.size());
    for (std::size_t at = 0; at + QL_G729A_FRAME_SAMPLES <= in.size(); at += QL_G729A_FRAME_SAMPLES) {
        std::uint8_t bits[QL_G729A_FRAME_BYTES];
        EXPECT_EQ(ql_g729a_encoder_vc6(enc, in.data() + at, bits), QL_G729A_FRAME_BYTES);
        EXPECT_EQ(ql_g729a_decoder_vc6(dec, bits, out.data() + at), QL_G729A_FRAME_SAMPLES);
    }
    ql_g729a_destroy_encoder_vc6(enc);
    ql_g729a_destroy_decoder_vc6(dec);
    return out;
}

TEST(SpeechCodec, ToneKeepsItsFrequencyThroughEncodeAndDecode) {
    for (double hz : {1000.0, 500.0}) {
        auto out = RoundTrip(Tone(hz, 8000));
        // The codec needs a few frames to settle; measure the last three quarters.
        std::span<const std::int16_t> settled(out.data() + 2000, out.size() - 2000);
        EXPECT_TRUE(ToneDominates(settled, hz)) << hz << " Hz";
        EXPECT_GT(Energy(settled), 0.1 * Energy(Tone(hz, 6000)));
    }
}

TEST(SpeechCodec, SilenceDecodesQuietly) {
    auto out = RoundTrip(std::vector<std::int16_t>(4000, 0));
    EXPECT_LT(Energy(out), 100.0);
}

TEST(SpeechCodec, NullArgumentsAreRefused) {
    std::int16_t pcm[80] = {};
    std::uint8_t bits[10] = {};
    EXPECT_EQ(ql_g729a_encoder_vc6(nullptr, pcm, bits), -1);
    EXPECT_EQ(ql_g729a_decoder_vc6(nullptr, bits, pcm), -1);
    void* enc = ql_g729a_init_encoder_vc6();
    EXPECT_EQ(ql_g729a_encoder_vc6(enc, nullptr, bits), -1);
    EXPECT_EQ(ql_g729a_encoder_vc6(enc, pcm, nullptr), -1);
    ql_g729a_destroy_encoder_vc6(enc);
    ql_g729a_destroy_encoder_vc6(nullptr);
    ql_g729a_destroy_decoder_vc6(nullptr);
}

TEST(EchoCanceller, LowersASyntheticEcho) {
    // The far end: noise-like speech. The microphone hears it 12 ms later at half strength, plus
    // a little room noise. After the canceller has learned the path, the echo left over is far
    // below what came in.
    constexpr std::size_t kSeconds = 6, kN = 8000 * kSeconds, kDelay = 96;
    auto far = Noise(kN, 3000, 1);
    auto room = Noise(kN, 30, 2);
    std::vector<std::int16_t> mic(kN);
    for (std::size_t i = 0; i < kN; ++i) mic[i] = static_cast<std::int16_t>((i >= kDelay ? far[i - kDelay] / 2 : 0) + room[i]);
    const std::vector<std::int16_t> before = mic;

    void* aec = ql_echocancel_init_vc6();
    ASSERT_NE(aec, nullptr);
    for (std::size_t at = 0; at < kN; at += 320) ASSERT_EQ(ql_echocancel_do_vc6(aec, mic.data() + at, far.data() + at, 320), 0);
    ql_echocancel_destroy_vc6(aec);

    const std::size_t lastSecond = kN - 8000;
    const double in = Energy({before.data() + lastSecond, 8000});
    const double out = Energy({mic.data() + lastSecond, 8000});
    EXPECT_LT(out, in / 10) << "echo energy in " << in << ", out " << out;
}

TEST(EchoCanceller, ResetAndBadCounts) {
    void* aec = ql_echocancel_init_vc6();
    std::vector<std::int16_t> mic(320), ref(320);
    for (int bad : {0, -80, 100, 319}) EXPECT_EQ(ql_echocancel_do_vc6(aec, mic.data(), ref.data(), bad), -1) << bad;
    EXPECT_EQ(ql_echocancel_do_vc6(nullptr, mic.data(), ref.data(), 320), -1);
    EXPECT_EQ(ql_echocancel_do_vc6(aec, mic.data(), nullptr, 320), -1);
    mic.resize(640), ref.resize(640);
    EXPECT_EQ(ql_echocancel_do_vc6(aec, mic.data(), ref.data(), 640), 0);
    ql_echocancel_reset_vc6(aec);
    ql_echocancel_reset_vc6(nullptr);
    ql_echocancel_destroy_vc6(aec);
    ql_echocancel_destroy_vc6(nullptr);
}

TEST(NoiseSuppressor, QuietensSteadyNoiseAndKeepsATone) {
    void* ns = ql_denoise_init();
    ASSERT_NE(ns, nullptr);
    auto noise = Noise(8000 * 4, 800, 3);
    for (std::size_t at = 0; at < noise.size(); at += 320) ASSERT_EQ(ql_denoise_do(ns, noise.data() + at, 320), 0);
    const std::size_t last = noise.size() - 8000;
    EXPECT_LT(Energy({noise.data() + last, 8000}), Energy(Noise(8000, 800, 3)) / 4);

    auto tone = Tone(1000, 8000, 8000);
    for (std::size_t at = 0; at < tone.size(); at += 320) ASSERT_EQ(ql_denoise_do(ns, tone.data() + at, 320), 0);
    EXPECT_TRUE(ToneDominates({tone.data() + 4000, 4000}, 1000));
    for (int bad : {0, 79, 330}) EXPECT_EQ(ql_denoise_do(ns, tone.data(), bad), -1) << bad;
    EXPECT_EQ(ql_denoise_do(nullptr, tone.data(), 320), -1);
    ql_denoise_destroy(ns);
    ql_denoise_destroy(nullptr);
}

}  // namespace
