#pragma once
// Passwords at rest. The login digest needs each terminal's password itself, so it cannot be kept as
// a one-way hash; it is kept enciphered (AES-256-GCM: 12-byte nonce, ciphertext, 16-byte tag) with a
// key in a separate file "<database>.key" (mode 0600). lumafon-server seals its users' passwords the
// same way, which lets --accounts read them with that database's key file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan {

class PasswordSeal {
public:
    static constexpr std::size_t kKeySize = 32;
    // Loads "<database>.key"; creates it with a fresh key when `create` and it does not exist.
    // Throws std::runtime_error with a readable message on failure.
    static PasswordSeal forDatabase(const std::filesystem::path& database, bool create);
    explicit PasswordSeal(const std::array<std::uint8_t, kKeySize>& key) : key_(key) {}

    std::vector<std::uint8_t> seal(std::string_view password) const;
    std::optional<std::string> unseal(const std::vector<std::uint8_t>& blob) const;

private:
    std::array<std::uint8_t, kKeySize> key_;
};

}  // namespace quorlan
