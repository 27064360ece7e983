// Cabinet requests from the network reach the storage terminal's handler, which turns their paths
// into file system paths and changes the served folder. Whatever the input, nothing outside the
// served folder may be created, and the handler must not crash.
//
// Input: byte 0 picks the requesting terminal; the rest is one command block.

#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "request_handler.h"

namespace fs = std::filesystem;
using namespace quorlan::storage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path base = fs::temp_directory_path() / ("fuzz-storage-" + std::to_string(getpid()));
    static bool ready = [] {
        fs::remove_all(base);
        fs::create_directories(base / "served" / "alice" / "docs");
        fs::create_directories(base / "outside");
        fs::create_directory_symlink(base / "outside", base / "served" / "alice" / "escape");
        return true;
    }();
    (void)ready;
    static CabinetFolder folder(base / "served");
    static StorageDb db(base / "served.storage.db");
    static RequestHandler handler(folder, db, nullptr);
    if (size < 1) return 0;
    static const char* const who[] = {"alice", "bob", "", "..", "alice\\x"};
    handler.handle(who[data[0] % 5], data + 1, size - 1);
    if (!fs::is_empty(base / "outside")) __builtin_trap();
    return 0;
}
