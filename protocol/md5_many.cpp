/*
 * Computes MD5 digests for a batch of messages, one at a time through Md5, or eight at once in
 * AVX2 registers when eight consecutive messages share a length. md5Eight feeds whole 64-byte
 * blocks to compress8, then builds and compresses each lane's padded tail, then unpacks one digest
 * per lane. compress8 keeps message l in lane l of every vector, so all eight chains advance
 * through the same 64 steps.
 */
#include "protocol/md5_many.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane {
namespace {

constexpr std::size_t kLanes = 8;

Digest md5One(std::span<const std::uint8_t> m) {
    return Md5(std::string_view(reinterpret_cast<const char*>(m.data()), m.size()));
}

#if defined(__x86_64__)

// The 64 additive constants: the integer part of |sin(i + 1)| * 2^32.
const std::array<std::uint32_t, 64>& roundConstants() {
    static const auto k = [] {
        std::array<std::uint32_t, 64> t{};
        for (std::size_t i = 0; i < 64; ++i)
            t[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
        return t;
    }();
    return k;
}

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

bool hasAvx2() {
    // Checked once and cached, so the test in each Md5Many call costs only a load.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

std::uint32_t word(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;  // little-endian, as MD5 reads its words
}

// One 64-byte block of each lane: lane l reads block[l].
__attribute__((target("avx2"))) void compress8(__m256i state[4], const std::uint8_t* const block[kLanes]) {
    __m256i m[16];
    // Transposes the input, so vector m[j] holds word j of every lane's block.
    for (int j = 0; j < 16; ++j)
        m[j] = _mm256_setr_epi32(
            static_cast<int>(word(block[0] + 4 * j)), static_cast<int>(word(block[1] + 4 * j)),
            static_cast<int>(word(block[2] + 4 * j)), static_cast<int>(word(block[3] + 4 * j)),
            static_cast<int>(word(block[4] + 4 * j)), static_cast<int>(word(block[5] + 4 * j)),
            static_cast<int>(word(block[6] + 4 * j)), static_cast<int>(word(block[7] + 4 * j)));
    const auto& k = roundConstants();
    const __m256i ones = _mm256_set1_epi32(-1);
    __m256i a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
    // The four 16-step rounds differ only in the mixing function f and in which message word g
    // each step takes.
    for (int i = 0; i < 64; ++i) {
        __m256i f;
        int g;
        if (i < 16) {
            f = _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
            g = i;
        } else if (i < 32) {
            f = _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = _mm256_xor_si256(_mm256_xor_si256(b, c), d);
            g = (3 * i + 5) & 15;
        } else {
            f = _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones)));
            g = (7 * i) & 15;
        }
        __m256i t = _mm256_add_epi32(_mm256_add_epi32(a, f),
                                     _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(k[i])), m[g]));
        // AVX2 has no 32-bit rotate, so the left rotate by kShift[i] is a left shift ORed with a
        // right shift by 32 minus that count.
        const __m128i left = _mm_cvtsi32_si128(kShift[i]), right = _mm_cvtsi32_si128(32 - kShift[i]);
        t = _mm256_or_si256(_mm256_sll_epi32(t, left), _mm256_srl_epi32(t, right));
        a = d;
        d = c;
        c = b;
        b = _mm256_add_epi32(b, t);
    }
    state[0] = _mm256_add_epi32(state[0], a);
    state[1] = _mm256_add_epi32(state[1], b);
    state[2] = _mm256_add_epi32(state[2], c);
    state[3] = _mm256_add_epi32(state[3], d);
}

// Eight messages of the same length `n`.
__attribute__((target("avx2"))) void md5Eight(const std::span<const std::uint8_t>* messages, std::size_t n, Digest* out) {
    __m256i state[4] = {_mm256_set1_epi32(0x67452301), _mm256_set1_epi32(static_cast<int>(0xefcdab89u)),
                        _mm256_set1_epi32(static_cast<int>(0x98badcfeu)), _mm256_set1_epi32(0x10325476)};
    const std::uint8_t* block[kLanes];
    const std::size_t whole = n / 64;
    for (std::size_t at = 0; at < whole; ++at) {
        for (std::size_t l = 0; l < kLanes; ++l) block[l] = messages[l].data() + at * 64;
        compress8(state, block);
    }
    // The rest of each message, the 0x80 byte, zeros and the length in bits: one or two blocks.
    const std::size_t rest = n % 64;
    // The tail needs the rest, one 0x80 byte and an 8-byte length. With n = 100, rest 36 fits one
    // block, and the length goes at bytes 56..63. With n = 120, rest 56 needs 65 bytes, so two
    // blocks, and the length goes at 120..127.
    const std::size_t tailBlocks = rest < 56 ? 1 : 2;
    alignas(64) std::uint8_t tail[kLanes][128];
    const std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
    for (std::size_t l = 0; l < kLanes; ++l) {
        // Zeroing supplies the padding between the 0x80 byte and the length. With rest 0, only
        // those two are placed.
        std::memset(tail[l], 0, sizeof tail[l]);
        if (rest) std::memcpy(tail[l], messages[l].data() + whole * 64, rest);
        tail[l][rest] = 0x80;
        for (int i = 0; i < 8; ++i) tail[l][tailBlocks * 64 - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t at = 0; at < tailBlocks; ++at) {
        for (std::size_t l = 0; l < kLanes; ++l) block[l] = tail[l] + at * 64;
        compress8(state, block);
    }
    // Each state vector holds one digest word for all lanes. Column l of the stored words gives
    // lane l its four words, copied as little-endian digest bytes.
    alignas(32) std::uint32_t words[4][kLanes];
    for (int i = 0; i < 4; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(words[i]), state[i]);
    for (std::size_t l = 0; l < kLanes; ++l)
        for (int i = 0; i < 4; ++i) std::memcpy(out[l].data() + 4 * i, &words[i][l], 4);
}

#endif

}  // namespace

void Md5Many(std::span<const std::span<const std::uint8_t>> messages, Digest* out) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (hasAvx2()) {
        // Runs of eight of the same length go together; blocks of a file are nearly all alike.
        while (i + kLanes <= messages.size()) {
            bool same = true;
            for (std::size_t l = 1; l < kLanes && same; ++l) same = messages[i + l].size() == messages[i].size();
            // On a mismatch only the first message is hashed alone, and the search resumes one
            // further on. For example, sizes 10 then eight times 64 hash the 10-byte message
            // singly and the rest together.
            if (!same) {
                out[i] = md5One(messages[i]);
                ++i;
                continue;
            }
            md5Eight(messages.data() + i, messages[i].size(), out + i);
            i += kLanes;
        }
    }
#endif
    // Hashes the fewer than eight left over, or every message when AVX2 is absent or the target is
    // not x86_64.
    for (; i < messages.size(); ++i) out[i] = md5One(messages[i]);
}

}  // namespace orvane
