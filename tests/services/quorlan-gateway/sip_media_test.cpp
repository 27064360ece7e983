// What the gateway's SIP side reads and writes without a network: SDP offers and answers, the
// speech codecs it transcodes between, and the call record it reports.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_codecs.h"
#include "call_record.h"
#include "sdp_media.h"
#include "tests/support/tone.h"

namespace {

using namespace quorlan_gateway;

std::string sdp(const std::string& media, const std::string& connection = "c=IN IP4 192.0.2.7\r\n") {
    return "v=0\r\no=- 1 1 IN IP4 192.0.2.7\r\ns=-\r\n" + connection + "t=0 0\r\n" + media;
}

// Each case feeds one SDP text and a preference to ReadSdp: a preference of -1 takes the far
// side's order, and a preferred type that is not offered falls back to the far side's first, as in
// "18 8" with 0 preferred giving 18.
TEST(SdpAudio, TheCodecTheGatewayTakesFromAnOffer) {
    struct Case {
        const char* name;
        std::string text;
        int preferred;
        int payloadType;  // -1: nothing usable
        // -1 means the offer maps no telephone-event type.
        int eventType;
    } cases[] = {
        {"far side's first choice", sdp("m=audio 4000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n"), -1, 8,
         101},
        {"the preferred one when offered at all", sdp("m=audio 4000 RTP/AVP 8 0 18\r\n"), 18, 18, -1},
        {"else the far side's first", sdp("m=audio 4000 RTP/AVP 18 8\r\n"), 0, 18, -1},
        {"unknown codecs skipped", sdp("m=audio 4000 RTP/AVP 9 96 0\r\na=rtpmap:96 opus/48000/2\r\n"), -1, 0, -1},
        {"dynamic event type", sdp("m=audio 4000 RTP/AVP 0 96\r\na=rtpmap:96 telephone-event/8000\r\n"), -1, 0, 96},
        {"a known name under another number is not taken", sdp("m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 PCMU/8000\r\n"),
         -1, -1, -1},
        {"a static number under another name is not taken", sdp("m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 G722/8000\r\n"),
         -1, -1, -1},
        {"no codec in common", sdp("m=audio 4000 RTP/AVP 9\r\n"), -1, -1, -1},
        {"port 0 is a refused stream", sdp("m=audio 0 RTP/AVP 0\r\n"), -1, -1, -1},
        {"no address", sdp("m=audio 4000 RTP/AVP 0\r\n", ""), -1, -1, -1},
        {"IPv6 only", sdp("m=audio 4000 RTP/AVP 0\r\n", "c=IN IP6 2001:db8::1\r\n"), -1, -1, -1},
        {"media-level address wins", sdp("m=audio 4000 RTP/AVP 0\r\nc=IN IP4 198.51.100.1\r\n"), -1, 0, -1},
        {"video first, then audio", sdp("m=video 5000 RTP/AVP 31\r\nm=audio 4000 RTP/AVP 0\r\n"), -1, 0, -1},
        {"not SDP", "hello\r\nworld", -1, -1, -1},
        {"empty", "", -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that expects nothing usable only checks that the result is empty, because no
        // other field has a meaning then.
        const auto audio = ReadSdp(c.text, c.preferred);
        if (c.payloadType < 0) {
            EXPECT_FALSE(audio.has_value());
            continue;
        }
        ASSERT_TRUE(audio.has_value());
        EXPECT_EQ(audio->payloadType, c.payloadType);
        EXPECT_EQ(audio->eventPayloadType, c.eventType);
        // Every usable case offers port 4000, so the port is checked on all of them.
        EXPECT_EQ(audio->port, 4000);
    }
    EXPECT_EQ(ReadSdp(sdp("m=audio 4000 RTP/AVP 0\r\nc=IN IP4 198.51.100.1\r\n"))->address, "198.51.100.1");
}

TEST(SdpAudio, OfferAndAnswerReadBack) {
    // For each preferred codec, the offer must list it first so that ReadSdp with no preference
    // picks it, and must also carry the other two so that any preference finds its own.
    for (int preferred : {kPcmuPayloadType, kPcmaPayloadType, kG729PayloadType}) {
        SCOPED_TRACE(preferred);
        const std::string offer = MakeSdpOffer("127.0.0.1", 7002, preferred, 42);
        const auto read = ReadSdp(offer);
        ASSERT_TRUE(read.has_value()) << offer;
        EXPECT_EQ(read->payloadType, preferred) << "the net phone's own codec comes first: no transcoding";
        EXPECT_EQ(read->eventPayloadType, 101);
        EXPECT_EQ(read->address, "127.0.0.1");
        EXPECT_EQ(read->port, 7002);
        for (int other : {kPcmuPayloadType, kPcmaPayloadType, kG729PayloadType})
            EXPECT_EQ(ReadSdp(offer, other)->payloadType, other) << "every codec is offered";
    }
    SdpAudio chosen{"10.0.0.1", 9000, kPcmaPayloadType, 96};
    const auto answer = ReadSdp(MakeSdpAnswer("127.0.0.1", 7004, chosen, 7));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->payloadType, kPcmaPayloadType);
    EXPECT_EQ(answer->eventPayloadType, 96) << "the answer keeps the offer's event number";
    EXPECT_EQ(answer->port, 7004);
    // With the event type set to -1, the answer must carry no telephone-event mapping at all.
    chosen.eventPayloadType = -1;
    EXPECT_EQ(ReadSdp(MakeSdpAnswer("127.0.0.1", 7004, chosen, 7))->eventPayloadType, -1)
        << "no events answered when none were offered";
}

TEST(SpeechCodecs, G711KnownCodesAndRoundTrips) {
    // Mu-law encodes 0 as 0xff and decodes it back to 0, but A-law's 0xd5 decodes to 8, the
    // smallest level it has.
    EXPECT_EQ(LinearToMulaw(0), 0xff);
    EXPECT_EQ(LinearToAlaw(0), 0xd5);
    EXPECT_EQ(MulawToLinear(0xff), 0);
    EXPECT_EQ(AlawToLinear(0xd5), 8);
    // The positive and negative full-scale codes 0xaa and 0x2a differ only in the sign bit 0x80.
    EXPECT_EQ(LinearToAlaw(32767), 0xaa);
    EXPECT_EQ(LinearToAlaw(-32768), 0x2a);
    // Every code decodes to a value that encodes back to it.
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(LinearToAlaw(AlawToLinear(static_cast<std::uint8_t>(code))), code) << code;
        const std::uint8_t mu = static_cast<std::uint8_t>(code);
        // Both 0x7f and 0xff decode to 0, and encoding 0 gives 0xff, so 0x7f is the one code that
        // cannot round-trip.
        if (mu != 0x7f) {  // 0x7f is the second zero
            EXPECT_EQ(LinearToMulaw(MulawToLinear(mu)), mu) << code;
        }
    }
    // The error stays within the step of the segment: a few percent of the sample.
    for (int s = -32000; s <= 32000; s += 37) {
        const auto sample = static_cast<std::int16_t>(s);
        // The tolerance grows with magnitude: s = 0 allows 16, and s = 32000 allows 16 + 2000 =
        // 2016.
        EXPECT_NEAR(AlawToLinear(LinearToAlaw(sample)), s, 16 + std::abs(s) / 16) << s;
        EXPECT_NEAR(MulawToLinear(LinearToMulaw(sample)), s, 16 + std::abs(s) / 16) << s;
    }
}

