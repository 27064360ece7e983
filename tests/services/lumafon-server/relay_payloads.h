#pragma once
// Relayed commands made from the catalogue's lengths, for the relay tests on one node and on two.

#include <algorithm>
#include <cstdint>
#include <string>

#include "protocol/command_catalogue.h"
#include "tests/support/wire_client.h"

namespace lumafon::test {

// A payload of the catalogue's length with the receiver, the sender and a transfer id where the
// command keeps them (payload offsets; -1: none).
struct RelayCase {
    std::uint8_t code;
    std::uint32_t length;
    int receiverAt, senderAt;
    int transferAt = -1;
    const char* transfer = "";
};

inline Payload relayPayload(const RelayCase& c, std::int32_t receiver, std::int32_t sender) {
    Payload p(c.length, 0);
    p[0] = c.code;
    auto put = [&](int at, std::int32_t v) {
        for (int i = 0; i < 4; ++i) p[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    using namespace orvane;
    if (c.code == CMD_AUDIO_DATA) put(13, 40);
    if (c.code == CMD_VIDEO_DATA) put(26, 1024);
    if (c.code == CMD_FILE_ANSWER) p[5] = 1;  // accepted
    put(c.receiverAt, receiver);
    if (c.senderAt >= 0) put(c.senderAt, sender);
    if (c.transferAt >= 0) {
        std::string id = c.transfer;
        p[static_cast<std::size_t>(c.transferAt)] = static_cast<std::uint8_t>(id.size());
        std::copy(id.begin(), id.end(), p.begin() + c.transferAt + 1);
    }
    if (c.length > 1 + 4 + 4) p.back() = 0x5A;  // a recognisable last byte past the ids
    return p;
}

}  // namespace lumafon::test
