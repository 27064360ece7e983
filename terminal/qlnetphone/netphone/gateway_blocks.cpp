/*
 * Builds and parses gateway command blocks: an 8-byte head of big-endian command and body length,
 * then a fixed-layout body. Encoders zero the whole buffer first, so shorter texts end in NUL and
 * unused bytes stay zero. DecodeBlock checks the head against the received size. DecodePlaceCall,
 * DecodeProgress or DecodeCallBody then checks command and body size and reads fields at fixed
 * offsets. Progress and 210 bodies carry the same offer: seven big-endian numbers, then four raw
 * bytes.
 */
#include "gateway_blocks.h"

#include <algorithm>
#include <cstring>

namespace qlterminal::netphone {

namespace {

// Zero-filled, so text fields written by putText stay NUL-terminated.
Bytes head(std::uint32_t command, std::size_t bodyLength) {
    Bytes b(kHeadSize + bodyLength, 0);
    putBE32(&b[0], command);
    putBE32(&b[4], static_cast<std::uint32_t>(bodyLength));
    return b;
}

// A NUL-terminated text in a field of `width` bytes (cut to width - 1).
void putText(std::uint8_t* p, std::size_t width, const std::string& text) {
    // Writes no terminator and relies on the zeroed buffer. The cut to width - 1 keeps the field's
    // last byte zero.
    std::memcpy(p, text.data(), std::min(text.size(), width - 1));
}

// Returns width characters when the field has no NUL.
std::string getText(const std::uint8_t* p, std::size_t width) {
    const auto* end = std::find(p, p + width, std::uint8_t{0});
    return std::string(p, end);
}

void putInt(std::uint8_t* p, std::int32_t v) { putBE32(p, static_cast<std::uint32_t>(v)); }
std::int32_t getInt(const std::uint8_t* p) { return static_cast<std::int32_t>(getBE32(p)); }

}  // namespace

// Body offsets are caller 0, password 32 and number 64 (50 bytes), 114 bytes in total; b[] indexes
// include the 8-byte head.
Bytes EncodePlaceCall(const PlaceCall& call) {
    Bytes b = head(kPlaceCall, kPlaceCallBody);
    putText(&b[8], 32, call.caller);
    putText(&b[40], 32, call.password);
    putText(&b[72], 50, call.number);
    return b;
}

// Carries no body, and its length field is 0.
Bytes EncodeHangupOutgoing() { return head(kHangupOutgoing, 0); }

Bytes EncodeProgress(const Progress& p) {
    Bytes b = head(kProgress, kProgressBody);
    std::uint8_t* d = &b[8];
    d[0] = p.state;
    // The offer fills body bytes 1 to 32 after the state byte. Bytes 33 to 36 of the 37-byte body
    // stay zero.
    putInt(d + 1, p.audioPayloadType);
    putInt(d + 5, p.reason);
    putInt(d + 9, p.remoteAudioPort);
    putInt(d + 13, p.videoPayloadType);
    putInt(d + 17, p.remoteVideoPort);
    putInt(d + 21, p.valueA);
    putInt(d + 25, p.valueB);
    std::memcpy(d + 29, p.valueC.data(), 4);
    return b;
}

Bytes EncodeCallBody(std::uint32_t command, const CallBody& c) {
    Bytes b = head(command, kIncomingBody);
    std::uint8_t* d = &b[8];
    putText(d, 32, c.number);
    putText(d + 32, 32, c.terminal);
    putText(d + 64, 32, c.gateway);
    d[96] = c.flag;
    // Only 210 carries an offer, at body bytes 97 to 128. For 211 and 213, those bytes stay zero.
    if (command == kIncomingCall) {
        putInt(d + 97, c.audioPayloadType);
        putInt(d + 101, c.reason);
        putInt(d + 105, c.remoteAudioPort);
        putInt(d + 109, c.videoPayloadType);
        putInt(d + 113, c.remoteVideoPort);
        putInt(d + 117, c.valueA);
        putInt(d + 121, c.valueB);
        std::memcpy(d + 125, c.valueC.data(), 4);
    }
    return b;
}

// Example: 8 + 37 = 45 bytes with a length field of 37 passes. 46 bytes with the same field fail,
// as does any block over 65536 bytes.
std::optional<Block> DecodeBlock(const std::uint8_t* data, std::size_t size) {
    if (!data || size < kHeadSize || size > kMaxBlock) return std::nullopt;
    const std::uint32_t length = getBE32(data + 4);
    if (static_cast<std::size_t>(length) + kHeadSize != size) return std::nullopt;
    return Block{getBE32(data), Bytes(data + kHeadSize, data + size)};
}

std::optional<PlaceCall> DecodePlaceCall(const Block& b) {
    // Requires the exact 114-byte body, while the other decoders accept longer bodies and ignore
    // the rest.
    if (b.command != kPlaceCall || b.body.size() != kPlaceCallBody) return std::nullopt;
    return PlaceCall{getText(&b.body[0], 32), getText(&b.body[32], 32), getText(&b.body[64], 50)};
}

std::optional<Progress> DecodeProgress(const Block& b) {
    if (b.command != kProgress || b.body.size() < kProgressBody) return std::nullopt;
    const std::uint8_t* d = b.body.data();
    Progress p;
    p.state = d[0];
    p.audioPayloadType = getInt(d + 1);
    p.reason = getInt(d + 5);
    p.remoteAudioPort = getInt(d + 9);
    p.videoPayloadType = getInt(d + 13);
    p.remoteVideoPort = getInt(d + 17);
    p.valueA = getInt(d + 21);
    p.valueB = getInt(d + 25);
    std::memcpy(p.valueC.data(), d + 29, 4);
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
    // The offer is read for 211 and 213 too. From zeroed encodings, their payload types come out
    // as 0, not -1.
    c.audioPayloadType = getInt(d + 97);
    c.reason = getInt(d + 101);
    c.remoteAudioPort = getInt(d + 105);
    c.videoPayloadType = getInt(d + 109);
    c.remoteVideoPort = getInt(d + 113);
    c.valueA = getInt(d + 117);
    c.valueB = getInt(d + 121);
    std::memcpy(c.valueC.data(), d + 125, 4);
    return c;
}

}  // namespace qlterminal::netphone
