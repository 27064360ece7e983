/*
 * Frames the terminal's messages for UDP: scrambles and unscrambles byte streams with a keyed,
 * position-dependent byte substitution, adds a 16-bit checksum, and splits long messages into
 * sealed fragments. BuildMessage produces a scrambled and checksummed message, and OpenMessage
 * validates one in a fixed order before unscrambling it in place. The scramble is chained: each
 * output byte depends on the XOR of all plain bytes before it. The scalar path, the AVX-512 chunk
 * path and the batched unscramble must all give identical bytes for the same input, key and
 * positions.
 */
#include "terminal/transport/packet_format.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qlterminal {
namespace {

// A fixed permutation of the byte values, produced at compile time by a shuffle with a fixed seed.
constexpr std::array<std::uint8_t, 256> makeTable() {
    // The loop runs a Fisher-Yates shuffle driven by a linear congruential generator, so the
    // result is a permutation and every value has exactly one inverse.
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
    std::uint32_t state = 0x51A7C0DEu;
    for (int i = 255; i > 0; --i) {
        state = state * 1664525u + 1013904223u;
        int j = static_cast<int>((state >> 8) % static_cast<std::uint32_t>(i + 1));
        std::uint8_t tmp = t[i];
        t[i] = t[j];
        t[j] = tmp;
    }
    return t;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

constexpr std::array<std::uint8_t, 256> makeInverse() {
    std::array<std::uint8_t, 256> inv{};
    // The inverse is only valid because kTable is a permutation, so each slot of inv is written
    // exactly once.
    for (int i = 0; i < 256; ++i) inv[kTable[i]] = static_cast<std::uint8_t>(i);
    return inv;
}

constexpr std::array<std::uint8_t, 256> kInverse = makeInverse();

// A shared counter that each built message advances. It is atomic so that threads building
// messages concurrently each advance it once.
std::atomic<std::uint16_t> gSalt{0x2B5D};

// Unscrambling is a chain through every byte (each plain byte feeds the next step), so its speed is
// the latency of one step. This table folds both look-ups of a step into one:
// next[r][x] = r ^ kInverse[x ^ kTable[r]], the running value after the byte.
const std::array<std::array<std::uint8_t, 256>, 256>& nextRunning() {
    // The table is built on first use under a function-local static and takes 64 KiB. After that
    // it is only read.
    static const auto table = [] {
        std::array<std::array<std::uint8_t, 256>, 256> t{};
        for (int r = 0; r < 256; ++r)
            for (int x = 0; x < 256; ++x)
                t[r][x] = static_cast<std::uint8_t>(r ^ kInverse[x ^ kTable[r]]);
        return t;
    }();
    return table;
}

}  // namespace

const std::array<std::uint8_t, 256>& ScrambleTable() { return kTable; }
const std::array<std::uint8_t, 256>& ScrambleInverse() { return kInverse; }

#if defined(__x86_64__)
namespace {

bool hasByteShuffles() {
    // Checked once and cached. Both AVX-512 extensions are needed for the byte permutes that
    // lookUp and scrambleChunks use.
    static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return has;
}

#define QL_BYTE_SHUFFLES __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// kTable[v] for each byte of v: two 128-entry look-ups, chosen by the top bit.
QL_BYTE_SHUFFLES inline __m512i lookUp(__m512i v, const __m512i t[4]) {
    // Each permute uses the low seven bits of v to pick one of 128 table bytes. The sign bit of
    // each byte then chooses between the low half and the high half of kTable.
    const __m512i low = _mm512_permutex2var_epi8(t[0], v, t[1]);
    const __m512i high = _mm512_permutex2var_epi8(t[2], v, t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// Scrambles 64 bytes at a time. The running value before each byte is the XOR of the bytes
// before it, so a whole chunk's values come from one prefix XOR; both substitutions are then
// table look-ups done sixty-four at a time. Returns how many bytes it scrambled (whole chunks).
QL_BYTE_SHUFFLES std::size_t scrambleChunks(std::uint8_t* data, std::size_t n, const std::uint8_t* key,
                                            std::uint8_t& runningAfter) {
    // The four vectors hold kTable in 64-byte quarters, which is the layout lookUp expects.
    __m512i t[4];
    for (int i = 0; i < 4; ++i) t[i] = _mm512_loadu_si512(kTable.data() + 64 * i);
    std::uint8_t k[16] = {};
    if (key) std::memcpy(k, key, 16);
    // The 16 key bytes are repeated in all four 128-bit lanes. Because chunks start at multiples
    // of 64, byte j gets key[j & 15], matching the scalar loop. With no key the vector is zero,
    // which changes nothing.
    const __m512i keys = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
    // Index vectors that move every byte up by 1, 2, 4, 8, 16, 32 places (zeros shifted in) and
    // that spread the last byte.
    alignas(64) std::uint8_t index[64];
    __m512i shifts[6];
    __mmask64 keep[6];
    for (int s = 0; s < 6; ++s) {
        const int by = 1 << s;
        for (int j = 0; j < 64; ++j) index[j] = static_cast<std::uint8_t>(j >= by ? j - by : 0);
        shifts[s] = _mm512_load_si512(index);
        // Masks out the lowest `by` bytes, whose index was clamped to 0, so zeros are shifted in
        // instead of a copy of byte 0.
        keep[s] = ~std::uint64_t{0} << by;
    }
    const __m512i last = _mm512_set1_epi8(63);
    __m512i running = _mm512_setzero_si512();  // the running value before the chunk, in every byte
    std::size_t at = 0;
    for (; at + 64 <= n; at += 64) {
        const __m512i b = _mm512_loadu_si512(data + at);
        __m512i prefix = b;  // XOR of the chunk's bytes up to and including each one
        for (int s = 0; s < 6; ++s)
            prefix = _mm512_xor_si512(prefix, _mm512_maskz_permutexvar_epi8(keep[s], shifts[s], prefix));
        // Shifting the inclusive prefix up by one place gives the XOR of the bytes strictly before
        // each one. XORing in `running` adds everything from earlier chunks, which yields the
        // scalar r.
        const __m512i before = _mm512_xor_si512(running, _mm512_maskz_permutexvar_epi8(keep[0], shifts[0], prefix));
        // Since `at` is a multiple of 64, at & 0xFF is 0, 64, 128 or 192, so the 64 loaded bytes
        // stay inside the table and equal kTable[(at + j) & 0xFF].
        const __m512i position = _mm512_loadu_si512(kTable.data() + (at & 0xFF));
        __m512i out = _mm512_xor_si512(lookUp(b, t), lookUp(before, t));
        out = _mm512_ternarylogic_epi32(out, position, keys, 0x96);  // out ^ position ^ keys
        _mm512_storeu_si512(data + at, out);
        // Byte 63 of the prefix is the XOR of the whole chunk. It is spread to every byte so that
        // the next chunk sees it in every position.
        running = _mm512_xor_si512(running, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, last, prefix));
    }
    alignas(64) std::uint8_t spread[64];
    _mm512_store_si512(spread, running);
    // All bytes of `running` are equal, so any one of them carries the running value on to the
    // scalar tail in Scramble.
    runningAfter = spread[0];
    return at;
}

}  // namespace
#endif

// For each byte b at position i, with r the XOR of all earlier plain bytes: out = kTable[b] ^
// kTable[i & 0xFF] ^ kTable[r] ^ key[i & 15]. For two bytes b0 and b1, r is 0 before b0 and b0
// before b1. A null key skips the key term.
void Scramble(std::uint8_t* data, std::size_t n, const std::uint8_t* key) {
    std::uint8_t r = 0;
    std::size_t start = 0;
#if defined(__x86_64__)
    // Whole 64-byte chunks go through the vector path, and its final running value seeds the
    // scalar loop for the remaining tail bytes.
    if (n >= 64 && hasByteShuffles()) start = scrambleChunks(data, n, key, r);
#endif
    for (std::size_t i = start; i < n; ++i) {
        std::uint8_t b = data[i];
        std::uint8_t s = kTable[b] ^ kTable[i & 0xFF] ^ kTable[r];
        if (key) s ^= key[i & 0x0F];
        data[i] = s;
        r ^= b;
    }
}

// Removing the position and key terms leaves x = kTable[b] ^ kTable[r]. The table then gives
// next[r][x] = r ^ b, so XORing with r recovers b, and that value is also the running value for
// the following byte.
void Unscramble(std::uint8_t* data, std::size_t n, const std::uint8_t* key) {
    const auto& next = nextRunning();
    std::uint8_t r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t x = data[i] ^ kTable[i & 0xFF];
        if (key) x ^= key[i & 0x0F];
        const std::uint8_t after = next[r][x];
        data[i] = after ^ r;  // the plain byte
        r = after;
    }
}

namespace {

// The chains of up to four jobs, advanced together over `count` bytes from position `at`.
template <std::size_t Lanes>
void unscrambleLanes(const UnscrambleJob* jobs, const std::array<std::uint8_t, 16>* keys, std::uint8_t* running,
                     std::size_t at, std::size_t count) {
    // Everything the loop reads lives in locals: the byte stores could otherwise alias it.
    const auto& next = nextRunning();
    // The pointers, keys and running values of all lanes are copied into locals.
    const std::uint8_t* in[Lanes];
    std::uint8_t* out[Lanes];
    std::uint8_t key[Lanes][16];
    std::uint8_t r[Lanes];
    for (std::size_t l = 0; l < Lanes; ++l) {
        in[l] = jobs[l].in;
        out[l] = jobs[l].out;
        std::memcpy(key[l], keys[l].data(), 16);
        r[l] = running[l];
    }
    for (std::size_t i = at; i < at + count; ++i) {
        const std::uint8_t mask = kTable[i & 0xFF];
        // Unrolled, the running values stay in registers instead of a round trip through memory.
#pragma GCC unroll 8
        for (std::size_t l = 0; l < Lanes; ++l) {
            // The input is indexed by absolute position i, so a call that starts at `at` continues
            // the chain from the running value left by the call that covered the positions before
            // it.
            const std::uint8_t x = in[l][i] ^ mask ^ key[l][i & 0x0F];
            const std::uint8_t after = next[r[l]][x];
            out[l][i] = after ^ r[l];
            r[l] = after;
        }
    }
    // The running values are written back so a later call for the same lanes can resume from
    // position `at + count`.
    for (std::size_t l = 0; l < Lanes; ++l) running[l] = r[l];
}

}  // namespace

// Unscrambles many independent messages in groups of up to eight. All lanes advance together over
// the shortest length, then each longer message finishes on its own. For example, lengths 100, 40
// and 70 run three lanes over 40 bytes, then tails of 60 and 30.
void UnscrambleMany(std::span<const UnscrambleJob> jobs) {
    constexpr std::size_t kLanes = 8;
    for (std::size_t first = 0; first < jobs.size(); first += kLanes) {
        const std::size_t lanes = std::min(kLanes, jobs.size() - first);
        const UnscrambleJob* group = jobs.data() + first;
        // Lanes without a key keep zero key bytes. XORing with zeros gives the same result as
        // Unscramble with a null key.
        std::array<std::array<std::uint8_t, 16>, kLanes> keys{};
        std::uint8_t running[kLanes] = {};
        std::size_t common = group[0].n;
        for (std::size_t l = 0; l < lanes; ++l) {
            if (group[l].key) std::memcpy(keys[l].data(), group[l].key, 16);
            common = std::min(common, group[l].n);
        }
        switch (lanes) {
            case 8: unscrambleLanes<8>(group, keys.data(), running, 0, common); break;
            case 7: unscrambleLanes<7>(group, keys.data(), running, 0, common); break;
            case 6: unscrambleLanes<6>(group, keys.data(), running, 0, common); break;
            case 5: unscrambleLanes<5>(group, keys.data(), running, 0, common); break;
            case 4: unscrambleLanes<4>(group, keys.data(), running, 0, common); break;
            case 3: unscrambleLanes<3>(group, keys.data(), running, 0, common); break;
            case 2: unscrambleLanes<2>(group, keys.data(), running, 0, common); break;
            // A group of one job sets common to 0, so the tail loop below unscrambles the whole
            // message as a single chain.
            default: common = 0; break;
        }
        // What is left of the longer messages, one chain at a time.
        for (std::size_t l = 0; l < lanes; ++l)
            if (group[l].n > common)
                unscrambleLanes<1>(group + l, keys.data() + l, running + l, common, group[l].n - common);
    }
}

// A 16-bit hash where odd positions fold into the high byte and even positions into the low byte,
// mixed with (i * b) truncated to 16 bits. For example, bytes {1, 2} give 1 after the first byte
// and 1 ^ 0x200 ^ 2 = 0x203 after the second.
std::uint16_t PackChecksum(const std::uint8_t* data, std::size_t n) {
    std::uint16_t h = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t b = data[i];
        std::uint16_t term = (i & 1) ? static_cast<std::uint16_t>(b << 8) : b;
        h = static_cast<std::uint16_t>(h ^ term ^ static_cast<std::uint16_t>((i * b) & 0xFFFF));
    }
    return h;
}

