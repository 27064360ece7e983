#include "client/core/block_map.h"

#include "platform/wire.h"
#include "platform/text.h"

namespace orvane {
namespace {

// Data offsets of the block-map record (after the code byte).
constexpr std::size_t kIdOffset = 8;       // text[80]
constexpr std::size_t kIdLength = 80;
constexpr std::size_t kStartOffset = 89;   // 32-bit first block index
constexpr std::size_t kCountOffset = 97;   // 32-bit count of map bytes
constexpr std::size_t kMapOffset = 101;

}  // namespace

void TransferTable::add(const std::string& id, std::shared_ptr<TransferBlocks> transfer) {
    std::lock_guard lock(mutex_);
    transfers_[id] = std::move(transfer);
}

void TransferTable::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    transfers_.erase(id);
}

std::shared_ptr<TransferBlocks> TransferTable::findTransfer(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = transfers_.find(id);
    return it == transfers_.end() ? nullptr : it->second;
}

bool MarkBlock(TransferBlocks& blocks, std::size_t index) {
    if (index >= blocks.blockMap.size() || blocks.blockMap[index] == '1') return false;
    blocks.blockMap[index] = '1';
    ++blocks.doneBlocks;
    blocks.doneBytes += kFileBlockSize;
    if (blocks.trackMarks) blocks.marked.push_back(index);
    return true;
}

bool ApplyBlockMap(TransferRegistry& registry, std::span<const std::uint8_t> data) {
    wire::Reader reader(data);
    reader.seek(kIdOffset);
    std::string id = platform::TrimBlanks(reader.text(kIdLength));
    reader.seek(kStartOffset);
    std::int32_t start = reader.i32();
    reader.seek(kCountOffset);
    std::int32_t count = reader.i32();
    if (!reader.ok() || id.empty()) return false;
    // The range comes from the peer: it must lie inside this record and inside the transfer's map.
    if (start < 0 || count < 0 || kMapOffset + static_cast<std::size_t>(count) > data.size()) return false;

    auto transfer = registry.findTransfer(id);
    if (!transfer) return false;
    std::lock_guard lock(transfer->lock);
    if (transfer->stopped) return false;
    auto first = static_cast<std::size_t>(start);
    auto n = static_cast<std::size_t>(count);
    if (first > transfer->blockMap.size() || n > transfer->blockMap.size() - first) return false;
    // A block counts once: a map sent again (a duplicate datagram, a repeated resume) must not push
    // the progress past what the peer really holds.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = data[kMapOffset + i];
        if (b == '1') {
            MarkBlock(*transfer, first + i);
            continue;
        }
        std::uint8_t& state = transfer->blockMap[first + i];
        if (state == '1' && transfer->doneBlocks > 0) {
            transfer->doneBytes -= kFileBlockSize;
            --transfer->doneBlocks;
            transfer->revised = true;
        }
        state = b;
    }
    transfer->changed.notify_all();
    return true;
}

}  // namespace orvane
