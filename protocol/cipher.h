#pragma once
// The text cipher and digests of the client: DES in ECB mode over text padded with a carriage
// return and zero bytes, upper-case hexadecimal forms, and MD5 in raw and hexadecimal form.
// Texts here are byte strings (GBK on the wire); keys use their first 8 bytes, zero-padded.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kNotHexError = "Error: not a Hex String";

class NotHexError : public std::runtime_error {
public:
    NotHexError() : std::runtime_error(std::string(kNotHexError)) {}
};

std::string EncipherText(std::string_view key, std::string_view plain);
std::string DecipherText(std::string_view key, std::string_view cipher);

std::string ToHex(std::string_view bytes);                 // two upper-case digits per byte
std::string FromHex(std::string_view hex);                 // throws NotHexError
std::string EncipherToHex(std::string_view key, std::string_view plain);
std::string DecipherFromHex(std::string_view key, std::string_view hex);  // throws NotHexError

using Digest = std::array<std::uint8_t, 16>;
Digest Md5(std::string_view text);
std::string Md5Raw(std::string_view text);   // the 16 digest bytes as a text
std::string Md5Hex(std::string_view text);   // 32 lower-case digits
bool DigestEqual(const std::uint8_t* a, const std::uint8_t* b);

}  // namespace orvane
