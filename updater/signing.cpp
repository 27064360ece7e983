/*
 * Hex encoding, SHA-256 digests and Ed25519 signing on top of Nettle, plus small file helpers for
 * key, signature and list files. Keys and signatures travel as text through toHex and fromHex.
 * readHexFile joins readTextFile and fromHex, so a key file holds one hex line with optional
 * surrounding white space. The private key is the 32-byte form that Nettle's ed25519_sha512
 * functions take, and sign derives the matching public key from it on every call.
 */
#include "updater/signing.h"

#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <vector>

namespace updater {
namespace {

// -1 marks a non-hex character; fromHex rejects the whole text on it. Upper and lower case are
// both accepted.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The cast to unsigned char is needed because std::isspace is undefined for negative char values
// such as bytes at 0x80 and above.
std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A file over 4096 bytes fails before parsing; fromHex then demands exactly 2N digits, for example
// 64 digits for a 32-byte key.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> readHexFile(const std::filesystem::path& path) {
    auto text = readTextFile(path, 4096);
    if (!text) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    if (!fromHex(*text, out.data(), N)) return std::nullopt;
    return out;
}

}  // namespace

std::string toHex(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first, always lower case: the byte 0xA7 becomes "a7".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool fromHex(std::string_view text, std::uint8_t* out, std::size_t size) {
    text = trimSpace(text);
    // The length check runs first, so the loop never reads past the text. For a 64-byte signature
    // the trimmed text must be exactly 128 digits; if a later digit is bad, `out` may already be
    // partly written when false is returned.
    if (text.size() != size * 2) return false;
    for (std::size_t i = 0; i < size; ++i) {
        int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // Example: "a7" gives 10 << 4 | 7 = 167.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::optional<std::string> sha256File(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    sha256_ctx ctx;
    sha256_init(&ctx);
    std::vector<char> buffer(1 << 16);
    // Reads 64 KiB chunks; the last short read ends the loop but gcount still reports its bytes,
    // so the tail is hashed before the loop exits.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto got = in.gcount();
        if (got > 0) sha256_update(&ctx, static_cast<std::size_t>(got), reinterpret_cast<const std::uint8_t*>(buffer.data()));
    }
    // bad() tells a real read error apart from the normal end of file, which only sets eof and
    // fail.
    if (in.bad()) return std::nullopt;
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return toHex(digest, sizeof digest);
}

std::string sha256Hex(std::string_view data) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return toHex(digest, sizeof digest);
}

Ed25519PublicKey publicKeyOf(const Ed25519PrivateKey& key) {
    Ed25519PublicKey pub{};
    ed25519_sha512_public_key(pub.data(), key.data());
    return pub;
}

Ed25519Signature sign(const Ed25519PrivateKey& key, std::string_view message) {
    Ed25519PublicKey pub = publicKeyOf(key);
    Ed25519Signature signature{};
    // Nettle's signing call takes the public key alongside the private one, hence publicKeyOf on
    // every sign.
    ed25519_sha512_sign(pub.data(), key.data(), message.size(), reinterpret_cast<const std::uint8_t*>(message.data()),
                        signature.data());
    return signature;
}

bool verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature) {
    // Nettle returns 1 only for a valid signature over exactly these message bytes.
    return ed25519_sha512_verify(key.data(), message.size(), reinterpret_cast<const std::uint8_t*>(message.data()),
                                 signature.data()) == 1;
}

std::optional<Ed25519PrivateKey> generatePrivateKey() {
    Ed25519PrivateKey key{};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked or be interrupted, so it loops until all 32 bytes
    // are filled; EINTR retries, and any other error gives nullopt rather than a partly random
    // key.
    while (filled < key.size()) {
        ssize_t got = ::getrandom(key.data() + filled, key.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    return key;
}

std::optional<Ed25519PrivateKey> readPrivateKey(const std::filesystem::path& path) {
    return readHexFile<32>(path);
}

std::optional<Ed25519PublicKey> readPublicKey(const std::filesystem::path& path) {
    return readHexFile<32>(path);
}

std::optional<Ed25519Signature> parseSignature(std::string_view text) {
    Ed25519Signature signature{};
    if (!fromHex(text, signature.data(), signature.size())) return std::nullopt;
    return signature;
}

bool writeTextFile(const std::filesystem::path& path, std::string_view text, bool secret) {
    // The mode argument applies only when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
    if (fd < 0) return false;
    // Needed because open leaves the permissions of an existing file unchanged.
    if (secret) ::fchmod(fd, 0600);  // an older file may have been readable by others
    std::size_t done = 0;
    // write may write fewer bytes than asked; the loop continues from `done` and retries on EINTR.
    while (done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // close's result is reported because a delayed write error can first show up there.
    return ::close(fd) == 0;
}

std::optional<std::string> readTextFile(const std::filesystem::path& path, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so an oversized file fails without being read to the end; a
        // file of exactly maxBytes passes. The default 64u << 20 is 64 MiB.
        if (text.size() > maxBytes) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace updater
