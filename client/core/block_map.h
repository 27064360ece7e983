#pragma once
// File transfers as the server-link reader sees them: a registry to find a transfer by its
// identifier, and the block-map update that CMD_FILE_BLOCK_MAP applies on the reader thread under
// the transfer's own lock. The file-transfer module owns the transfers and fills the registry.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace orvane {

inline constexpr std::uint64_t kFileBlockSize = 1280;

// The part of a transfer that block maps update.
struct TransferBlocks {
    std::mutex lock;  // the transfer's lock: guards everything below
    bool stopped = false;
    std::vector<std::uint8_t> blockMap;  // one byte per block, '1' when the peer has it
    std::uint64_t doneBytes = 0;
    std::uint64_t doneBlocks = 0;
    // The sending side's thread waits on `changed` (with `lock`) for acknowledgements and block
    // maps. While `trackMarks` is set, MarkBlock notes every block it marks in `marked`, and a block
    // map that takes back a held block sets `revised`, so the sender follows the map without
    // scanning it.
    std::condition_variable changed;
    bool trackMarks = false;
    std::vector<std::size_t> marked;
    bool revised = false;
};

class TransferRegistry {
public:
    virtual ~TransferRegistry() = default;
    // The transfer with this identifier, or nullptr.
    virtual std::shared_ptr<TransferBlocks> findTransfer(const std::string& id) = 0;
};

// A plain registry keyed by identifier (the file-transfer module may bring its own).
class TransferTable : public TransferRegistry {
public:
    void add(const std::string& id, std::shared_ptr<TransferBlocks> transfer);
    void remove(const std::string& id);
    std::shared_ptr<TransferBlocks> findTransfer(const std::string& id) override;

private:
    std::mutex mutex_;  // guards transfers_
    std::map<std::string, std::shared_ptr<TransferBlocks>> transfers_;
};

// Marks a block held; true when it was missing, so a block counts once however often it arrives.
// The caller holds the transfer's lock.
bool MarkBlock(TransferBlocks& blocks, std::size_t index);

// Applies the data of a CMD_FILE_BLOCK_MAP. Returns false when the command was dropped: no such
// transfer, a stopped one, a malformed record, or a range outside the transfer's map.
bool ApplyBlockMap(TransferRegistry& registry, std::span<const std::uint8_t> data);

}  // namespace orvane
