#pragma once
// Where each command that the server hands on names its receiver and, when it does, its sender.
// Offsets count in the data (the bytes after the code byte). The server forwards the command to the
// user at the receiver offset and, where a sender field exists, checks it against the session.

#include <cstdint>
#include <optional>
#include <span>

namespace orvane {

struct RelayFields {
    std::uint8_t code;
    std::uint16_t receiverOffset;
    std::int16_t senderOffset;  // -1: the command names no sender
};

// The fields of a relayed command (every relayed command of the catalogue and CMD_PEER_ENDPOINTS),
// or none for a command that is not handed on.
std::optional<RelayFields> FindRelayFields(std::uint8_t code);

// The 32-bit id at a data offset of a payload (code byte first); none when the payload is short.
std::optional<std::int32_t> PayloadId(std::span<const std::uint8_t> payload, std::uint16_t dataOffset);

}  // namespace orvane
