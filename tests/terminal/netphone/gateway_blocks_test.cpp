// Gateway command blocks byte for byte, and the length check on received blocks.

#include <gtest/gtest.h>

#include "terminal/netphone/signalling/gateway_blocks.h"

using namespace qlterminal::netphone;
using qlterminal::Bytes;

namespace {

// Each int becomes one element of Bytes, so expected frames can be written as plain byte numbers
// such as 201 or 0xff.
Bytes hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

}  // namespace

TEST(GatewayBlocks, PlaceCallLayout) {
    const Bytes b = EncodePlaceCall({"alice", "pw", std::string(60, '5')});
    // 122 bytes is an 8-byte head plus a 114-byte body: the caller at body offset 0, the password
    // at 32 and the number at 64, which makes 32 + 32 + 50 = 114.
    ASSERT_EQ(b.size(), 122u);
    // The head is the command 201 as a big-endian 32-bit value, then the body length 114 in the
    // same form.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), hex({0, 0, 0, 201, 0, 0, 0, 114}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[8])), "alice");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[40])), "pw");
    // The number is cut to 49 characters and keeps its terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[72])), std::string(49, '5'));
    // Of the 60 digits given, only 49 are kept, so the last byte of the 50-byte number field stays
    // a terminator.
    EXPECT_EQ(b[121], 0);
    // DecodeBlock checks the frame and DecodePlaceCall reads its fields; the dereference relies on
    // DecodeBlock having succeeded.
    auto back = DecodePlaceCall(*DecodeBlock(b.data(), b.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->caller, "alice");
    EXPECT_EQ(back->number, std::string(49, '5'));
}

TEST(GatewayBlocks, HangupOutgoingIsHeadOnly) {
    // Command 202 with a body length of 0: the frame is the 8-byte head alone.
    EXPECT_EQ(EncodeHangupOutgoing(), hex({0, 0, 0, 202, 0, 0, 0, 0}));
}

TEST(GatewayBlocks, ProgressLayout) {
    Progress p;
    p.state = 2;
    p.audioPayloadType = 18;
    p.reason = 7;
    p.remoteAudioPort = 0x1234;
    p.videoPayloadType = -1;
    p.remoteVideoPort = 0;
    p.valueA = 1;
    p.valueB = 0x01020304;
    p.valueC = {9, 8, 7, 6};
    const Bytes b = EncodeProgress(p);
    // The 37-byte body is the state as one byte, then seven big-endian 32-bit fields from
    // audioPayloadType to valueB. So -1 becomes ff ff ff ff and 0x1234 becomes 0, 0, 0x12, 0x34.
    // Then come the four valueC bytes as given and four zero bytes: 1 + 28 + 4 + 4 = 37.
    const Bytes expected = hex({0, 0, 0, 203, 0, 0, 0, 37,  //
                                2, 0, 0, 0, 18, 0, 0, 0, 7, 0, 0, 0x12, 0x34, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0,
                                0, 0, 0, 1, 1, 2, 3, 4, 9, 8, 7, 6, 0, 0, 0, 0});
    EXPECT_EQ(b, expected);
    auto back = DecodeProgress(*DecodeBlock(b.data(), b.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->state, 2);
    EXPECT_EQ(back->audioPayloadType, 18);
    EXPECT_EQ(back->remoteAudioPort, 0x1234);
    // A payload type of -1 comes back as -1, so the decoder reads that field as signed.
    EXPECT_EQ(back->videoPayloadType, -1);
    EXPECT_EQ(back->valueB, 0x01020304);
    EXPECT_EQ(back->valueC, p.valueC);
}

TEST(GatewayBlocks, IncomingCallOffsets) {
    CallBody c{"5551234", "bob", "gw", 1};
    c.audioPayloadType = 0;
    c.reason = 3;
    c.remoteAudioPort = 40000;
    c.videoPayloadType = 96;
    c.remoteVideoPort = 40002;
    c.valueA = 11;
    c.valueB = 12;
    c.valueC = {1, 2, 3, 4};
    const Bytes b = EncodeCallBody(kIncomingCall, c);
    // The body is 134 bytes: three 32-byte name fields at offsets 0, 32 and 64, the flag byte at
    // 96, and from 97 the same field order as in a progress block.
    ASSERT_EQ(b.size(), 142u);
    // d skips the 8-byte head, so the offsets below are body offsets.
    const std::uint8_t* d = &b[8];
    // getBE32 reads at unaligned offsets such as 97 and 101.
    auto be = [&](int at) { return qlterminal::getBE32(d + at); };
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d)), "5551234");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 32)), "bob");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 64)), "gw");
    EXPECT_EQ(d[96], 1);
    EXPECT_EQ(be(97), 0u);
    EXPECT_EQ(be(101), 3u);
    EXPECT_EQ(be(105), 40000u);
    EXPECT_EQ(be(109), 96u);
    EXPECT_EQ(be(113), 40002u);
    EXPECT_EQ(be(117), 11u);
    EXPECT_EQ(be(121), 12u);
    EXPECT_EQ(Bytes(d + 125, d + 129), hex({1, 2, 3, 4}));
    auto back = DecodeCallBody(*DecodeBlock(b.data(), b.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->remoteVideoPort, 40002);
    EXPECT_EQ(back->valueA, 11);
    EXPECT_EQ(back->valueB, 12);
}

