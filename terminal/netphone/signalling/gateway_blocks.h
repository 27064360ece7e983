#pragma once
// Call signalling between the net phone engine and a telephone gateway: command blocks carried as
// memory files. A block is command (32-bit big-endian), body length L (32-bit big-endian), body.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "terminal/transport/packet_format.h"

namespace qlterminal::netphone {

enum Command : std::uint32_t {
    kPlaceCall = 201,         // engine -> gateway
    kHangupOutgoing = 202,    // engine -> gateway
    kProgress = 203,          // gateway -> engine
    kIncomingCall = 210,      // gateway -> engine
    kAnswer = 211,            // engine -> gateway
    kHangupIncoming = 213,    // both ways
};

inline constexpr std::size_t kHeadSize = 8;
inline constexpr std::size_t kPlaceCallBody = 114;
inline constexpr std::size_t kProgressBody = 37;
inline constexpr std::size_t kIncomingBody = 134;
inline constexpr std::size_t kMaxBlock = 65536;

// 201: who calls and which number.
struct PlaceCall {
    std::string caller, password, number;
};

// The media a gateway offers and its pass-through values: 33 bytes in 203 and 210 blocks
// (seven 32-bit big-endian numbers, then value C unconverted).
struct MediaOffer {
    std::int32_t audioPayloadType = -1, reason = 0, remoteAudioPort = 0;
    std::int32_t videoPayloadType = -1, remoteVideoPort = 0;
    std::int32_t valueA = 0, valueB = 0;
    std::array<std::uint8_t, 4> valueC{};
};

// 203: call progress.
struct Progress : MediaOffer {
    std::uint8_t state = 0;
};

// 210, 211 and 213 share one 134-byte body.
struct CallBody : MediaOffer {
    CallBody() = default;
    CallBody(std::string n, std::string t, std::string g, std::uint8_t f)
        : number(std::move(n)), terminal(std::move(t)), gateway(std::move(g)), flag(f) {}
    std::string number, terminal, gateway;
    std::uint8_t flag = 0;  // 12 answer, 13 hang up
};

// A received block: its command and body, when the length field matches the size.
struct Block {
    std::uint32_t command = 0;
    Bytes body;
};

Bytes EncodePlaceCall(const PlaceCall& call);
Bytes EncodeHangupOutgoing();
Bytes EncodeProgress(const Progress& progress);
// 210, 211 or 213. The engine's 211 and 213 carry number, names and flag only.
Bytes EncodeCallBody(std::uint32_t command, const CallBody& body);

std::optional<Block> DecodeBlock(const std::uint8_t* data, std::size_t size);
std::optional<PlaceCall> DecodePlaceCall(const Block& block);
std::optional<Progress> DecodeProgress(const Block& block);
std::optional<CallBody> DecodeCallBody(const Block& block);

}  // namespace qlterminal::netphone
