#include "terminal/transport/packet_format.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

using namespace qlterminal;

TEST(ScrambleTable, IsAPermutationWithMatchingInverse) {
    std::set<int> seen(ScrambleTable().begin(), ScrambleTable().end());
    EXPECT_EQ(seen.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(ScrambleInverse()[ScrambleTable()[i]], i);
}

TEST(Scrambler, RoundTripsWithAndWithoutKeyAndDependsOnKey) {
    Bytes plain(700);
    std::iota(plain.begin(), plain.end(), 0);
    Key16 key{};
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (const std::uint8_t* k : {static_cast<const std::uint8_t*>(nullptr), static_cast<const std::uint8_t*>(key.data())}) {
        Bytes b = plain;
        Scramble(b.data(), b.size(), k);
        EXPECT_NE(b, plain);
        Unscramble(b.data(), b.size(), k);
        EXPECT_EQ(b, plain);
    }
    Bytes a = plain, b = plain;
    Scramble(a.data(), a.size(), key.data());
    Scramble(b.data(), b.size(), nullptr);
    EXPECT_NE(a, b);
    // A zero key scrambles the same as no key.
    Key16 zero{};
    Bytes c = plain;
    Scramble(c.data(), c.size(), zero.data());
    EXPECT_EQ(c, b);
}

// The scrambled bytes are what a peer unscrambles, so they follow the byte rule exactly at every
// length (whole 64-byte chunks, a tail, none), past the 256-byte period of the position term, with
// and without a key: s = T[b] ^ T[i mod 256] ^ T[r] ^ key[i mod 16], r the XOR of the bytes before.
TEST(Scrambler, FollowsTheByteRuleAtEveryLength) {
    const auto& table = ScrambleTable();
    Key16 key{};
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(0x3C + i * 11);
    for (std::size_t n : {0, 1, 63, 64, 65, 127, 128, 200, 255, 256, 257, 1280, 1293, 4100}) {
        for (const std::uint8_t* k : {static_cast<const std::uint8_t*>(nullptr), static_cast<const std::uint8_t*>(key.data())}) {
            Bytes plain(n);
            for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 89 + (i >> 6) * 7 + n);
            Bytes expected(n);
            std::uint8_t r = 0;
            for (std::size_t i = 0; i < n; ++i) {
                expected[i] = table[plain[i]] ^ table[i & 0xFF] ^ table[r] ^ (k ? k[i & 0x0F] : 0);
                r ^= plain[i];
            }
            Bytes b = plain;
            Scramble(b.data(), b.size(), k);
            EXPECT_EQ(b, expected) << "length " << n << (k ? " with key" : " without key");
        }
    }
}

// Several messages unscrambled side by side come out as each alone would: groups of one to nine
// (partial groups of four), lengths that differ inside a group (the shorter chain ends first, the
// longer ones go on alone past 256 and 4096 bytes), with and without a key, in place and into
// another buffer.
TEST(Scrambler, ManyAtOnceMatchesOneAtATime) {
    Key16 key{};
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 29));
    const std::size_t lengths[] = {1280, 0, 1, 300, 1280, 17, 4100, 256, 1279};
    for (std::size_t count = 1; count <= std::size(lengths); ++count) {
        std::vector<Bytes> plain, scrambled, out;
        std::vector<UnscrambleJob> jobs;
        for (std::size_t j = 0; j < count; ++j) {
            Bytes p(lengths[j]);
            for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 131 + j * 7 + (i >> 8));
            const std::uint8_t* k = j % 3 == 1 ? nullptr : key.data();
            Bytes s = p;
            Scramble(s.data(), s.size(), k);
            plain.push_back(p);
            scrambled.push_back(s);
            out.emplace_back(s.size());
        }
        for (std::size_t j = 0; j < count; ++j) {
            const bool inPlace = j % 2 == 0;
            jobs.push_back({scrambled[j].data(), inPlace ? scrambled[j].data() : out[j].data(), scrambled[j].size(),
                            j % 3 == 1 ? nullptr : key.data()});
        }
        UnscrambleMany(jobs);
        for (std::size_t j = 0; j < count; ++j)
            EXPECT_EQ(j % 2 == 0 ? scrambled[j] : out[j], plain[j]) << "group of " << count << ", message " << j;
    }
}

TEST(PackChecksum, FollowsTheRule) {
    // h ^= (odd ? b << 8 : b) ^ (i * b)
    const std::uint8_t data[] = {0x01, 0x02, 0xFF};
    std::uint16_t h = 0;
    h ^= 0x01 ^ 0;
    h ^= 0x0200 ^ 2;
    h ^= 0xFF ^ (2 * 0xFF);
    EXPECT_EQ(PackChecksum(data, 3), h);
    EXPECT_EQ(PackChecksum(data, 0), 0);
}

