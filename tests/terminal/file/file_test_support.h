#pragma once
// Helpers shared by the file service's tests and its fuzz target: a connected peer "bob" for the
// terminal "alice", an offered head from bob, and the packet the dispatcher hands the service.

#include <cstdio>
#include <cstring>
#include <string>

#include "terminal/file/file_message.h"
#include "terminal/sessions/udp_instance.h"

namespace file_test {

using qlterminal::Bytes;

// A terminal known to `in` and connected (its link goes nowhere: sends to it are dropped).
inline bool ConnectPeer(qlterminal::Instance& in, const std::string& name) {
    qlterminal::ConnectionSpec s;
    s.name = name;
    s.connectionId = (name + "0000000000000000").substr(0, 16);
    s.publicAddress = "127.0.0.1";
    s.publicPort = 9;
    s.linkType = 1;
    if (in.CreateConnection(s) != 0) return false;
    qlterminal::UserPtr u = in.findUser(name);
    std::lock_guard l(u->lock);
    u->status = qlterminal::STATUS_CONNECTED;
    return true;
}

// A head that bob offers to alice.
inline FileRecord OfferedHead(const char* id, const char* name, std::uint64_t size, bool memory,
                              std::uint32_t blockSize, std::uint32_t window) {
    FileRecord h{};
    std::snprintf(h.fileId, sizeof h.fileId, "%s", id);
    std::snprintf(h.displayName, sizeof h.displayName, "%s", name);
    std::strcpy(h.sender, "bob");
    std::strcpy(h.receiver, "alice");
    h.memoryFile = memory;
    h.blockSize = blockSize;
    h.window = window;
    h.fileSize = size;
    h.blockCount = qlterminal::file::BlockCountFor(size, blockSize);
    return h;
}

// Data type 4 for alice from `sender`, as the dispatcher hands it over (host-order head).
inline Bytes FilePacket(const std::string& sender, const Bytes& fileMessage) {
    const std::string names = "alice";
    Bytes p(sizeof(DataPacket) + names.size() + fileMessage.size());
    DataPacket head{};
    head.dataType = 4;
    std::snprintf(head.sender, sizeof head.sender, "%s", sender.c_str());
    head.namesLength = static_cast<std::int32_t>(names.size());
    head.dataLength = static_cast<std::int32_t>(fileMessage.size());
    std::memcpy(p.data(), &head, sizeof head);
    std::memcpy(p.data() + sizeof head, names.data(), names.size());
    if (!fileMessage.empty()) std::memcpy(p.data() + sizeof head + names.size(), fileMessage.data(), fileMessage.size());
    return p;
}

}  // namespace file_test
