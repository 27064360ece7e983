/*
 * Checks the GBK conversions both ways and the byte-prefix helper: text round-trips unchanged,
 * malformed input is replaced rather than rejected, and a cut never falls inside a two-byte
 * character.
 */
#include "platform/gbk.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Gbk, RoundTripOfChineseText) {
    std::string utf8 = "联机 忙碌 离开 abc";
    std::string gbk = gbk::fromUtf8(utf8);
    EXPECT_EQ(gbk.size(), 3u * 4 + 3 + 3);  // three two-character words, three spaces, abc
    EXPECT_EQ(gbk.substr(0, 4), "\xC1\xAA\xBB\xFA");    // 联机
    EXPECT_EQ(gbk::toUtf8(gbk), utf8);
}

TEST(Gbk, BadInputNeverFails) {
    EXPECT_EQ(gbk::toUtf8("ab\xC1"), "ab\xEF\xBF\xBD");  // a truncated double-byte character
    EXPECT_EQ(gbk::fromUtf8("a\xF0\x9F\x98\x80" "b"), "a?b");  // an emoji GBK cannot hold
}

TEST(Gbk, PrefixNeverSplitsACharacter) {
    std::string gbk = gbk::fromUtf8("a联机");  // 1 + 2 + 2 bytes
    EXPECT_EQ(gbk::fittingPrefix(gbk, 0), 0u);
    EXPECT_EQ(gbk::fittingPrefix(gbk, 1), 1u);
    // With a limit of 2 the cut would land after the first byte of the first Chinese character, so
    // it stays at 1; a limit past the end returns all 5 bytes.
    EXPECT_EQ(gbk::fittingPrefix(gbk, 2), 1u);
    EXPECT_EQ(gbk::fittingPrefix(gbk, 3), 3u);
    EXPECT_EQ(gbk::fittingPrefix(gbk, 4), 3u);
    EXPECT_EQ(gbk::fittingPrefix(gbk, 10), 5u);
}