// The steady clock in milliseconds, truncated to 32 bits, so it wraps every 2^32 ms. It is not
// wall-clock time.
std::uint32_t MillisecondClock() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {
// The checksum is stored low byte first, unlike the big-endian fields around it.
void putChecksum(std::uint8_t* p, std::uint16_t sum) {
    p[0] = static_cast<std::uint8_t>(sum);
    p[1] = static_cast<std::uint8_t>(sum >> 8);
}
std::uint16_t getChecksum(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
}  // namespace

// The caller's sendSequence is used and then incremented. n is the payload length plus 6, and it
// is stored in the Length field.
Bytes BuildMessage(std::uint32_t& sendSequence, std::uint16_t command, std::span<const std::uint8_t> payload,
                   const std::uint8_t* key) {
    const std::size_t len = payload.size();
    Bytes m(len + msg::Overhead, 0);
    const std::uint32_t n = static_cast<std::uint32_t>(len + 6);
    const std::uint32_t clock = MillisecondClock();
    putBE16(&m[msg::Magic], PACK_MAGIC);
    putBE32(&m[msg::Sequence], sendSequence++);
    // fetch_add returns the old value, and the same step is added again, so the salt equals
    // gSalt's value after this message's step.
    std::uint16_t salt = gSalt.fetch_add(static_cast<std::uint16_t>(clock & 0xFFF)) +
                         static_cast<std::uint16_t>(clock & 0xFFF);
    putBE16(&m[msg::Salt], salt);
    putBE32(&m[msg::Clock], clock);
    putBE16(&m[msg::Command], command);
    putBE32(&m[msg::PayloadLength], static_cast<std::uint32_t>(len));
    if (len) std::memcpy(&m[msg::Payload], payload.data(), len);
    putBE16(&m[msg::Payload + len], PACK_TRAILER);
    // Scrambling comes before the checksum, so the checksum covers the scrambled bytes and a
    // receiver can verify it before unscrambling, as OpenMessage does.
    Scramble(&m[msg::Salt], n + 6, key);
    putChecksum(&m[msg::Checksum], PackChecksum(&m[msg::Salt], n + 2));
    putBE32(&m[msg::Length], n);
    return m;
}

// The checks run in order: size bounds, magic, the Length field against the size, trailer, then
// the checksum over the still-scrambled bytes. Only the final payload-length check runs after the
// in-place unscramble, so a false return from that check leaves m already unscrambled.
bool OpenMessage(std::uint8_t* m, std::size_t size, const std::uint8_t* key) {
    if (size < msg::Overhead || size > kMaxMessage + longframe::Overhead) return false;
    if (getBE16(m) != PACK_MAGIC) return false;
    const std::uint32_t n = getBE32(m + msg::Length);
    if (n < 6 || std::size_t{n} + 50 != size) return false;
    if (getBE16(m + size - 2) != PACK_TRAILER) return false;
    if (getChecksum(m + msg::Checksum) != PackChecksum(m + msg::Salt, n + 2)) return false;
    Unscramble(m + msg::Salt, n + 6, key);
    return MessagePayloadLength(m) == n - 6;
}

// The id field is cleared to kConnectionIdSize bytes and at most 16 characters are copied, so a
// 16-character id has no terminating zero. ConnectionIdOf relies on its maxChars bound for that
// case.
void SetConnectionId(std::uint8_t* frame, std::string_view id) {
    std::memset(frame + msg::ConnectionId, 0, kConnectionIdSize);
    std::memcpy(frame + msg::ConnectionId, id.data(), std::min<std::size_t>(id.size(), 16));
}

std::string ConnectionIdOf(const std::uint8_t* frame, std::size_t size, std::size_t maxChars) {
    // A frame too short to reach the id field yields an empty string. Otherwise reading stops at
    // the first zero, the end of the frame or maxChars, whichever comes first.
    if (size <= msg::ConnectionId) return {};
    const std::size_t avail = std::min(size - msg::ConnectionId, maxChars);
    const char* p = reinterpret_cast<const char*>(frame + msg::ConnectionId);
    return std::string(p, strnlen(p, avail));
}

// Recomputes the checksum only when Length plus longframe::Overhead equals the frame size. A frame
// whose sizes disagree is left unchanged, with no error.
void SealLongFrame(std::uint8_t* frame, std::size_t size) {
    const std::uint32_t L = getBE32(frame + msg::Length);
    if (std::size_t{L} + longframe::Overhead != size) return;
    putChecksum(frame + msg::Checksum, PackChecksum(frame + msg::Salt, L + 2));
}

bool LongFrameChecksumOk(const std::uint8_t* frame, std::size_t size) {
    const std::uint32_t L = getBE32(frame + msg::Length);
    if (std::size_t{L} + longframe::Overhead != size) return false;
    return getChecksum(frame + msg::Checksum) == PackChecksum(frame + msg::Salt, L + 2);
}

// Splits the message bytes from offset 36 up to, but not including, its 2-byte trailer into
// fragments of at most fragmentSize bytes. For example, a 2500-byte body with fragmentSize 1000
// gives frames of 1000, 1000 and 500 bytes with indexes 1 to 3. A message shorter than
// msg::Overhead, or a fragmentSize of 0, gives no frames.
std::vector<Bytes> BuildLongFrames(std::span<const std::uint8_t> message, std::size_t fragmentSize,
                                   std::uint32_t tick) {
    std::vector<Bytes> frames;
    if (message.size() < msg::Overhead || fragmentSize == 0) return frames;
    const std::size_t body = message.size() - 38;  // offset 36 up to the trailer
    const std::size_t count = FragmentCount(message.size(), fragmentSize);
    frames.reserve(count);
    for (std::size_t index = 1, off = 0; off < body; ++index) {
        const std::size_t L = std::min(fragmentSize, body - off);
        Bytes f(L + longframe::Overhead, 0);
        // Every fragment repeats the message's magic, connection id and sequence, so the fragments
        // can be matched to one message. Count and Index tell where each one belongs.
        std::memcpy(&f[0], message.data(), msg::Kind);  // magic and connection id
        f[msg::Kind] = PACK_DATA;
        std::memcpy(&f[msg::Sequence], message.data() + msg::Sequence, 4);
        putBE16(&f[msg::Count], static_cast<std::uint16_t>(count));
        putBE16(&f[msg::Index], static_cast<std::uint16_t>(index));
        putBE32(&f[msg::Tick1], tick);
        putBE32(&f[msg::Tick2], tick);
        putBE32(&f[msg::Length], static_cast<std::uint32_t>(L));
        std::memcpy(&f[longframe::Header], message.data() + 36 + off, L);
        putBE16(&f[longframe::Header + L], PACK_TRAILER);
        // The fragment bytes are copied as they stand, so the checksum covers the already
        // scrambled body.
        SealLongFrame(f.data(), f.size());
        frames.push_back(std::move(f));
        off += L;
    }
    return frames;
}

// Only the data bytes are scrambled, with positions counted from the start of the data. The length
// field is 16 bits wide and the frame has no checksum.
Bytes BuildShortFrame(std::uint32_t sequence, std::uint16_t commandWord, std::span<const std::uint8_t> data,
                      const std::uint8_t* key) {
    Bytes f(data.size() + shortframe::Overhead, 0);
    putBE16(&f[0], PACK_MAGIC);
    f[2] = 0;
    putBE32(&f[shortframe::Sequence], sequence);
    putBE16(&f[shortframe::Command], commandWord);
    putBE16(&f[shortframe::Length], static_cast<std::uint16_t>(data.size()));
    if (!data.empty()) std::memcpy(&f[shortframe::Data], data.data(), data.size());
    Scramble(&f[shortframe::Data], data.size(), key);
    putBE16(&f[shortframe::Data + data.size()], PACK_TRAILER);
    return f;
}

}  // namespace qlterminal
