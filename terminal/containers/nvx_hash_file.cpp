// Table files: records back to back (256-byte key field, 32-bit little-endian data length, data),
// no header or trailer. Files are opened in binary mode, so every byte is stored as it stands; a
// data byte 0x0A is never widened to 0x0D 0x0A.

#include <cstdio>
#include <cstring>
#include <memory>

#include "terminal/containers/container_internals.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void putLittle32(unsigned char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t getLittle32(const unsigned char* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

}  // namespace

extern "C" {

QL_API std::int32_t NVXHash_SaveToFile(NVXHash* table, const char* path) {
    if (path == nullptr) return -1;
    std::FILE* raw = std::fopen(path, "wb");
    if (raw == nullptr) return -1;
    File file(raw);
    std::uint32_t bucket = 0;
    NVXLineNode* node = nullptr;
    for (char* entry = NVXHash_First(table, &bucket, &node); entry != nullptr;
         entry = NVXHash_Next(table, &bucket, &node)) {
        std::int32_t length;
        std::memcpy(&length, entry + NVXHASH_KEY_SIZE, sizeof length);
        unsigned char head[NVXHASH_DATA_OFFSET];
        std::memcpy(head, entry, NVXHASH_KEY_SIZE);
        putLittle32(head + NVXHASH_KEY_SIZE, static_cast<std::uint32_t>(length));
        if (std::fwrite(head, 1, sizeof head, raw) != sizeof head) return -2;
        const auto size = static_cast<std::size_t>(length);
        if (size > 0 && std::fwrite(entry + NVXHASH_DATA_OFFSET, 1, size, raw) != size) return -2;
    }
    return std::fclose(file.release()) == 0 ? 0 : -2;
}

QL_API std::int32_t NVXHash_LoadFromFile(NVXHash* table, const char* path) {
    if (path == nullptr) return -1;
    File file(std::fopen(path, "rb"));
    if (!file) return -1;
    unsigned char head[NVXHASH_DATA_OFFSET];
    unsigned char data[NVXHASH_MAX_FILE_DATA];
    for (;;) {
        const std::size_t got = std::fread(head, 1, sizeof head, file.get());
        if (got == 0 && std::feof(file.get())) return 0;
        if (got != sizeof head) return -2;
        const std::uint32_t length = getLittle32(head + NVXHASH_KEY_SIZE);
        if (length > NVXHASH_MAX_FILE_DATA) return -3;
        if (length > 0 && std::fread(data, 1, length, file.get()) != length) return -2;
        // A key field without its terminating NUL cannot name a key the table would accept.
        if (std::memchr(head, 0, NVXHASH_KEY_SIZE) == nullptr) return -4;
        const auto* key = reinterpret_cast<const char*>(head);
        if (NVXHash_Insert(table, key, data, static_cast<std::int32_t>(length), nullptr, nullptr) != 0) return -4;
    }
}

}  // extern "C"
