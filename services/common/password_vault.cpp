/*
 * Holds the server's 32-byte key and uses it with Nettle's AES-256-GCM to turn passwords into
 * blobs and back. open loads the key file or, when allowed, creates it with a random key from
 * FillRandom; seal and unseal then use only that key. A blob is the 12-byte nonce, then the
 * enciphered password (as long as the clear text), then the tag. A 5-byte password gives 12 + 5 +
 * 16 = 33 bytes.
 */
#include "services/common/password_vault.h"

#include <fcntl.h>
#include <nettle/gcm.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumafon::server {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = GCM_DIGEST_SIZE;

std::runtime_error fileError(const std::filesystem::path& file, const char* what) {
    // errno is read here, so the error must be built right after the call that failed.
    return std::runtime_error(std::string(what) + " " + file.string() + ": " + std::strerror(errno));
}

}  // namespace

void FillRandom(std::uint8_t* out, std::size_t n) {
    // getrandom may return fewer bytes than asked, so it loops until `n` is filled. EINTR retries;
    // any other error throws.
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

std::filesystem::path PasswordVault::keyFileFor(const std::filesystem::path& dbFile) {
    std::filesystem::path key = dbFile;
    key += ".key";
    return key;
}

PasswordVault PasswordVault::open(const std::filesystem::path& keyFile, bool create) {
    std::array<std::uint8_t, kKeySize> key{};
    int fd = ::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file with `create` set makes a new key; every other open failure reaches the
    // throw below.
    if (fd < 0 && errno == ENOENT && create) {
        FillRandom(key.data(), key.size());
        // O_EXCL makes creation fail rather than overwrite a key file that appeared after the read
        // attempt. The key is written and fsynced before the vault is returned.
        fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw fileError(keyFile, "cannot create the server key file");
        bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) throw fileError(keyFile, "cannot write the server key file");
        return PasswordVault(key);
    }
    if (fd < 0) throw fileError(keyFile, "cannot open the server key file");
    ssize_t got = ::read(fd, key.data(), key.size());
    char extra;
    // A second one-byte read detects a file longer than the key; a short file or a long file is
    // refused.
    bool longer = ::read(fd, &extra, 1) > 0;
    ::close(fd);
    if (got != static_cast<ssize_t>(key.size()) || longer)
        throw std::runtime_error("the server key file " + keyFile.string() + " is damaged (expected 32 bytes)");
    return PasswordVault(key);
}

std::vector<std::uint8_t> PasswordVault::seal(std::string_view password) const {
    std::vector<std::uint8_t> blob(kNonceSize + password.size() + kTagSize);
    // A fresh nonce for each seal, so sealing the same password twice gives different blobs.
    FillRandom(blob.data(), kNonceSize);
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key_.data());
    gcm_aes256_set_iv(&ctx, kNonceSize, blob.data());
    gcm_aes256_encrypt(&ctx, password.size(), blob.data() + kNonceSize,
                       reinterpret_cast<const std::uint8_t*>(password.data()));
    gcm_aes256_digest(&ctx, kTagSize, blob.data() + kNonceSize + password.size());
    return blob;
}

std::optional<std::string> PasswordVault::unseal(const std::vector<std::uint8_t>& blob) const {
    // Anything shorter than nonce plus tag (28 bytes) is refused. An empty password seals to
    // exactly 28 bytes and unseals to an empty string.
    if (blob.size() < kNonceSize + kTagSize) return std::nullopt;
    std::size_t n = blob.size() - kNonceSize - kTagSize;
    std::string plain(n, '\0');
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key_.data());
    gcm_aes256_set_iv(&ctx, kNonceSize, blob.data());
    gcm_aes256_decrypt(&ctx, n, reinterpret_cast<std::uint8_t*>(plain.data()), blob.data() + kNonceSize);
    std::uint8_t tag[kTagSize];
    gcm_aes256_digest(&ctx, kTagSize, tag);
    // Constant-time comparison of the tag.
    std::uint8_t diff = 0;
    // The tag is recomputed over the ciphertext during decryption, and the clear text is returned
    // only when all tag bytes match the stored ones.
    for (std::size_t i = 0; i < kTagSize; ++i) diff |= tag[i] ^ blob[kNonceSize + n + i];
    if (diff != 0) return std::nullopt;
    return plain;
}

}  // namespace lumafon::server
