// Video records byte for byte, frame splitting, and the reassembly that hands on only whole frames.
#include "client/media/video_records.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orvane {
namespace {

// Runs the record's own encode into a fresh wire::Writer and returns the bytes it produced, so the
// tests below can check exact offsets.
template <class R>
std::vector<std::uint8_t> Encode(const R& r) {
    wire::Writer w;
    r.encode(w);
    return w.take();
}

// Reads four bytes little-endian, lowest byte first: 0xE9 0x03 0x00 0x00 gives 1001. The top byte
// is cast so that the shift by 24 stays unsigned.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string TextAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + at + 1, b.begin() + at + 1 + b[at]);
}

TEST(VideoRecords, InviteAndAnswerPutEveryEndpointAtItsOffset) {
    VideoInvite invite;
    invite.invitedId = 7;
    invite.inviterId = 9;
    invite.participants.count = 1;
    invite.participants.ids[0] = 7;
    // The offsets checked below show each endpoint taking 20 bytes, a 16-byte text field and then
    // a 4-byte port. So the four start at 76, 96, 116 and 136.
    invite.inviter = {{"10.0.0.1", 1001}, {"1.2.3.4", 2001}, {"10.0.0.1", 1002}, {"1.2.3.4", 2002}};
    auto bytes = Encode(invite);
    // The size is fixed whatever the text lengths, so short host texts leave padding in their
    // fields.
    ASSERT_EQ(bytes.size(), VideoInvite::kSize);
    // Offsets of the data are those of the command less its code byte.
    EXPECT_EQ(U32At(bytes, 0), 7u);
    EXPECT_EQ(U32At(bytes, 4), 9u);
    EXPECT_EQ(TextAt(bytes, 76), "10.0.0.1");
    EXPECT_EQ(U32At(bytes, 92), 1001u);
    EXPECT_EQ(TextAt(bytes, 96), "1.2.3.4");
    EXPECT_EQ(U32At(bytes, 112), 2001u);
    EXPECT_EQ(TextAt(bytes, 116), "10.0.0.1");
    EXPECT_EQ(U32At(bytes, 132), 1002u);
    // 152 is 136 + 16, the port of the fourth endpoint. Its host text is not checked.
    EXPECT_EQ(U32At(bytes, 152), 2002u);
    auto back = DecodeData<VideoInvite>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inviter, invite.inviter);
    // A buffer one byte short of kSize must fail to decode rather than give a partial record.
    EXPECT_FALSE(DecodeData<VideoInvite>(std::span(bytes).first(bytes.size() - 1)));

    VideoAnswer answer{9, 7, true, invite.inviter};
    bytes = Encode(answer);
    ASSERT_EQ(bytes.size(), VideoAnswer::kSize);
    // The accept flag is a single byte after the two ids, so the answer's endpoints start at 9.
    // That puts the first port at 9 + 16 = 25 and the third text at 9 + 40 = 49.
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(U32At(bytes, 25), 1001u);
    EXPECT_EQ(TextAt(bytes, 49), "10.0.0.1");
    // 85 is 9 + 3 × 20 + 16, the port of the fourth endpoint.
    EXPECT_EQ(U32At(bytes, 85), 2002u);
    EXPECT_EQ(DecodeData<VideoAnswer>(bytes)->answerer, invite.inviter);

    // A refusal is the ids and a zero flag, then zeros.
    bytes = Encode(VideoAnswer{9, 7, false, invite.inviter});
    ASSERT_EQ(bytes.size(), VideoAnswer::kSize);
    // Every byte from the flag at 8 to the end is zero, so a refusal sends no endpoints even
    // though the record was built with them.
    EXPECT_TRUE(std::all_of(bytes.begin() + 8, bytes.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(Encode(VideoNotice{9, 7}).size(), VideoNotice::kSize);
}

TEST(VideoRecords, FormatAndDescriptionTravelWholeInTheirMessages) {
    VideoFormat format = VideoFormat::Rgb24(160, 120);
    format.compression = FourCC("DIV4");
    format.extra = {1, 2, 3, 4};
    auto bytes = Encode(VideoFormatMessage{7, format});
    ASSERT_EQ(bytes.size(), VideoFormatMessage::kSize);
    // The header starts after the 4-byte id and gives its own length, 40. Width, height, planes,
    // bit count and compression follow it.
    EXPECT_EQ(U32At(bytes, 4), 40u);
    EXPECT_EQ(U32At(bytes, 8), 160u);
    EXPECT_EQ(U32At(bytes, 12), 120u);
    EXPECT_EQ(bytes[16], 1);   // planes
    EXPECT_EQ(bytes[18], 24);  // bits per pixel
    EXPECT_EQ(FourCCText(U32At(bytes, 20)), "DIV4");
    // The extra bytes start at 44, which is 4 + 40, right after the header. From 48 on everything
    // is zero padding up to kSize.
    EXPECT_EQ(bytes[44], 1);  // the four bytes after the header, kept
    EXPECT_TRUE(std::all_of(bytes.begin() + 48, bytes.end(), [](auto b) { return b == 0; }));
    // The round trip compares the whole format, extra bytes included.
    EXPECT_EQ(DecodeData<VideoFormatMessage>(bytes)->format, format);

    CompressorDescription description;
    // Only the handle is set. The asserts below fix the default values the description encodes at
    // offsets 4 to 52.
    description.handle = 0x1234;
    bytes = Encode(VideoCodecMessage{7, description});
    ASSERT_EQ(bytes.size(), VideoCodecMessage::kSize);
    EXPECT_EQ(U32At(bytes, 4), 64u);
    EXPECT_EQ(U32At(bytes, 8), 1u);
    EXPECT_EQ(FourCCText(U32At(bytes, 16)), "vidc");
    EXPECT_EQ(FourCCText(U32At(bytes, 20)), "div4");
    EXPECT_EQ(U32At(bytes, 44), 15u);
    EXPECT_EQ(U32At(bytes, 48), 780u);
    EXPECT_EQ(U32At(bytes, 52), 10000u);
    EXPECT_EQ(DecodeData<VideoCodecMessage>(bytes)->description, description);
    // A record cut to 100 bytes is rejected.
    EXPECT_FALSE(DecodeData<VideoCodecMessage>(std::span(bytes).first(100)));
}

// Each byte holds its index mod 256, so a fragment's contents show where in the frame it came
// from.
std::vector<std::uint8_t> Counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{0});
    return v;
}

