// The audio client's packets: a recorded block becomes a type-2 packet to the peer with 8 coded
// frames, a received packet is taken only when its lengths add up exactly, and its 80 bytes play
// as 640 samples that keep the tone sent.
#include "terminal/media/audio_packets.h"

#include <gtest/gtest.h>

#include <cstring>

#include "terminal/media/speech_media.h"
#include "qlterminal/nvx_udp.h"
#include "tests/support/tone.h"

namespace qlterminal::media {
namespace {

// Coder owns one encoder, one decoder and one noise suppressor, created together and destroyed in
// its destructor. Each test therefore starts with codec state of its own, carried across the
// packets it encodes and decodes through the SpeechCoder it fills.
struct Coder {
    Coder() {
        c.encoder = ql_g729a_init_encoder();
        c.decoder = ql_g729a_init_decoder();
        c.suppressor = ql_denoise_init();
    }
    ~Coder() {
        ql_g729a_destroy_encoder(c.encoder);
        ql_g729a_destroy_decoder(c.decoder);
        ql_denoise_destroy(c.suppressor);
    }
    SpeechCoder c;
};

// Copies the samples' raw bytes, two per sample in host byte order, which is the form
// EncodeAudioPacket takes. For example, a block of 640 samples becomes 1280 bytes.
std::vector<std::uint8_t> Bytes(std::span<const std::int16_t> s) {
    std::vector<std::uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// Copies the head out of the packet's first bytes instead of casting a pointer, so no alignment is
// assumed; the packet must be at least sizeof(DataPacket) long.
DataPacket HeadOf(const std::vector<std::uint8_t>& p) {
    DataPacket h;
    std::memcpy(&h, p.data(), sizeof h);
    return h;
}

TEST(AudioPackets, ARecordedBlockTravelsAsEightFramesAndPlaysAs640SamplesOfTheSameTone) {
    Coder coder;
    // One continuous tone, cut into 25 consecutive blocks of 640 samples, so the decoder's state
    // runs on from packet to packet as in a call.
    const auto tone = testsupport::Tone(1000, 640 * 25);
    std::vector<std::int16_t> played;
    for (std::size_t b = 0; b < 25; ++b) {
        const auto packet = EncodeAudioPacket(coder.c, "bob", Bytes({tone.data() + b * 640, 640}));
        // The head, then "bob" with its terminator (4 bytes), then 80 coded bytes: 8 frames of 80
        // samples, each coded to 10 bytes.
        ASSERT_EQ(packet.size(), sizeof(DataPacket) + 4 + 80);
        const DataPacket head = HeadOf(packet);
        EXPECT_EQ(head.dataType, 2);
        EXPECT_EQ(head.namesLength, 4);
        EXPECT_EQ(head.dataLength, 80);
        EXPECT_EQ(std::memcmp(packet.data() + sizeof head, "bob", 4), 0) << "the peer's name with its terminator";
        const auto frames = AudioFrames(packet);
        ASSERT_TRUE(frames);
        const auto samples = DecodeAudioFrames(coder.c, *frames);
        // 1280 bytes at two bytes per sample.
        ASSERT_EQ(samples.size(), 1280u) << "640 samples";
        const auto* s = reinterpret_cast<const std::int16_t*>(samples.data());
        played.insert(played.end(), s, s + 640);
    }
    // After the codec and the suppressor settle, the tone is what plays.
    EXPECT_TRUE(testsupport::ToneDominates({played.data() + 4000, played.size() - 4000}, 1000));
}

TEST(AudioPackets, OnlyWholeFramesAreSentAndOnlyExactPacketsAreTaken) {
    Coder coder;
    // A frame takes 160 input bytes (80 samples), so 159 bytes make no packet. 350 bytes hold two
    // whole frames (320 bytes), which code to 20 bytes, and the 30-byte tail is dropped.
    EXPECT_TRUE(EncodeAudioPacket(coder.c, "bob", std::vector<std::uint8_t>(159)).empty()) << "less than a frame";
    EXPECT_EQ(EncodeAudioPacket(coder.c, "bob", std::vector<std::uint8_t>(350)).size(), sizeof(DataPacket) + 4 + 20)
        << "a tail shorter than a frame is left out";

    // 1280 bytes are eight frames, the same 80-byte packet shape as in the first test.
    const auto good = EncodeAudioPacket(coder.c, "bob", std::vector<std::uint8_t>(1280));
    // Copies good, lets change edit the copy's head or body, then writes the head back, so each
    // case differs from the sent packet in one way only.
    const auto with = [&](auto change) {
        auto p = good;
        DataPacket h = HeadOf(p);
        change(h, p);
        std::memcpy(p.data(), &h, sizeof h);
        return p;
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> packet;
        bool taken;
    } cases[] = {
        {"as sent", good, true},
        {"another type", with([](DataPacket& h, auto&) { h.dataType = 4; }), false},
        {"one byte more than the lengths say", with([](DataPacket&, auto& p) { p.push_back(0); }), false},
        {"one byte less", with([](DataPacket&, auto& p) { p.pop_back(); }), false},
        {"data not whole frames", with([](DataPacket& h, auto& p) { h.dataLength = 75, p.resize(p.size() - 5); }),
         false},
        {"names longer than the packet", with([](DataPacket& h, auto&) { h.namesLength = 0x7fffffff; }), false},
        {"negative names", with([](DataPacket& h, auto&) { h.namesLength = -4; }), false},
        {"no data", with([](DataPacket& h, auto& p) { h.dataLength = 0, p.resize(sizeof h + 4); }), false},
        {"shorter than the head", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), false},
    };
    // Only the unaltered packet is taken, and then its data is exactly the 80 coded bytes. Every
    // case that changes a type, a length or the body's size by even one byte is refused.
    for (const auto& c : cases) {
        const auto frames = AudioFrames(c.packet);
        EXPECT_EQ(frames.has_value(), c.taken) << c.what;
        if (frames) {
            EXPECT_EQ(frames->size(), 80u) << c.what;
        }
    }
}

}  // namespace
}  // namespace qlterminal::media
