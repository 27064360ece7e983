// Table files from anywhere: NVXHash_LoadFromFile must refuse what does not fit without reading past
// a record, and what it accepted must save and load again to the same table.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qlterminal/nvx_containers.h"

namespace {

// Scratch files live in memory where the system offers it.
std::string scratchPath(const char* what) {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/fuzz-nvxhash-" + std::to_string(getpid()) + "-" + what;
}

bool writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string input = scratchPath("in");
    static const std::string saved = scratchPath("saved");
    if (!writeFile(input, data, size)) return 0;

    // A small table with a limit, so that full buckets and the entry limit are reached too.
    NVXHash table;
    if (NVXHash_Init(&table, 3, 8) != 0) return 0;
    const std::int32_t result = NVXHash_LoadFromFile(&table, input.c_str());
    if (result > 0 || result < -4) std::abort();
    const std::int32_t count = NVXHash_Get_Count(&table);

    if (NVXHash_SaveToFile(&table, saved.c_str()) != 0) std::abort();
    NVXHash again;
    if (NVXHash_Init(&again, 5, 0) != 0) std::abort();
    if (NVXHash_LoadFromFile(&again, saved.c_str()) != 0) std::abort();
    if (NVXHash_Get_Count(&again) != count) std::abort();
    std::uint32_t bucket = 0;
    NVXLineNode* node = nullptr;
    for (char* entry = NVXHash_First(&table, &bucket, &node); entry != nullptr;
         entry = NVXHash_Next(&table, &bucket, &node)) {
        void* stored = nullptr;
        std::int32_t length = -1;
        std::int32_t original;
        std::memcpy(&original, entry + NVXHASH_KEY_SIZE, sizeof original);
        if (NVXHash_Find(&again, entry, &stored, &length, nullptr, nullptr) != 0) std::abort();
        if (length != original || std::memcmp(stored, NVXHASH_ENTRY_DATA(entry), static_cast<std::size_t>(length)) != 0) {
            std::abort();
        }
    }
    NVXHash_DestroyMembers(&again);
    NVXHash_DestroyMembers(&table);
    return 0;
}
