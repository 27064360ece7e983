/*
 * Tests the frame format. A frame holds two start bytes F0 FE, a 16-bit payload sum, a 32-bit
 * length, the payload and the trailer bytes F3 FE, all little-endian. BuildFrame makes a frame
 * either in place or as a copy, and PayloadSum adds the payload bytes modulo 65536. CheckFrame
 * checks a frame against the number of bytes the caller says are available.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace orvane;

TEST(Frame, KeepAliveIsElevenBytes) {
    std::uint8_t buffer[16] = {0x06};
    // The one-byte payload 06 gives 2 + 2 + 4 + 1 + 2 = 11 bytes, with its sum and length showing
    // as 06 00 and 01 00 00 00.
    ASSERT_EQ(BuildFrame(buffer, 1), 11u);
    const std::uint8_t expected[] = {0xF0, 0xFE, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0xF3, 0xFE};
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 11), std::vector<std::uint8_t>(std::begin(expected), std::end(expected)));
    EXPECT_TRUE(CheckFrame(buffer, 11));
    EXPECT_EQ(FrameSize(buffer), 11u);
}

TEST(Frame, ChecksumWrapsAtSixteenBits) {
    std::vector<std::uint8_t> payload(300, 0xFF);  // 300 * 255 = 76500 -> 76500 - 65536 = 10964
    EXPECT_EQ(PayloadSum(payload.data(), payload.size()), 10964);
    auto frame = BuildFrame(payload);
    EXPECT_TRUE(CheckFrame(frame.data(), static_cast<std::int64_t>(frame.size())));
}

TEST(Frame, PayloadSumMatchesPlainLoopForEveryLength) {
    std::vector<std::uint8_t> bytes(9000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 255u, 256u, 257u, 1000u, 8181u, 9000u}) {
        // Adding in unsigned and then cutting to 16 bits gives the reference sum that PayloadSum
        // must match.
        std::uint16_t plain = static_cast<std::uint16_t>(std::accumulate(bytes.begin(), bytes.begin() + n, 0u));
        EXPECT_EQ(PayloadSum(bytes.data(), n), plain) << n;
    }
}

TEST(Frame, InPlaceAndCopyingBuildAgree) {
    std::vector<std::uint8_t> payload = {7, 1, 2, 3, 4, 5};
    std::vector<std::uint8_t> buffer(payload.size() + kFrameOverhead);
    std::copy(payload.begin(), payload.end(), buffer.begin());
    BuildFrame(buffer.data(), payload.size());
    EXPECT_EQ(buffer, BuildFrame(payload));
}

struct Damage {
    const char* what;
    std::size_t offset;
};

TEST(Frame, DamagedFramesFailTheCheck) {
    std::vector<std::uint8_t> payload = {5, 10, 20, 30};
    const auto good = BuildFrame(payload);
    // Offset 9 is the second payload byte, because the header takes the first eight.
    for (auto [what, offset] : {Damage{"magic", 0}, Damage{"magic high", 1}, Damage{"checksum", 2}, Damage{"payload", 9},
                                Damage{"trailer", good.size() - 2}, Damage{"trailer high", good.size() - 1}}) {
        auto frame = good;
        frame[offset] ^= 0x5A;
        EXPECT_FALSE(CheckFrame(frame.data(), static_cast<std::int64_t>(frame.size()))) << what;
    }
}

TEST(Frame, AvailableCountMustCoverTheFrame) {
    const auto frame = BuildFrame(std::vector<std::uint8_t>{6});
    // The available count may exceed the frame but must not fall short of it, and a negative count
    // is refused.
    EXPECT_TRUE(CheckFrame(frame.data(), 11));
    EXPECT_TRUE(CheckFrame(frame.data(), 4000));
    EXPECT_FALSE(CheckFrame(frame.data(), 10));
    EXPECT_FALSE(CheckFrame(frame.data(), 7));
    EXPECT_FALSE(CheckFrame(frame.data(), -1));
}

TEST(Frame, LengthLimitIs8181) {
    // 8181 is the longest payload CheckFrame accepts.
    std::vector<std::uint8_t> payload(8181, 1);
    auto frame = BuildFrame(payload);
    EXPECT_TRUE(CheckFrame(frame.data(), static_cast<std::int64_t>(frame.size())));

    payload.push_back(1);  // 8182: refused without looking at the trailer
    frame = BuildFrame(payload);
    EXPECT_FALSE(CheckFrame(frame.data(), static_cast<std::int64_t>(frame.size())));

    // A length that is negative as a signed integer is refused before any read.
    std::uint8_t header[8] = {0xF0, 0xFE, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(CheckFrame(header, 8));
}

TEST(Frame, EmptyPayloadIsRefused) {
    // A zero length is refused even though the start, sum and trailer bytes are all in place.
    std::uint8_t frame[10] = {0xF0, 0xFE, 0, 0, 0, 0, 0, 0, 0xF3, 0xFE};
    EXPECT_FALSE(CheckFrame(frame, 10));
}
