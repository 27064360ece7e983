/*
 * Carries gateway blocks as memory files through the QLFILE service. SendBlock offers a block,
 * replaces an identical transfer that is still pending, and may then wait for it. TakeSignalEvent
 * handles one queued file event: it passes completed incoming memory files to a callback and stops
 * and clears each finished or failed transfer, so a block with the same id can be sent again.
 */
#include "terminal/netphone/signalling/signal_channel.h"

#include <cstring>
#include <vector>

#include "terminal/file/memory_file_id.h"

namespace qlterminal::netphone {

int SendBlock(UdpInstance* in, const Bytes& block, const std::string& receiver, AfterSend after) {
    // Holds a 32-character file id plus NUL.
    char fileId[33] = {};
    const auto length = static_cast<std::int32_t>(block.size());
    int rt = QLFILE_RequestSendMemFile(in, block.data(), length, receiver.c_str(), fileId);
    // On -5, the id of the pending transfer is rebuilt from receiver and content with
    // MemoryFileId, then stopped and cleared. The send is retried once, and the result of the
    // second attempt is returned.
    if (rt == -5) {
        // The same block is still on its way or was never cleared: the newer one replaces it.
        const std::string old = MemoryFileId(receiver, block.data(), block.size());
        QLFILE_StopFile(in, old.c_str());
        QLFILE_ClearFile(in, old.c_str());
        rt = QLFILE_RequestSendMemFile(in, block.data(), length, receiver.c_str(), fileId);
    }
    // A failed send, or AfterSend::Return, comes back without waiting.
    if (rt != 0 || after == AfterSend::Return) return rt;
    // Wait allows 5 seconds and leaves the transfer running afterwards. WaitThenStop allows 1
    // second, then stops the transfer.
    NVX_UDP_WaitFileOver(in, fileId, after == AfterSend::Wait ? 5 : 1);
    if (after == AfterSend::WaitThenStop) QLFILE_StopFile(in, fileId);
    return 0;
}

bool TakeSignalEvent(UdpInstance* in, const std::function<void(const std::string&, const Bytes&)>& onBlock) {
    // Sized for one message head plus one file record. The length passes in the buffer size and
    // receives the bytes written.
    std::vector<std::uint8_t> buffer(sizeof(FileMessageHead) + sizeof(FileRecord));
    std::int32_t length = static_cast<std::int32_t>(buffer.size());
    if (QLFILE_QueryRequest(in, buffer.data(), &length) != 0) return false;
    FileMessageHead head{};
    std::memcpy(&head, buffer.data(), sizeof head);
    char id[33] = {};
    std::memcpy(id, head.fileId, 32);
    switch (head.type) {
    case QLFILE_EVENT_OFFER:
        // Only an offer whose body is exactly one file record is refused. Any other offer is left
        // as it is.
        if (head.bodyLength == static_cast<std::int32_t>(sizeof(FileRecord))) {
            FileRecord offered{};
            std::memcpy(&offered, buffer.data() + sizeof head, sizeof offered);
            QLFILE_RefuseFile(in, id, offered.sender);
        }
        break;
    case QLFILE_EVENT_COMPLETED: {
        Bytes data;
        std::string sender;
        FileRecord* r = nullptr;
        if (QLFILE_GetAndLockFileInfo(in, id, &r) == 0) {
            // The data and sender are copied while the record is locked, and only for side 1
            // memory files of at most kMaxBlock bytes.
            if (r->side == 1 && r->memoryFile && r->memory && r->fileSize <= kMaxBlock) {
                data.assign(r->memory, r->memory + r->fileSize);
                sender.assign(r->sender, ::strnlen(r->sender, sizeof r->sender));
            }
            QLFILE_UnlockFileInfo(in, r);
        }
        // The transfer is stopped and cleared even when the info lookup failed or the file was not
        // copied.
        QLFILE_StopFile(in, id);
        QLFILE_ClearFile(in, id);
        // The callback runs after the record is unlocked and the transfer cleared. An empty sender
        // means nothing was copied, and no call is made.
        if (!sender.empty()) onBlock(sender, data);
        break;
    }
    case QLFILE_EVENT_REFUSED:
    case QLFILE_EVENT_STOPPED:
    case QLFILE_EVENT_ABORTED:
    case QLFILE_EVENT_FAILED:
        QLFILE_StopFile(in, id);
        QLFILE_ClearFile(in, id);
        break;
    default: break;  // accepted or resumed: the transfer goes on
    }
    return true;
}

}  // namespace qlterminal::netphone
