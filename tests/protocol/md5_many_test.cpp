#include "protocol/md5_many.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane;

namespace {

std::vector<std::uint8_t> pattern(std::size_t n, std::size_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 167 + seed * 31) ^ (i >> 7));
    return v;
}

}  // namespace

// Hashed together, every message gets the digest it gets alone: runs of eight alike (the side-by-side
// path) at every length around the padding's edges (55, 56, 63, 64 bytes and a file block), a run
// broken by one other length, and counts that leave a remainder.
TEST(Md5Many, EveryDigestMatchesTheSingleDigest) {
    const std::size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1279, 1280};
    for (std::size_t length : lengths) {
        for (std::size_t count : {std::size_t{8}, std::size_t{11}, std::size_t{17}}) {
            std::vector<std::vector<std::uint8_t>> data;
            for (std::size_t i = 0; i < count; ++i) data.push_back(pattern(i == 9 ? length + 3 : length, i));
            std::vector<std::span<const std::uint8_t>> messages(data.begin(), data.end());
            std::vector<Digest> out(count);
            Md5Many(messages, out.data());
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(out[i], Md5(std::string(data[i].begin(), data[i].end())))
                    << "length " << data[i].size() << ", message " << i << " of " << count;
        }
    }
}

TEST(Md5Many, KnownDigestInEveryLane) {
    const std::string abc = "abc";
    std::vector<std::span<const std::uint8_t>> messages(
        8, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
    std::vector<Digest> out(8);
    Md5Many(messages, out.data());
    const Digest expected = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                             0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    for (const Digest& d : out) EXPECT_EQ(d, expected);
}
