#pragma once
// Digests and signatures of the update server's file list: SHA-256 of each file and an Ed25519
// signature over the list text. Keys and signatures are stored as one line of hexadecimal digits.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519PrivateKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

std::string toHex(const std::uint8_t* data, std::size_t size);
// Parses exactly `size` bytes of hexadecimal text (surrounding white space allowed).
bool fromHex(std::string_view text, std::uint8_t* out, std::size_t size);

// SHA-256 of a whole file as 64 lower-case hex digits; nullopt when it cannot be read.
std::optional<std::string> sha256File(const std::filesystem::path& path);
std::string sha256Hex(std::string_view data);

Ed25519PublicKey publicKeyOf(const Ed25519PrivateKey& key);
Ed25519Signature sign(const Ed25519PrivateKey& key, std::string_view message);
bool verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature);

// A new private key from the system's random source.
std::optional<Ed25519PrivateKey> generatePrivateKey();

// Key and signature files: one line of hex digits.
std::optional<Ed25519PrivateKey> readPrivateKey(const std::filesystem::path& path);
std::optional<Ed25519PublicKey> readPublicKey(const std::filesystem::path& path);
std::optional<Ed25519Signature> parseSignature(std::string_view text);

// Writes `text` to `path`, readable by the owner only when `secret`.
bool writeTextFile(const std::filesystem::path& path, std::string_view text, bool secret = false);
std::optional<std::string> readTextFile(const std::filesystem::path& path, std::size_t maxBytes = 64u << 20);

}  // namespace updater
