// The gateway's reading of RTP packets and telephone events from the network.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rtp_packet.h"

namespace {

using namespace quorlan_gateway;
using Bytes = std::vector<std::uint8_t>;

// An RTP packet: version 2, `first` the first byte's low bits (P, X, CC), then the payload.
Bytes packet(std::uint8_t first, int pt, std::uint32_t ts, const Bytes& tail, std::uint32_t ssrc = 0x01020304) {
    // Builds the fixed 12-byte header, then appends the tail. Byte 2 is 0 and byte 3 is 7, so
    // every packet has sequence number 7. The timestamp and SSRC are big-endian at offsets 4 and
    // 8; for example, ts 160 gives 00 00 00 A0.
    Bytes p(12 + tail.size());
    p[0] = static_cast<std::uint8_t>(0x80 | first);
    p[1] = static_cast<std::uint8_t>(pt);
    p[3] = 7;
    for (int i = 0; i < 4; ++i) {
        p[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
        p[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
    }
    std::copy(tail.begin(), tail.end(), p.begin() + 12);
    return p;
}

// A 4-byte telephone-event payload: the event code, the end bit 0x80 with volume 10 in the low
// bits, and a big-endian duration. For example, event(11, true, 800) gives 0B 8A 03 20.
Bytes event(int e, bool end, std::uint16_t duration) {
    return {static_cast<std::uint8_t>(e), static_cast<std::uint8_t>((end ? 0x80 : 0) | 10),
            static_cast<std::uint8_t>(duration >> 8), static_cast<std::uint8_t>(duration)};
}

TEST(RtpPacket, HeaderFieldsAndPayloadBounds) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
        std::size_t payload;
    } cases[] = {
        {"plain", packet(0, 0, 160, Bytes(160, 0xff)), true, 160},
        {"empty payload", packet(0, 0, 0, {}), true, 0},
        {"too short", Bytes(11, 0x80), false, 0},
        {"version 1", [] { auto p = packet(0, 0, 0, Bytes(4)); p[0] = 0x40; return p; }(), false, 0},
        {"two CSRCs", packet(2, 0, 0, Bytes(8 + 5, 1)), true, 5},
        {"CSRC list past the end", packet(15, 0, 0, Bytes(8, 1)), false, 0},
        {"extension", packet(0x10, 0, 0, Bytes{0xbe, 0xde, 0, 1, 1, 2, 3, 4, 9, 9}), true, 2},
        {"extension past the end", packet(0x10, 0, 0, Bytes{0xbe, 0xde, 0, 9, 1, 2}), false, 0},
        {"extension head cut", packet(0x10, 0, 0, Bytes{0xbe, 0xde}), false, 0},
        {"padding", packet(0x20, 0, 0, Bytes{1, 2, 3, 0, 2}), true, 3},
        {"padding of zero", packet(0x20, 0, 0, Bytes{1, 2, 0}), false, 0},
        {"padding past the payload", packet(0x20, 0, 0, Bytes{1, 9}), false, 0},
    };
    // Worked sizes: two CSRCs take 8 bytes, leaving 5 for the payload. A count of 15 needs 60
    // bytes but only 8 are there. An extension head of length 1 takes 4 + 4 bytes, leaving 9, 9. A
    // padding byte of 2 counts itself, so 5 bytes become 3. A padding count of 0, or 9 against 2
    // bytes, is rejected.
    for (const auto& c : cases) {
        auto v = ParseRtp(c.bytes);
        ASSERT_EQ(v.has_value(), c.valid) << c.name;
        if (v) {
            EXPECT_EQ(v->payload.size(), c.payload) << c.name;
        }
    }
    // 0x80 | 101 puts the marker bit and payload type 101 in one byte; the parser must split them.
    auto v = ParseRtp(packet(0, 0x80 | 101, 0x11223344, event(5, false, 160), 0xa1b2c3d4));
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->marker);
    EXPECT_EQ(v->payloadType, 101);
    EXPECT_EQ(v->sequence, 7);
    EXPECT_EQ(v->timestamp, 0x11223344u);
    EXPECT_EQ(v->ssrc, 0xa1b2c3d4u);
}

TEST(RtpPacket, TelephoneEventsAndKeys) {
    auto e = ParseTelephoneEvent(event(11, true, 800));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->event, 11);
    EXPECT_TRUE(e->end);
    EXPECT_EQ(e->volume, 10);
    EXPECT_EQ(e->duration, 800);
    // Three bytes are one short of an event.
    EXPECT_FALSE(ParseTelephoneEvent(Bytes{1, 2, 3}));
    const std::string keys = "0123456789*#ABCD";
    // Events 0 to 15 map in order onto this key string; any other value gives 0.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(EventKey(i), keys[static_cast<std::size_t>(i)]);
    EXPECT_EQ(EventKey(16), 0) << "events past D (flash, tones) are not keys";
    EXPECT_EQ(EventKey(-1), 0);
}

// The expected "11#" traces like this. The six packets at timestamp 1000 yield one 1, and the
// voice packet yields nothing. The lone end packet at 2600 is a new event and yields another 1.
// The # at the same timestamp but from SSRC 0x99 is distinct from it. The 2-byte payload yields no
// key.
TEST(RtpPacket, KeyTrackerReportsEachEventOnceWhateverItsPackets) {
    KeyTracker tracker;
    std::string keys;
    auto feed = [&](const Bytes& p) {
        if (auto v = ParseRtp(p))
            if (char k = tracker.take(*v)) keys += k;
    };
    // Key 1: start, two updates, three end packets; then a voice packet; key 1 again (a new
    // event: new timestamp); "#" from another source at the same timestamp.
    feed(packet(0, 0x80 | 101, 1000, event(1, false, 160)));
    feed(packet(0, 101, 1000, event(1, false, 320)));
    feed(packet(0, 101, 1000, event(1, false, 480)));
    for (int i = 0; i < 3; ++i) feed(packet(0, 101, 1000, event(1, true, 800)));
    feed(packet(0, 0, 1800, Bytes(160, 0xff)));
    feed(packet(0, 101, 2600, event(1, true, 800)));
    feed(packet(0, 101, 2600, event(11, false, 160), 0x99));
    feed(packet(0, 101, 3400, Bytes{1, 2}));  // too short for an event
    EXPECT_EQ(keys, "11#");
}

}  // namespace
