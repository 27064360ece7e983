/*
 * Lays a call record out as the fixed 174-byte block from its header. The three texts are
 * zero-padded and cut to leave a terminating NUL, and each 32-bit field is copied in host byte
 * order at its offset.
 */
#include "call_record.h"

#include <algorithm>
#include <cstring>

namespace quorlan_gateway {

namespace {

void putText(std::uint8_t* at, std::size_t size, const std::string& text) {
    // At most size-1 bytes are copied into the zeroed array, so the field always ends in NUL.
    std::memcpy(at, text.data(), std::min(text.size(), size - 1));
}

void putInt(std::uint8_t* at, std::int32_t value) {
    // Uses memcpy because offsets such as 162 are not 4-byte aligned.
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

std::array<std::uint8_t, CallRecord::kSize> CallRecord::encode() const {
    std::array<std::uint8_t, kSize> r{};
    putText(&r[kTerminal], kTextSize, terminal);
    putText(&r[kNumber], kTextSize, number);
    putInt(&r[kStart], start);
    putInt(&r[kSeconds], seconds);
    putText(&r[kSipCallId], kSipCallIdSize, sipCallId);
    putInt(&r[kDirection], direction);
    putInt(&r[kStatus], status);
    putInt(&r[kEndedBy], endedBy);
    return r;
}

}  // namespace quorlan_gateway
