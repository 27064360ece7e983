/*
 * Tests text enciphering in eight-byte blocks: the padding, how keys of any length become eight
 * bytes, and that a trailing partial block and trailing zero bytes are dropped on deciphering. It
 * also covers the hex form used for saved passwords and the MD5 helpers.
 */
#include "protocol/cipher.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {
constexpr std::string_view kKey = "Lumafon#2026-LN";
}

TEST(Cipher, BlockCountFollowsTheCarriageReturnPadding) {
    struct Case {
        std::string plain;
        std::size_t bytes;
    } cases[] = {{"", 8}, {"abc", 8}, {"1234567", 8}, {"12345678", 16}, {std::string(15, 'x'), 16}, {std::string(16, 'x'), 24}};
    for (auto& c : cases) {
        auto cipher = EncipherText(kKey, c.plain);
        EXPECT_EQ(cipher.size(), c.bytes) << c.plain;
        EXPECT_EQ(DecipherText(kKey, cipher), c.plain);
    }
}

TEST(Cipher, KnownDesVector) {
    // FIPS 81 example: key 0123456789ABCDEF, "Now is t" -> 3FA40E8A984D4815.
    std::string key("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
    auto cipher = EncipherText(key, "Now is t");
    EXPECT_EQ(ToHex(cipher.substr(0, 8)), "3FA40E8A984D4815");
}

TEST(Cipher, ShortKeysArePaddedAndLongKeysCut) {
    // Keys shorter than eight bytes are padded with zero bytes, and bytes past the eighth are
    // ignored.
    EXPECT_EQ(EncipherText("ab", "hello"), EncipherText(std::string("ab\0\0\0\0\0\0", 8), "hello"));
    EXPECT_EQ(EncipherText("12345678", "hello"), EncipherText("12345678-anything-else", "hello"));
}

TEST(Cipher, TrailingZeroBytesAreLost) {
    std::string plain("ab\0\0", 4);
    // Deciphering strips trailing zero bytes along with the padding, so "ab" plus two zero bytes
    // comes back as "ab".
    EXPECT_EQ(DecipherText(kKey, EncipherText(kKey, plain)), "ab");
}

TEST(Cipher, DecipherUsesWholeBlocksOnly) {
    auto cipher = EncipherText(kKey, "abc");
    // The four extra bytes make no whole block and are ignored.
    EXPECT_EQ(DecipherText(kKey, cipher + "XXXX"), "abc");
}

TEST(Cipher, SavedPasswordForm) {
    auto hex = EncipherToHex(kKey, "abc");
    // One eight-byte block gives sixteen upper-case hex digits, and two blocks give thirty-two.
    EXPECT_EQ(hex.size(), 16u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(DecipherFromHex(kKey, hex), "abc");
    EXPECT_EQ(EncipherToHex(kKey, "abcdefgh").size(), 32u);
    // Lower-case digits are read too; a trailing odd digit is ignored.
    std::string lower = hex;
    for (auto& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(DecipherFromHex(kKey, lower + "F"), "abc");
}

TEST(Cipher, NotHexIsAnError) {
    EXPECT_THROW(FromHex("0g"), NotHexError);
    try {
        DecipherFromHex(kKey, "zz");
        FAIL();
    } catch (const NotHexError& e) {
        EXPECT_STREQ(e.what(), "Error: not a Hex String");
    }
}

TEST(Digest, Md5Forms) {
    // Md5Hex gives lower-case digits while ToHex gives upper case, so the two forms of the same
    // digest differ in case.
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    auto raw = Md5Raw("abc");
    ASSERT_EQ(raw.size(), 16u);
    EXPECT_EQ(ToHex(raw), "900150983CD24FB0D6963F7D28E17F72");
    auto a = Md5("abc"), b = Md5("abc"), c = Md5("abd");
    // DigestEqual compares two 16-byte digests through raw pointers.
    EXPECT_TRUE(DigestEqual(a.data(), b.data()));
    EXPECT_FALSE(DigestEqual(a.data(), c.data()));
}