TEST(GatewayBlocks, AnswerAndHangupCarryOnlyNamesAndFlag) {
    // Answer and incoming hang-up keep the full 142-byte size, but everything after the flag must
    // be zero even though audioPayloadType is set.
    for (auto [command, flag] : {std::pair{kAnswer, 12}, std::pair{kHangupIncoming, 13}}) {
        CallBody c{"555", "bob", "gw", static_cast<std::uint8_t>(flag)};
        c.audioPayloadType = 18;  // not sent by the engine
        const Bytes b = EncodeCallBody(command, c);
        ASSERT_EQ(b.size(), 142u);
        // The command goes into the first four bytes, big-endian.
        EXPECT_EQ(qlterminal::getBE32(&b[0]), static_cast<std::uint32_t>(command));
        EXPECT_EQ(b[8 + 96], flag);
        EXPECT_TRUE(std::all_of(b.begin() + 8 + 97, b.end(), [](std::uint8_t x) { return x == 0; }));
    }
}

TEST(GatewayBlocks, LengthMustMatchSize) {
    // A default progress block gives a well-formed frame; each case below breaks a copy of it in
    // one way.
    Bytes b = EncodeProgress({});
    EXPECT_TRUE(DecodeBlock(b.data(), b.size()));
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"one byte missing", Bytes(b.begin(), b.end() - 1)},
        {"one byte extra", [&] { Bytes x = b; x.push_back(0); return x; }()},
        {"head cut", Bytes(b.begin(), b.begin() + 7)},
        {"length field huge", [&] { Bytes x = b; x[4] = 0xff; return x; }()},
    };
    // Every case must fail: the length field has to equal the bytes after the head exactly, a
    // frame shorter than the 8-byte head is refused, and x[4] = 0xff sets the top byte of the
    // length far past the buffer.
    for (const auto& c : cases) EXPECT_FALSE(DecodeBlock(c.bytes.data(), c.bytes.size())) << c.what;
    // A valid frame whose body is too short for its command is not read.
    const Bytes shortProgress = hex({0, 0, 0, 203, 0, 0, 0, 1, 3});
    // The length field says 1 and one body byte follows, so the frame itself passes; command 203
    // needs a 37-byte body.
    auto block = DecodeBlock(shortProgress.data(), shortProgress.size());
    ASSERT_TRUE(block);
    EXPECT_FALSE(DecodeProgress(*block));
    // A call body needs even more bytes, so it is refused too.
    EXPECT_FALSE(DecodeCallBody(*block));
}
