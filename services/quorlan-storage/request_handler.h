#pragma once
// What the storage terminal does with one cabinet request: checks the path and the requester's
// rights, applies a change to the served folder, and says what to send back. No network here, so
// the path attacks and malformed blocks are tested (and fuzzed) on this class alone.
//
// Rights: the owner of a tree may do everything in it; a terminal that a directory is shared with
// may list it (and everything below it) and download from it, and sees the directories on the way
// to it; nobody else sees anything of the tree.

#include <functional>
#include <optional>
#include <string>

#include "terminal/cabinet/cabinet_blocks.h"
#include "cabinet_folder.h"
#include "storage_db.h"

namespace quorlan::storage {

using qlterminal::cabinet::Bytes;

struct Outcome {
    Bytes reply;                      // command block for the requester; empty: none
    std::optional<fs::path> offer;    // a download: the file to offer to the requester
    std::string offerName;            // its display name (the last component of the requester's local path)
    bool sharesChanged = false;       // the share table has to go to the service host
};

// Refusals are reported through this (one line each).
using RefusalLog = std::function<void(const std::string& line)>;

class RequestHandler {
public:
    RequestHandler(CabinetFolder& folder, StorageDb& db, RefusalLog log);

    Outcome handle(const std::string& requester, const std::uint8_t* data, std::size_t size);

    // Where an upload offered by `sender` under `cabinetPath` is written, or nothing (refused and
    // logged): the sender's own tree, an existing directory, not an existing directory itself.
    std::optional<fs::path> uploadTarget(const std::string& sender, const std::string& cabinetPath);
    // The change reply sent after an upload was stored.
    Bytes uploadStored(const std::string& cabinetPath);

    // Largest listing text (a reply travels as one memory file of at most 1 MiB).
    static constexpr std::size_t kListingLimit = QLFILE_MAX_MEMORY_FILE - 1024;

private:
    std::optional<CheckedPath> checked(const std::string& requester, const std::string& path);
    bool mayRead(const std::string& requester, const CheckedPath& p, std::vector<std::string>* onTheWay);
    Bytes change(std::uint32_t command, const std::string& owner, const std::string& path, const std::string& second,
                 std::int32_t result);
    Outcome refuse(const std::string& requester, const qlterminal::cabinet::Request& r, std::int32_t result,
                   const std::string& why);

    CabinetFolder& folder_;
    StorageDb& db_;
    RefusalLog log_;
};

}  // namespace quorlan::storage
