// File protocol messages from the network reach the file service: offers, control messages, blocks
// and acknowledgements for a sending and a receiving transfer, from the transfer's peer or from
// another terminal. Handlers must check every length, index and count before they use it.
//
// Input: byte 0 picks the sending terminal and whether the workers' passes run afterwards; the rest
// is one or more records of [type selector, file id selector, body length (2 bytes), body].

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "tests/terminal/file/file_test_support.h"
#include "terminal/file/file_service.h"
#include "terminal/transport/transport_log.h"

using namespace qlterminal;
using namespace qlterminal::file;

namespace {

const std::int32_t kTypes[] = {MSG_OFFER, MSG_ACCEPT, MSG_ACCEPT_RESUME, MSG_REFUSE, MSG_STOPPED, MSG_FINISHED,
                               MSG_ABORT, MSG_BLOCK, MSG_ACK, MSG_ACK_ALIVE, 0, 9999};
const char* kReceivingId = "00112233445566778899aabbccddeeff";
const char* kMemoryId = "ffeeddccbbaa99887766554433221100";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        SetLogSink([](int, const std::string&) {});
        auto d = std::filesystem::temp_directory_path() / ("fuzz-file-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    if (size < 1) return 0;
    Instance in;
    in.changeIdentity([](Identity& id) { id.name = "alice"; });
    file_test::ConnectPeer(in, "bob");
    FileService service(in, false);

    // A receiving disk transfer, a receiving memory transfer and a sending memory transfer.
    FileRecord disk = file_test::OfferedHead(kReceivingId, "fuzz.bin", 3000, false, 256, 4);
    std::snprintf(disk.localPath, sizeof disk.localPath, "%s", (dir / "fuzz.bin").c_str());
    service.accept(&disk);
    FileRecord memory = file_test::OfferedHead(kMemoryId, "", 1000, true, 256, 4);
    service.accept(&memory);
    while (service.moveFilePass()) {
    }
    std::uint8_t outgoing[700];
    std::memset(outgoing, 7, sizeof outgoing);
    char sendingId[33] = {};
    service.requestSendMemFile(outgoing, sizeof outgoing, "bob", sendingId);

    SocketRecord from;
    from.user = data[0] & 1 ? "bob" : "mallory";
    const bool passes = data[0] & 2;
    const char* ids[] = {kReceivingId, kMemoryId, sendingId};
    std::size_t at = 1;
    while (at + 4 <= size) {
        const std::int32_t type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
        const std::uint8_t idChoice = data[at + 1];
        const std::size_t length = std::min<std::size_t>(size - at - 4, std::size_t{data[at + 2]} << 8 | data[at + 3]);
        const std::span<const std::uint8_t> body(data + at + 4, length);
        at += 4 + length;
        Bytes message;
        if (idChoice < 240) {
            message = BuildFileMessage(type, ids[idChoice % 3], body);
        } else {
            message.assign(body.begin(), body.end());  // raw bytes as the whole message
        }
        Bytes reply;
        service.handle(from, file_test::FilePacket(from.user, message), reply);
        if (!reply.empty() && reply.size() < msg::Overhead) __builtin_trap();
    }
    if (passes) {
        service.fileHandlePass();
        while (service.moveFilePass()) {
        }
    }
    std::uint8_t event[sizeof(FileMessageHead) + sizeof(FileRecord)];
    std::int32_t length = sizeof event;
    while (service.queryRequest(event, &length) == 0) {
        FileMessageHead h;
        std::memcpy(&h, event, sizeof h);
        if (sizeof h + static_cast<std::size_t>(h.bodyLength) != static_cast<std::size_t>(length)) __builtin_trap();
        length = sizeof event;
    }
    in.takeEvents();
    return 0;
}
