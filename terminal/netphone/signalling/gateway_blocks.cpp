/*
 * Encodes and decodes gateway blocks: an 8-byte head holding the big-endian command and body
 * length, then a fixed-layout body. Encoders allocate a zero-filled head plus body, so short text
 * fields end in NUL and unwritten bytes stay zero. Received data passes DecodeBlock first, which
 * checks the length field against the size, then a per-command decoder that checks command and
 * body size. putOffer and getOffer share one field order, used after the state byte in 203 and
 * after the 97 bytes of number, names and flag in 210.
 */
#include "terminal/netphone/signalling/gateway_blocks.h"

#include <algorithm>
#include <cstring>

namespace qlterminal::netphone {

namespace {

// The zero fill is what supplies the NUL terminators, because putText writes no terminator itself.
Bytes head(std::uint32_t command, std::size_t bodyLength) {
    Bytes b(kHeadSize + bodyLength, 0);
    putBE32(&b[0], command);
    putBE32(&b[4], static_cast<std::uint32_t>(bodyLength));
    return b;
}

// A NUL-terminated text in a field of `width` bytes (cut to width - 1).
void putText(std::uint8_t* p, std::size_t width, const std::string& text) {
    std::memcpy(p, text.data(), std::min(text.size(), width - 1));
}

// A field with no NUL yields all width bytes.
std::string getText(const std::uint8_t* p, std::size_t width) {
    const auto* end = std::find(p, p + width, std::uint8_t{0});
    return std::string(p, end);
}

void putInt(std::uint8_t* p, std::int32_t v) { putBE32(p, static_cast<std::uint32_t>(v)); }
std::int32_t getInt(const std::uint8_t* p) { return static_cast<std::int32_t>(getBE32(p)); }

// Writes 32 bytes: audio payload type, reason, audio port, video payload type, video port, value A
// and value B, each as big-endian 4 bytes, then the four raw bytes of value C.
void putOffer(std::uint8_t* p, const MediaOffer& m) {
    const std::int32_t numbers[] = {m.audioPayloadType, m.reason,  m.remoteAudioPort, m.videoPayloadType,
                                    m.remoteVideoPort,  m.valueA,  m.valueB};
    for (std::int32_t v : numbers) {
        putInt(p, v);
        p += 4;
    }
    std::memcpy(p, m.valueC.data(), 4);
}

void getOffer(const std::uint8_t* p, MediaOffer& m) {
    std::int32_t* numbers[] = {&m.audioPayloadType, &m.reason,  &m.remoteAudioPort, &m.videoPayloadType,
                               &m.remoteVideoPort,  &m.valueA,  &m.valueB};
    for (std::int32_t* v : numbers) {
        *v = getInt(p);
        p += 4;
    }
    std::memcpy(m.valueC.data(), p, 4);
}

constexpr std::size_t kProgressOffer = 1;   // after the state byte
// 97 is three 32-byte texts (number, terminal, gateway) plus the flag byte.
constexpr std::size_t kIncomingOffer = 97;  // after number, names and flag

}  // namespace

// The body holds caller at body offset 0, password at 32 and number at 64 in a 50-byte field; the
// b[] indexes add the 8-byte head.
Bytes EncodePlaceCall(const PlaceCall& call) {
    Bytes b = head(kPlaceCall, kPlaceCallBody);
    putText(&b[8], 32, call.caller);
    putText(&b[40], 32, call.password);
    putText(&b[72], 50, call.number);
    return b;
}

// A head only, with body length 0, so the whole block is 8 bytes.
Bytes EncodeHangupOutgoing() { return head(kHangupOutgoing, 0); }

Bytes EncodeProgress(const Progress& p) {
    Bytes b = head(kProgress, kProgressBody);
    std::uint8_t* d = &b[8];
    d[0] = p.state;
    putOffer(d + kProgressOffer, p);
    return b;
}

Bytes EncodeCallBody(std::uint32_t command, const CallBody& c) {
    Bytes b = head(command, kIncomingBody);
    std::uint8_t* d = &b[8];
    putText(d, 32, c.number);
    putText(d + 32, 32, c.terminal);
    putText(d + 64, 32, c.gateway);
    d[96] = c.flag;
    // A 211 or 213 block keeps its offer bytes zero, though its body is still the full 134 bytes.
    if (command == kIncomingCall) putOffer(d + kIncomingOffer, c);
    return b;
}

// Example: a 45-byte block whose length field reads 37 is accepted. The same block with one extra
// trailing byte is rejected, and so is anything over 65536 bytes in total.
std::optional<Block> DecodeBlock(const std::uint8_t* data, std::size_t size) {
    if (!data || size < kHeadSize || size > kMaxBlock) return std::nullopt;
    const std::uint32_t length = getBE32(data + 4);
    if (static_cast<std::size_t>(length) + kHeadSize != size) return std::nullopt;
    return Block{getBE32(data), Bytes(data + kHeadSize, data + size)};
}

std::optional<PlaceCall> DecodePlaceCall(const Block& b) {
    // This decoder needs an exact body size. The other two accept longer bodies and ignore the
    // trailing bytes.
    if (b.command != kPlaceCall || b.body.size() != kPlaceCallBody) return std::nullopt;
    return PlaceCall{getText(&b.body[0], 32), getText(&b.body[32], 32), getText(&b.body[64], 50)};
}

std::optional<Progress> DecodeProgress(const Block& b) {
    if (b.command != kProgress || b.body.size() < kProgressBody) return std::nullopt;
    const std::uint8_t* d = b.body.data();
    Progress p;
    p.state = d[0];
    getOffer(d + kProgressOffer, p);
    return p;
}

std::optional<CallBody> DecodeCallBody(const Block& b) {
    if ((b.command != kIncomingCall && b.command != kAnswer && b.command != kHangupIncoming) ||
        b.body.size() < kIncomingBody)
        return std::nullopt;
    const std::uint8_t* d = b.body.data();
    CallBody c;
    c.number = getText(d, 32);
    c.terminal = getText(d + 32, 32);
    c.gateway = getText(d + 64, 32);
    c.flag = d[96];
    // The offer is read for 211 and 213 as well. In bodies built by EncodeCallBody these bytes are
    // zero, so the payload types read as 0, not -1.
    getOffer(d + kIncomingOffer, c);
    return c;
}

}  // namespace qlterminal::netphone
