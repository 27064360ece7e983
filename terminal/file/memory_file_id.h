#pragma once
// The id of a memory file: MD5 of the receiver's name and the data, in lower-case hexadecimal.
// Senders that offer the same block again use it to find the earlier transfer.

#include <nettle/md5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlterminal {

inline std::string HexDigest(md5_ctx& ctx) {
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (std::uint8_t b : digest) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

inline std::string MemoryFileId(std::string_view receiver, const std::uint8_t* data, std::size_t length) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, receiver.size(), reinterpret_cast<const std::uint8_t*>(receiver.data()));
    md5_update(&ctx, length, data);
    return HexDigest(ctx);
}

}  // namespace qlterminal
