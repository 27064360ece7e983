// Replies of storage terminals reach the cabinet's cache: access lists, listings (with their text)
// and change replies. Every count and length is checked before use, and a listing only ever adds
// entries below the directory it names.
//
// Input: one command block as a storage terminal sends it.

#include <cstdint>
#include <cstring>

#include "terminal/cabinet/cabinet_service.h"

using namespace qlterminal;

namespace {

Bytes rootsPacket() {
    const Bytes roots = cabinet::RootsMessage({"alice", "bob"});
    Bytes packet(sizeof(DataPacket) + roots.size());
    DataPacket head{};
    head.dataType = 6;
    std::strcpy(head.sender, "store");
    head.dataLength = static_cast<std::int32_t>(roots.size());
    std::memcpy(packet.data(), &head, sizeof head);
    std::memcpy(packet.data() + sizeof head, roots.data(), roots.size());
    return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Instance instance;
    cabinet::Cabinet cab(instance);
    cab.handleSystemMessage(rootsPacket());
    cab.handleReply("store", data, size);
    for (const char* dir : {"\\alice", "\\alice\\a", "\\bob"}) {
        NVXLine q;
        NVXLine_Init(&q, 0, 0);
        cab.listFile(dir, &q, false);
        NVXLine_DestroyMembers(&q);
        CabinetEntry e;
        if (cab.entry(dir, e) && std::strncmp(e.path, dir, sizeof e.path) != 0) __builtin_trap();
    }
    return 0;
}
