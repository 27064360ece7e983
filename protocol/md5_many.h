#pragma once
// MD5 of many messages at once. A file sender and receiver hash every block they move; one digest
// is a serial chain, so eight messages of the same length are hashed side by side in the lanes of
// vector registers (when the processor has AVX2), the rest one at a time.

#include <cstdint>
#include <span>

#include "protocol/cipher.h"

namespace orvane {

// out[i] = Md5(messages[i]); `out` holds messages.size() digests.
void Md5Many(std::span<const std::span<const std::uint8_t>> messages, Digest* out);

}  // namespace orvane
