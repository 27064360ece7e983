/*
 * Builds and checks the frames that wrap each payload: a little-endian header of magic, a 16-bit
 * byte sum and the 32-bit payload length, then the payload, then a trailer. The sum is the plain
 * total of the payload bytes cut to 16 bits. On x86-64 it uses SSE2, AVX2 or AVX-512 forms picked
 * per call by size and processor support, and elsewhere it goes byte by byte. The in-place
 * BuildFrame shifts the payload up behind the header while summing it. CheckFrame verifies bounds,
 * magic, length, trailer and sum before a reader relies on FrameSize.
 */
#include "protocol/frame.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane {
namespace {

// Byte order is fixed little-endian by shifts, independent of the host.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

namespace {

// The sum is kept in 64 bits and cut to 16 at the end; only the low 16 bits count.
std::uint64_t sumBytes(const std::uint8_t* p, std::size_t n) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) total += p[i];
    return total;
}

// Moves n bytes 8 places up, from the end down so the overlap never reads a moved byte, and sums them.
std::uint64_t shiftAndSumBytes(std::uint8_t* p, std::size_t n) {
    std::uint64_t total = 0;
    for (std::size_t i = n; i-- > 0;) {
        total += p[i];
        p[i + kFrameHeaderSize] = p[i];
    }
    return total;
}

#if defined(__x86_64__)
// psadbw against zero adds 16 (or 32) bytes into 64-bit lanes in one instruction; the AVX2 forms
// are picked at run time where the processor has them.
bool hasAvx2() {
    // The processor check runs once; later calls read the cached flag.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Adds the two 64-bit lanes: the low one directly, the high one after moving it down into the low
// position.
std::uint64_t laneTotal(__m128i acc) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
}

std::uint64_t sumSse2(const std::uint8_t* p, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, b = zero;
    std::size_t i = 0;
    // Two accumulators take 32 bytes per step, and fewer than 32 leftover bytes are added singly:
    // 40 bytes make one step and 8 single adds.
    for (; i + 32 <= n; i += 32) {
        a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
        b = _mm_add_epi64(b, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)), zero));
    }
    return laneTotal(_mm_add_epi64(a, b)) + sumBytes(p + i, n - i);
}

__attribute__((target("avx2"))) std::uint64_t sumAvx2(const std::uint8_t* p, std::size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i a = zero, b = zero, c = zero, d = zero;
    std::size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        a = _mm256_add_epi64(a, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), zero));
        b = _mm256_add_epi64(b, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), zero));
        c = _mm256_add_epi64(c, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)), zero));
        d = _mm256_add_epi64(d, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)), zero));
    }
    // After the 128-byte steps, 32-byte steps follow, and sumSse2 takes the last 0 to 31 bytes.
    // For 300 bytes, 256 go in two wide steps, 32 in one, and 12 fall through.
    for (; i + 32 <= n; i += 32) a = _mm256_add_epi64(a, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), zero));
    __m256i acc = _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d));
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return laneTotal(half) + sumSse2(p + i, n - i);
}

std::uint64_t shiftAndSumSse2(std::uint8_t* p, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    std::size_t i = n;
    // Works from the top down so each store lands only on bytes already loaded. The low i bytes
    // left, fewer than 16, go to shiftAndSumBytes last.
    for (; i >= 16; i -= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i - 16 + kFrameHeaderSize), v);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
    }
    return laneTotal(acc) + shiftAndSumBytes(p, i);
}

__attribute__((target("avx2"))) std::uint64_t shiftAndSumAvx2(std::uint8_t* p, std::size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i a = zero, b = zero;
    std::size_t i = n;
    // Both blocks are loaded before either is stored: the higher store overlaps the lower block.
    for (; i >= 64; i -= 64) {
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 32));
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 64));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i - 32 + kFrameHeaderSize), high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i - 64 + kFrameHeaderSize), low);
        a = _mm256_add_epi64(a, _mm256_sad_epu8(high, zero));
        b = _mm256_add_epi64(b, _mm256_sad_epu8(low, zero));
    }
    for (; i >= 32; i -= 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i - 32 + kFrameHeaderSize), v);
        a = _mm256_add_epi64(a, _mm256_sad_epu8(v, zero));
    }
    __m256i acc = _mm256_add_epi64(a, b);
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    // Whatever is left below i, under 32 bytes, is the lowest part of the payload and goes to the
    // narrower form.
    return laneTotal(half) + shiftAndSumSse2(p, i);
}

bool hasAvx512() {
    static const bool avx512 = __builtin_cpu_supports("avx512bw");
    return avx512;
}

// GCC 12's AVX-512 header trips its own uninitialised-value warning inside the intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512bw"))) std::uint64_t sumAvx512(const std::uint8_t* p, std::size_t n) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i a = zero, b = zero;
    std::size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        a = _mm512_add_epi64(a, _mm512_sad_epu8(_mm512_loadu_si512(p + i), zero));
        b = _mm512_add_epi64(b, _mm512_sad_epu8(_mm512_loadu_si512(p + i + 64), zero));
    }
    // _mm512_reduce_add_epi64 adds the eight lanes, and the bytes past the last 128-byte step go
    // to sumAvx2.
    return static_cast<std::uint64_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(a, b))) + sumAvx2(p + i, n - i);
}