// 8179 is 7 × 1024 + 1011, giving eight fragments. One byte more gives no fragments at all, and so
// does an empty frame. Fragment numbers count from 1, and every fragment carries the count and the
// whole frame size.
TEST(VideoFrames, SplitIntoFragmentsOfAtMost1024) {
    struct Case {
        std::size_t size;
        std::vector<std::uint32_t> lengths;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {1024, {1024}},
        {1025, {1024, 1}},
        {8179, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1011}},
        {8180, {}},  // larger than the receiver's buffer
    };
    for (const auto& c : cases) {
        auto frame = Counting(c.size);
        auto fragments = SplitVideoFrame(7, 9, true, 3, frame);
        ASSERT_EQ(fragments.size(), c.lengths.size()) << c.size;
        for (std::size_t i = 0; i < fragments.size(); ++i) {
            EXPECT_EQ(fragments[i].length, c.lengths[i]);
            EXPECT_EQ(fragments[i].fragmentNumber, i + 1);
            EXPECT_EQ(fragments[i].fragmentCount, c.lengths.size());
            EXPECT_EQ(fragments[i].frameSize, c.size);
        }
    }
    // The head as sent: 29 bytes, then the data.
    auto bytes = Encode(SplitVideoFrame(7, 9, true, 3, Counting(1025))[1]);
    ASSERT_EQ(bytes.size(), VideoData::kHeadSize + 1);
    EXPECT_EQ(U32At(bytes, 0), 7u);
    EXPECT_EQ(U32At(bytes, 4), 9u);
    // The head holds fragment number 2 of count 2. Then come the key flag at 16, frame number 3 at
    // 17, frame size at 21 and this fragment's length at 25.
    EXPECT_EQ(U32At(bytes, 8), 2u);
    EXPECT_EQ(U32At(bytes, 12), 2u);
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(U32At(bytes, 17), 3u);
    EXPECT_EQ(U32At(bytes, 21), 1025u);
    EXPECT_EQ(U32At(bytes, 25), 1u);
    // Frame byte 1024 is 1024 % 256 = 0 under Counting.
    EXPECT_EQ(bytes[29], 1024 % 256);
}

