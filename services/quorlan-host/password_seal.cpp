/*
 * Keeps passwords enciphered under AES-256-GCM with a 32-byte key that is read from, or first
 * written to, a file beside the database. forDatabase loads or creates that key and builds a
 * PasswordSeal around it. seal lays out a blob as a fresh 12-byte nonce, then the ciphertext, then
 * a 16-byte tag. unseal takes that layout apart, recomputes the tag and returns the password only
 * when the tags match.
 */
#include "password_seal.h"

#include <fcntl.h>
#include <nettle/gcm.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorlan {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = GCM_DIGEST_SIZE;

// Loops because getrandom may return fewer bytes than asked for, and retries on EINTR; any other
// failure throws rather than leave bytes unfilled.
void fillRandom(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random source");
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
}

}  // namespace

PasswordSeal PasswordSeal::forDatabase(const std::filesystem::path& database, bool create) {
    std::filesystem::path file = database;
    file += ".key";
    std::array<std::uint8_t, kKeySize> key{};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file with create set gets a new key; O_EXCL makes creation fail rather than
    // overwrite a key file that appeared after the first open.
    if (fd < 0 && errno == ENOENT && create) {
        fillRandom(key.data(), key.size());
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot create the key file " + file.string() + ": " + std::strerror(errno));
        const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        ::close(fd);
        if (!ok) throw std::runtime_error("cannot write the key file " + file.string());
        return PasswordSeal(key);
    }
    if (fd < 0) throw std::runtime_error("cannot open the key file " + file.string() + ": " + std::strerror(errno));
    // A single read must return exactly kKeySize bytes, so a shorter or empty file is reported as
    // damaged.
    const ssize_t got = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(key.size()))
        throw std::runtime_error("the key file " + file.string() + " is damaged (expected 32 bytes)");
    return PasswordSeal(key);
}

std::vector<std::uint8_t> PasswordSeal::seal(std::string_view password) const {
    // Example: a 5-byte password gives a 12 + 5 + 16 = 33-byte blob, and the fresh nonce makes two
    // seals of the same password differ.
    std::vector<std::uint8_t> blob(kNonceSize + password.size() + kTagSize);
    fillRandom(blob.data(), kNonceSize);
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key_.data());
    gcm_aes256_set_iv(&ctx, kNonceSize, blob.data());
    gcm_aes256_encrypt(&ctx, password.size(), blob.data() + kNonceSize,
                       reinterpret_cast<const std::uint8_t*>(password.data()));
    gcm_aes256_digest(&ctx, kTagSize, blob.data() + kNonceSize + password.size());
    return blob;
}

std::optional<std::string> PasswordSeal::unseal(const std::vector<std::uint8_t>& blob) const {
    // A blob of exactly 28 bytes unseals to an empty password.
    if (blob.size() < kNonceSize + kTagSize) return std::nullopt;
    const std::size_t n = blob.size() - kNonceSize - kTagSize;
    std::string plain(n, '\0');
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key_.data());
    gcm_aes256_set_iv(&ctx, kNonceSize, blob.data());
    gcm_aes256_decrypt(&ctx, n, reinterpret_cast<std::uint8_t*>(plain.data()), blob.data() + kNonceSize);
    std::uint8_t tag[kTagSize];
    gcm_aes256_digest(&ctx, kTagSize, tag);
    // Every tag byte is compared without an early exit; on a mismatch the decrypted text is
    // discarded.
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < kTagSize; ++i) diff |= tag[i] ^ blob[kNonceSize + n + i];
    if (diff != 0) return std::nullopt;
    return plain;
}

}  // namespace quorlan
