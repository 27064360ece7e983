// The vector paths of the payload sum and of building a frame in place agree with a plain byte loop
// for every length and alignment.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "protocol/frame.h"

using namespace orvane;

TEST(FrameSum, VectorPathsMatchAPlainLoopForEveryLengthAndOffset) {
    // A fixed seed keeps the random payloads the same on every run.
    std::mt19937 random(1234);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {1023u, 1024u, 1025u, 4095u, 8000u, 8181u}) lengths.push_back(n);
    for (std::size_t length : lengths)
        for (std::size_t offset : {0u, 1u, 7u}) {
            std::vector<std::uint8_t> payload(length);
            for (auto& b : payload) b = static_cast<std::uint8_t>(random());
            std::uint32_t expected = 0;
            for (auto b : payload) expected += b;

            // The kFrameOverhead spare bytes give room for the header and trailer added in place,
            // and the 0xAA fill shows bytes that were never written.
            std::vector<std::uint8_t> buffer(offset + length + kFrameOverhead, 0xAA);
            std::copy(payload.begin(), payload.end(), buffer.begin() + static_cast<long>(offset));
            ASSERT_EQ(PayloadSum(buffer.data() + offset, length), static_cast<std::uint16_t>(expected)) << length;
            // An empty payload gets no frame, since CheckFrame refuses one.
            if (length == 0) continue;
            ASSERT_EQ(BuildFrame(buffer.data() + offset, length), length + kFrameOverhead);
            const std::uint8_t* frame = buffer.data() + offset;
            ASSERT_TRUE(CheckFrame(frame, static_cast<std::int64_t>(length + kFrameOverhead))) << length;
            // Building in place moves the payload forward by kFrameHeaderSize, so it sits after
            // the header.
            ASSERT_TRUE(std::equal(payload.begin(), payload.end(), frame + kFrameHeaderSize)) << length << "/" << offset;
            ASSERT_EQ(BuildFrame(payload), std::vector<std::uint8_t>(frame, frame + length + kFrameOverhead));
        }
}