__attribute__((target("avx512bw"))) std::uint64_t shiftAndSumAvx512(std::uint8_t* p, std::size_t n) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i a = zero, b = zero;
    std::size_t i = n;
    for (; i >= 128; i -= 128) {
        __m512i high = _mm512_loadu_si512(p + i - 64);
        __m512i low = _mm512_loadu_si512(p + i - 128);
        _mm512_storeu_si512(p + i - 64 + kFrameHeaderSize, high);
        _mm512_storeu_si512(p + i - 128 + kFrameHeaderSize, low);
        a = _mm512_add_epi64(a, _mm512_sad_epu8(high, zero));
        b = _mm512_add_epi64(b, _mm512_sad_epu8(low, zero));
    }
    // The low remainder, under 128 bytes, is shifted by the AVX2 form, which picks the smaller
    // steps for what remains.
    return static_cast<std::uint64_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(a, b))) + shiftAndSumAvx2(p, i);
}
#pragma GCC diagnostic pop
#endif

std::uint64_t shiftAndSum(std::uint8_t* p, std::size_t n) {
#if defined(__x86_64__)
    // Short payloads skip the wide forms: their set-up and final folding would cost more than they save.
    if (n >= 256 && hasAvx512()) return shiftAndSumAvx512(p, n);
    if (n >= 128 && hasAvx2()) return shiftAndSumAvx2(p, n);
    return shiftAndSumSse2(p, n);
#else
    return shiftAndSumBytes(p, n);
#endif
}

}  // namespace

std::uint16_t PayloadSum(const std::uint8_t* payload, std::size_t length) {
#if defined(__x86_64__)
    // The cast keeps the low 16 bits: a byte total of 70000 becomes 4464.
    if (length >= 256 && hasAvx512()) return static_cast<std::uint16_t>(sumAvx512(payload, length));
    if (length >= 128 && hasAvx2()) return static_cast<std::uint16_t>(sumAvx2(payload, length));
    return static_cast<std::uint16_t>(sumSse2(payload, length));
#else
    return static_cast<std::uint16_t>(sumBytes(payload, length));
#endif
}

// The payload moves up behind the header in the same pass that sums it.
std::size_t BuildFrame(std::uint8_t* buffer, std::size_t length) {
    // Shifting and summing come first because the header is then written over the start of the
    // buffer the payload occupied. buffer must hold length plus kFrameOverhead bytes.
    auto sum = static_cast<std::uint16_t>(shiftAndSum(buffer, length));
    put16(buffer, FRAME_MAGIC);
    put16(buffer + 2, sum);
    put32(buffer + 4, static_cast<std::uint32_t>(length));
    put16(buffer + kFrameHeaderSize + length, FRAME_TRAILER);
    return length + kFrameOverhead;
}

std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(payload.size() + kFrameOverhead);
    put16(frame.data(), FRAME_MAGIC);
    put16(frame.data() + 2, PayloadSum(payload.data(), payload.size()));
    put32(frame.data() + 4, static_cast<std::uint32_t>(payload.size()));
    // memcpy is skipped for an empty span, whose data pointer may be null.
    if (!payload.empty()) std::memcpy(frame.data() + kFrameHeaderSize, payload.data(), payload.size());
    put16(frame.data() + kFrameHeaderSize + payload.size(), FRAME_TRAILER);
    return frame;
}

bool CheckFrame(const std::uint8_t* buffer, std::int64_t available) {
    // A negative or too-small available fails here, before any header byte is read.
    if (available < static_cast<std::int64_t>(kFrameHeaderSize)) return false;
    if (le16(buffer) != FRAME_MAGIC) return false;
    std::uint32_t length = le32(buffer + 4);
    // A payload always starts with its command code, so L is at least 1.
    if (length == 0 || length > kMaxPayloadLength) return false;
    // Checked in 64 bits and only after the length cap, so the trailer read at header plus length
    // stays inside available.
    if (available < static_cast<std::int64_t>(length) + static_cast<std::int64_t>(kFrameOverhead)) return false;
    if (le16(buffer + kFrameHeaderSize + length) != FRAME_TRAILER) return false;
    // The sum, the costliest check, runs last, once every byte it covers is known to be present.
    return le16(buffer + 2) == PayloadSum(buffer + kFrameHeaderSize, length);
}

std::uint64_t FrameSize(const std::uint8_t* buffer) {
    // Returns 64 bits so a length near 2^32 plus the overhead cannot wrap. It reads the header
    // unchecked, so it belongs after a passing CheckFrame.
    return static_cast<std::uint64_t>(le32(buffer + 4)) + kFrameOverhead;
}

// Reads the length field without any check, so the caller needs at least the first eight header
// bytes.
std::uint32_t FramePayloadLength(const std::uint8_t* header) { return le32(header + 4); }

}  // namespace orvane
