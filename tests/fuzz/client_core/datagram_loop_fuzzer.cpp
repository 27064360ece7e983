// One datagram of arbitrary bytes through the datagram loop: every payload handed on must be a
// whole, accepted frame inside the datagram.
#include <cstdint>
#include <cstdlib>

#include "client/core/block_map.h"
#include "protocol/command_catalogue.h"
#include "protocol/datagram_loop.h"
#include "protocol/frame.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TransferTable* transfers = [] {
        auto* table = new TransferTable;
        auto transfer = std::make_shared<TransferBlocks>();
        transfer->blockMap.assign(64, '0');
        table->add("T", transfer);
        return table;
    }();
    const std::uint8_t* end = data + size;
    ProcessDatagram({data, size}, [&](std::span<const std::uint8_t> payload) {
        if (payload.empty() || payload.data() < data + kFrameHeaderSize || payload.data() + payload.size() + 2 > end)
            std::abort();
        if (!AcceptsPayload(Link::Datagram, payload.data(), payload.size())) std::abort();
        if (payload[0] == CMD_FILE_BLOCK_MAP) ApplyBlockMap(*transfers, payload.subspan(1));
        return true;
    });
    return 0;
}