TEST(SpeechCodecs, TranscodingKeepsTheTone) {
    const std::vector<int> types = {kPcmuPayloadType, kPcmaPayloadType, kG729PayloadType};
    for (int from : types)
        for (int to : types) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            // Each leg has its own Transcoder, as a sending phone, the gateway and a receiving
            // phone would, so no leg's codec state mixes with another's.
            Transcoder sender, bridge, receiver;
            std::vector<std::int16_t> heard;
            const auto tone = testsupport::Tone(1000, 8000);
            // Packets are 160 samples, 20 ms at 8 kHz; the 8000-sample tone gives 50 packets, and
            // a partial packet at the end is never sent.
            for (std::size_t at = 0; at + 160 <= tone.size(); at += 160) {
                const std::span<const std::int16_t> packet(tone.data() + at, 160);
                const auto sent = sender.encode(from, packet);
                // The bridge decodes the `from` codec and re-encodes as `to`, including same-codec
                // pairs such as 0 -> 0.
                const auto passed = bridge.encode(to, bridge.decode(from, sent));
                const auto samples = receiver.decode(to, passed);
                ASSERT_EQ(samples.size(), 160u);
                heard.insert(heard.end(), samples.begin(), samples.end());
            }
            // The first 800 samples (100 ms) are skipped, so the codecs' start-up does not count
            // against the tone.
            EXPECT_TRUE(testsupport::ToneDominates(std::span(heard).subspan(800), 1000));
        }
    Transcoder t;
    EXPECT_TRUE(t.decode(9, std::vector<std::uint8_t>(160)).empty()) << "an unknown payload type decodes to nothing";
    // At 10 bytes and 80 samples per G.729 frame, 22 bytes give 2 frames, 160 samples, plus the 2
    // spare bytes.
    EXPECT_EQ(t.decode(kG729PayloadType, std::vector<std::uint8_t>(22)).size(), 160u)
        << "two G.729 frames; the 2-byte comfort-noise tail is skipped";
}

TEST(CallRecordLayout, FieldsAtTheirOffsets) {
    CallRecord r;
    r.terminal = "alice";
    r.number = "5550100";
    r.start = 1'700'000'000;
    r.seconds = 42;
    // At 200 characters the Call-ID is longer than its field, so the record must keep
    // kSipCallIdSize - 1 of them followed by a terminator.
    r.sipCallId = std::string(200, 'c');
    r.direction = CallRecord::kIncoming;
    r.status = 200;
    r.endedBy = CallRecord::kBySipSide;
    const auto bytes = r.encode();
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[CallRecord::kTerminal]), "alice");
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[CallRecord::kNumber]), "5550100");
    // memcpy reads an int32 at any offset without needing alignment, in host byte order.
    auto at = [&](std::size_t offset) {
        std::int32_t v;
        std::memcpy(&v, &bytes[offset], sizeof v);
        return v;
    };
    EXPECT_EQ(at(CallRecord::kStart), 1'700'000'000);
    EXPECT_EQ(at(CallRecord::kSeconds), 42);
    // kIncoming and kBySipSide are both written as 2.
    EXPECT_EQ(at(CallRecord::kDirection), 2);
    EXPECT_EQ(at(CallRecord::kStatus), 200);
    EXPECT_EQ(at(CallRecord::kEndedBy), 2);
    const std::string callId(reinterpret_cast<const char*>(&bytes[CallRecord::kSipCallId]));
    EXPECT_EQ(callId, std::string(CallRecord::kSipCallIdSize - 1, 'c')) << "a long Call-ID is cut and terminated";
}

}  // namespace
