/*
 * Tests a byte writer and reader that encode integers in either byte order, length-prefixed and
 * fixed-width text fields, and fixed-size records. Both keep an ok flag. A read past the end, or a
 * write past a fixed record, clears it. Once the reader has failed, its reads return zero. Empty
 * blocks must pass through without touching memory.
 */
#include "platform/wire.h"

#include <gtest/gtest.h>

TEST(Wire, LittleAndBigEndianRoundTrip) {
    for (auto order : {wire::Order::Little, wire::Order::Big}) {
        wire::Writer w(order);
        // Writer and Reader chain calls; with no order given, both use little-endian, as the
        // one-byte writer below shows.
        w.u8(0xAB).u16(0x1234).u32(0xDEADBEEF).u64(0x0102030405060708ull).i32(-5);
        wire::Reader r(w.data().data(), w.data().size(), order);
        EXPECT_EQ(r.u8(), 0xAB);
        EXPECT_EQ(r.u16(), 0x1234);
        EXPECT_EQ(r.u32(), 0xDEADBEEFu);
        EXPECT_EQ(r.u64(), 0x0102030405060708ull);
        EXPECT_EQ(r.i32(), -5);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.remaining(), 0u);
    }
    wire::Writer little;
    little.u32(1);
    EXPECT_EQ(little.data(), (std::vector<std::uint8_t>{1, 0, 0, 0}));
    wire::Writer big(wire::Order::Big);
    big.u32(1);
    EXPECT_EQ(big.data(), (std::vector<std::uint8_t>{0, 0, 0, 1}));
}

TEST(Wire, TextFieldsKeepTheirWidth) {
    wire::Writer w;
    // text writes a length byte plus width bytes, and fixedText writes exactly width bytes, so the
    // sizes are 11, 6 and 21. The third field's length byte therefore sits at offset 11 + 6 = 17.
    w.text("hello", 10).fixedText("abc", 6).text(std::string(40, 'x'), 20);
    ASSERT_EQ(w.data().size(), 11u + 6u + 21u);
    EXPECT_EQ(w.data()[0], 5);
    EXPECT_EQ(w.data()[17], 20);  // cut to the field
    wire::Reader r(w.data().data(), w.data().size());
    EXPECT_EQ(r.text(10), "hello");
    EXPECT_EQ(r.fixedText(6), "abc");
    EXPECT_EQ(r.text(20), std::string(20, 'x'));
    EXPECT_TRUE(r.ok());
}

TEST(Wire, LengthByteAboveTheFieldIsMalformed) {
    std::uint8_t field[6] = {9, 'a', 'b', 'c', 'd', 'e'};
    wire::Reader r(field, sizeof field);
    // The length byte 9 exceeds the 5-byte field, so text fails and returns empty, while
    // textClamped reads min(9, 5) = 5 characters and stays ok.
    EXPECT_EQ(r.text(5), "");
    EXPECT_FALSE(r.ok());
    wire::Reader lenient(field, sizeof field);
    EXPECT_EQ(lenient.textClamped(5), "abcde");
    EXPECT_TRUE(lenient.ok());
}

TEST(Wire, ReadsPastTheEndFailAndStayFailed) {
    std::uint8_t bytes[3] = {1, 2, 3};
    wire::Reader r(bytes, sizeof bytes);
    // Little-endian by default, bytes 01 02 read as 0x0201, leaving one byte, which is too few for
    // the u32.
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0);  // nothing is read once failed
    std::uint8_t out[4] = {9, 9, 9, 9};
    // A failed reader zero-fills the destination instead of leaving it as it was.
    r.bytes(out, 4);
    EXPECT_EQ(out[0], 0);
    wire::Reader seeker(bytes, sizeof bytes);
    seeker.seek(4);
    EXPECT_FALSE(seeker.ok());
}

TEST(Wire, FixedRecordRefusesOverflow) {
    // record(8) makes a writer fixed at eight zeroed bytes. The u32 at offset 6 would need bytes 6
    // to 9, so it fails and the size stays 8.
    auto w = wire::Writer::record(8);
    w.u32(7).seek(6);
    w.u32(1);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.data().size(), 8u);
    auto v = wire::Writer::record(8);
    v.seek(4);
    // Written at offset 4 in little-endian order, 0xFEF3 becomes F3 FE 00 00.
    v.u32(0xFEF3);
    EXPECT_TRUE(v.ok());
    EXPECT_EQ(v.data(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0xF3, 0xFE, 0, 0}));
}

// An empty block (a record without its optional photo) writes and reads nothing: an empty vector's
// data() may be null, which memcpy must never be given (the sanitizers stop the program on it).
TEST(Wire, EmptyBlocksWithNullDataAreNothing) {
    std::vector<std::uint8_t> none;
    wire::Writer w;
    w.u8(7).bytes(none.data(), none.size()).bytes(std::span<const std::uint8_t>(none)).u8(9);
    ASSERT_EQ(w.data(), (std::vector<std::uint8_t>{7, 9}));
    wire::Reader r(w.data());
    EXPECT_EQ(r.u8(), 7);
    r.bytes(none.data(), 0);
    EXPECT_EQ(r.u8(), 9);
    EXPECT_TRUE(r.ok());
}
