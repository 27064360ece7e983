/*
 * Turns text into DES ciphertext and back, with upper-case hexadecimal forms, and computes MD5
 * digests as a Digest, as raw bytes or as lower-case hex. EncipherText pads and encrypts, and
 * DecipherText undoes both steps. The hex pair wraps each of them in ToHex or FromHex. A cipher
 * made by EncipherText deciphers to the input up to its first zero byte.
 */
#include "protocol/cipher.h"

#include <nettle/des.h>
#include <nettle/md5.h>

#include <cstring>

namespace orvane {
namespace {

// Keys are used as given: DES ignores the parity bits, so no parity fix-up is applied and weak
// keys are not refused (the deployment key is a setting; any 8 bytes must work).
des_ctx makeKey(std::string_view key) {
    std::uint8_t raw[DES_KEY_SIZE] = {};
    // A key shorter than DES_KEY_SIZE leaves the rest of raw zero, and a longer one contributes
    // only its first bytes: key "abc" becomes a, b, c and five zero bytes.
    std::memcpy(raw, key.data(), key.size() < DES_KEY_SIZE ? key.size() : DES_KEY_SIZE);
    des_ctx ctx;
    des_set_key(&ctx, raw);
    return ctx;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string EncipherText(std::string_view key, std::string_view plain) {
    // Text ends at its first zero byte, as a C string does; zero bytes never travel.
    std::string block(plain.substr(0, plain.find('\0')));
    block.push_back('\r');
    // Rounds up to whole 8-byte DES blocks. "abc" plus the return is 4 bytes and grows to 8, seven
    // characters plus the return fill 8 exactly, and eight characters need 16. An empty text still
    // yields one block.
    block.resize((block.size() + 7) / 8 * 8, '\0');
    des_ctx ctx = makeKey(key);
    auto* data = reinterpret_cast<std::uint8_t*>(block.data());
    des_encrypt(&ctx, block.size(), data, data);
    return block;
}

std::string DecipherText(std::string_view key, std::string_view cipher) {
    // A tail shorter than one block is dropped, so 13 cipher bytes decipher as 8.
    std::string plain(cipher.substr(0, cipher.size() / 8 * 8));
    des_ctx ctx = makeKey(key);
    auto* data = reinterpret_cast<std::uint8_t*>(plain.data());
    des_decrypt(&ctx, plain.size(), data, data);
    while (!plain.empty() && plain.back() == '\0') plain.pop_back();
    // With the zero padding stripped, this removes the carriage return that EncipherText appended.
    if (!plain.empty()) plain.pop_back();
    return plain;
}

std::string ToHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

std::string FromHex(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    // Each pair of digits makes one byte; a lone final digit of an odd-length text is not read.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) throw NotHexError();
        bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
    return bytes;
}

std::string EncipherToHex(std::string_view key, std::string_view plain) { return ToHex(EncipherText(key, plain)); }

std::string DecipherFromHex(std::string_view key, std::string_view hex) { return DecipherText(key, FromHex(hex)); }

Digest Md5(std::string_view text) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    Digest digest;
    md5_digest(&ctx, digest.size(), digest.data());
    return digest;
}

std::string Md5Raw(std::string_view text) {
    Digest d = Md5(text);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string Md5Hex(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    Digest d = Md5(text);
    std::string hex;
    for (std::uint8_t b : d) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

// Compares exactly 16 bytes, the Digest size, so both pointers must reach that many bytes.
bool DigestEqual(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

}  // namespace orvane