// A cut record still decodes and keeps its length field of 300, but its data is empty. So length
// alone does not show that the bytes arrived.
TEST(VideoFrames, ADataRecordKeepsItsBytesOnlyWhenItHoldsThemAll) {
    auto bytes = Encode(SplitVideoFrame(7, 9, false, 0, Counting(300))[0]);
    auto whole = DecodeData<VideoData>(bytes);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->data, Counting(300));
    auto cut = DecodeData<VideoData>(std::span(bytes).first(bytes.size() - 1));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->length, 300u);
    EXPECT_TRUE(cut->data.empty());
}

// Feeds fragments (by index into the split frame, or altered) and returns the frames handed on.
TEST(VideoReassembly, HandsOnOnlyWholeFramesInOrder) {
    // 2500 bytes is 1024 + 1024 + 452.
    const auto frameA = Counting(2500);  // three fragments
    const auto a = SplitVideoFrame(7, 9, true, 4, frameA);
    // A one-fragment, non-key frame numbered 5, complete on its own.
    const auto b = SplitVideoFrame(7, 9, false, 5, Counting(900));
    // Copies fragment i of frame A and applies the change to the copy.
    auto altered = [&](std::size_t i, auto change) {
        VideoData f = a[i];
        change(f);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<VideoData> fragments;
        std::vector<std::uint32_t> handedOn;  // frame numbers
    };
    // Frame A (number 4) is handed on only if its fragments come in order with none missing or
    // repeated. Another frame between them abandons A, while B still passes. A broken frame does
    // not block a later clean one.
    const Case cases[] = {
        {"in order", {a[0], a[1], a[2]}, {4}},
        {"middle lost", {a[0], a[2], b[0]}, {5}},
        {"first lost", {a[1], a[2], b[0]}, {5}},
        {"reordered", {a[0], a[2], a[1]}, {}},
        {"repeated", {a[0], a[1], a[1], a[2]}, {}},
        {"other frame inside", {a[0], b[0], a[1], a[2]}, {5}},
        {"short middle",
         {a[0],
          altered(1,
                  [](VideoData& f) {
                      // The three lengths now sum to 1024 + 1000 + 452 = 2476, not the 2500 the
                      // frame size says.
                      f.data.resize(1000);
                      f.length = 1000;
                  }),
          a[2]},
         {}},
        {"length not held",
         {a[0],
          altered(1,
                  [](VideoData& f) {
                      // The length claims 1024 bytes but none are held, like the cut record in the
                      // test above.
                      f.length = 1024;
                      f.data.clear();
                  }),
          a[2]},
         {}},
        {"size changes", {a[0], altered(1, [](VideoData& f) { f.frameSize = 3000; }), a[2]}, {}},
        {"count changes", {a[0], a[1], altered(2, [](VideoData& f) { f.fragmentCount = 4; })}, {}},
        {"last overruns",
         {a[0], a[1],
          altered(2,
                  [](VideoData& f) {
                      // 1024 + 1024 + 600 = 2648 overruns the 2500-byte frame.
                      f.data.resize(600);
                      f.length = 600;
                  })},
         {}},
        {"count does not match size", {altered(0, [](VideoData& f) { f.fragmentCount = 2; }), a[1], a[2]}, {}},
        {"larger than the buffer",
         {altered(0,
                  [](VideoData& f) {
                      // 8180 is one byte more than the largest frame the splitter accepts.
                      f.frameSize = 8180;
                      f.fragmentCount = 8;
                  })},
         {}},
        {"empty frame",
         {altered(0,
                  [](VideoData& f) {
                      f.frameSize = 0;
                      f.fragmentCount = 0;
                  })},
         {}},
        {"after a broken one", {a[0], a[2], a[0], a[1], a[2]}, {4}},
    };
    // A fresh reassembly for each case, so no case sees another's leftovers.
    for (const auto& c : cases) {
        VideoReassembly reassembly;
        std::vector<std::uint32_t> got;
        for (const auto& f : c.fragments)
            if (auto frame = reassembly.add(f)) {
                got.push_back(frame->frameNumber);
                // Only frame A's bytes are checked. It was split with the key flag set.
                if (frame->frameNumber == 4) {
                    EXPECT_EQ(frame->bytes, frameA) << c.name;
                    EXPECT_TRUE(frame->key) << c.name;
                }
            }
        EXPECT_EQ(got, c.handedOn) << c.name;
    }
}

}  // namespace
}  // namespace orvane
