#pragma once
// Passwords at rest. The login digest needs the clear password on the server, so a one-way hash
// cannot be stored; instead each password is enciphered (AES-256-GCM, random nonce) under a server
// key kept in its own file beside the database, created with mode 0600. Neither the key nor any
// password is ever logged.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumafon::server {

class PasswordVault {
public:
    static constexpr std::size_t kKeySize = 32;

    // Loads the key file; when it does not exist and `create` is set, makes it (mode 0600) with a
    // fresh random key. Throws std::runtime_error when the file cannot be read or made, or has the
    // wrong size.
    static PasswordVault open(const std::filesystem::path& keyFile, bool create = true);
    // A vault over a given key (tests and the fuzzer).
    explicit PasswordVault(const std::array<std::uint8_t, kKeySize>& key) : key_(key) {}

    std::vector<std::uint8_t> seal(std::string_view password) const;
    // None when the blob was not made with this key or was altered.
    std::optional<std::string> unseal(const std::vector<std::uint8_t>& blob) const;

    // The key file that belongs to a database file: "<db>.key".
    static std::filesystem::path keyFileFor(const std::filesystem::path& dbFile);

private:
    std::array<std::uint8_t, kKeySize> key_;
};

// Bytes from the system's random source.
void FillRandom(std::uint8_t* out, std::size_t n);

}  // namespace lumafon::server
