#pragma once
// The served folder as a cabinet: each owner's tree is the folder's sub-folder of the owner's name.
// Every cabinet path from a peer is checked before it becomes a file system path: it starts with
// "\", has no empty, "." or ".." component, no "/" or ":" and no control characters, stays below
// 250 characters, and no existing component below the served folder is a symbolic link, so nothing
// outside the folder is ever named, read or written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan::storage {

namespace fs = std::filesystem;

// Why a cabinet path was refused (for the log).
enum class PathError { None, Empty, NotCabinet, TooLong, BadComponent, ControlCharacter, SymbolicLink };
const char* PathErrorText(PathError e);

struct CheckedPath {
    std::string cabinet;           // normalised: no trailing "\"
    std::string owner;
    std::vector<std::string> parts;  // components below the owner
    fs::path local;
};

class CabinetFolder {
public:
    // `root` must exist; it is resolved once (symbolic links in the root's own path are the admin's).
    explicit CabinetFolder(const fs::path& root);
    const fs::path& root() const { return root_; }

    // The local path of a cabinet path, or the reason it is refused.
    std::optional<CheckedPath> check(std::string_view cabinetPath, PathError* why = nullptr) const;

    // One listing text ("path\tkind\tsize\ttime\t\r\n" per entry) of the directory, at most `limit`
    // bytes; `only` (when not empty) keeps just the children at or above those cabinet paths.
    std::string listing(const CheckedPath& dir, const std::vector<std::string>* only, std::size_t limit) const;

    // A temporary file of a transfer in progress (file id + ".tp1"/".tp2"): never listed.
    static bool isTransferFile(std::string_view name);

private:
    fs::path root_;
};

}  // namespace quorlan::storage