TEST(BuildMessage, LayoutSequenceAndOpening) {
    std::uint32_t seq = 41;
    Key16 key{};
    key[3] = 9;
    Bytes payload{'a', 'b', 'c'};
    Bytes m = BuildMessage(seq, COMMAND_DATA, payload, key.data());
    ASSERT_EQ(m.size(), payload.size() + 56);
    EXPECT_EQ(seq, 42u);
    EXPECT_EQ(getBE16(&m[0]), PACK_MAGIC);
    EXPECT_EQ(getBE32(&m[msg::Sequence]), 41u);
    EXPECT_EQ(getBE32(&m[msg::Length]), payload.size() + 6);
    EXPECT_EQ(getBE16(&m[m.size() - 2]), PACK_TRAILER);
    // Command, payload length and payload are scrambled.
    const std::uint8_t plainTail[] = {COMMAND_DATA >> 8, COMMAND_DATA & 0xFF, 0, 0, 0, 3, 'a', 'b', 'c'};
    EXPECT_FALSE(std::equal(std::begin(plainTail), std::end(plainTail), m.begin() + msg::Command));

    // The format carries no key check of its own: a wrong key is caught only when the decoded
    // length disagrees, which it misses now and then. It must never give back the sent message.
    Bytes wrongKey = m;
    Key16 other{};
    const bool openedWithWrongKey = OpenMessage(wrongKey.data(), wrongKey.size(), other.data());
    Bytes opened = m;
    ASSERT_TRUE(OpenMessage(opened.data(), opened.size(), key.data()));
    EXPECT_TRUE(!openedWithWrongKey || wrongKey != opened);
    Bytes corrupt = m;
    corrupt[msg::Salt] ^= 1;
    EXPECT_FALSE(OpenMessage(corrupt.data(), corrupt.size(), key.data()));
    Bytes shortened(m.begin(), m.end() - 1);
    EXPECT_FALSE(OpenMessage(shortened.data(), shortened.size(), key.data()));

    ASSERT_TRUE(OpenMessage(m.data(), m.size(), key.data()));
    EXPECT_EQ(MessageCommand(m.data()), COMMAND_DATA);
    EXPECT_EQ(MessagePayloadLength(m.data()), 3u);
    EXPECT_EQ(m[msg::Payload + 2], 'c');
}

TEST(LongFrames, FragmentSizesFollowTheMessageLength) {
    struct Case {
        std::size_t total, fragment;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {
        {1500, 1410, {1410, 52}},
        {1448, 1410, {1410}},
        {56, 1410, {18}},
        {3000, 1410, {1410, 1410, 142}},
    };
    for (const Case& c : cases) {
        std::uint32_t seq = 7;
        Bytes m = BuildMessage(seq, COMMAND_DATA, Bytes(c.total - 56, 0x5A), nullptr);
        SetConnectionId(m.data(), "0123456789abcdef");
        auto frames = BuildLongFrames(m, c.fragment, 1234);
        ASSERT_EQ(frames.size(), c.lengths.size()) << c.total;
        EXPECT_EQ(FragmentCount(c.total, c.fragment), c.lengths.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Bytes& f = frames[i];
            EXPECT_EQ(getBE32(&f[msg::Length]), c.lengths[i]);
            EXPECT_EQ(f.size(), c.lengths[i] + 50);
            EXPECT_EQ(getBE16(&f[msg::Count]), c.lengths.size());
            EXPECT_EQ(getBE16(&f[msg::Index]), i + 1);
            EXPECT_EQ(getBE32(&f[msg::Sequence]), 7u);
            EXPECT_EQ(ConnectionIdOf(f.data(), f.size()), "0123456789abcdef");
            EXPECT_TRUE(LongFrameChecksumOk(f.data(), f.size()));
        }
    }
}

TEST(LongFrames, AWholeMessageIsAValidLongFrame) {
    std::uint32_t seq = 1;
    Bytes m = BuildMessage(seq, COMMAND_CONNECT_TEST, Bytes(20, 1), nullptr);
    EXPECT_TRUE(LongFrameChecksumOk(m.data(), m.size()));
}

TEST(ShortFrame, HundredBytePayloadIs113Bytes) {
    Key16 key{};
    key[0] = 0x42;
    Bytes data(100, 0x11);
    Bytes f = BuildShortFrame(5, COMMAND_DATA & 0x7FFF, data, key.data());
    EXPECT_EQ(f.size(), 113u);
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(getBE32(&f[shortframe::Sequence]), 5u);
    EXPECT_EQ(getBE16(&f[shortframe::Length]), 100);
    EXPECT_EQ(getBE16(&f[111]), PACK_TRAILER);
}
