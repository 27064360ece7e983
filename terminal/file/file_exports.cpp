// The C exports of the file transfer service.

#include "terminal/file/file_service.h"

using namespace qlterminal;
using qlterminal::file::FileService;

namespace {

// Runs f on the handle's file service and returns f's result unchanged. A null handle, an instance
// without a file service, or any exception gives -1 instead.
template <class F>
std::int32_t withService(UdpInstance* handle, F f) {
    if (!handle) return -1;
    // FromHandle is inside the try block, so a lookup that throws also ends as -1 rather than
    // crossing the C boundary.
    try {
        Instance* in = FromHandle(handle);
        auto* service = static_cast<FileService*>(in->fileService.get());
        // A service's own -1 cannot be told apart from the -1 produced here.
        return service ? f(*service) : -1;
    } catch (...) {
        return -1;  // nothing escapes a C boundary
    }
}

}  // namespace

extern "C" {

// Each export passes its arguments unchanged to one FileService method. The lambda captures them
// by reference, which holds because withService calls it before returning.
QL_API std::int32_t QLFILE_RequestSendFile(UdpInstance* h, const char* path, const char* displayName,
                                           const char* receiver, std::uint8_t relayFlag, char* fileId) {
    return withService(h, [&](FileService& s) { return s.requestSendFile(path, displayName, receiver, relayFlag, fileId); });
}

QL_API std::int32_t QLFILE_RequestSendMemFile(UdpInstance* h, const std::uint8_t* data, std::int32_t length,
                                              const char* receiver, char* fileId) {
    return withService(h, [&](FileService& s) { return s.requestSendMemFile(data, length, receiver, fileId); });
}

QL_API std::int32_t QLFILE_GetAndLockFileInfo(UdpInstance* h, const char* fileId, FileRecord** record) {
    return withService(h, [&](FileService& s) { return s.getAndLock(fileId, record); });
}

QL_API std::int32_t QLFILE_UnlockFileInfo(UdpInstance* h, FileRecord* record) {
    return withService(h, [&](FileService& s) { return s.unlock(record); });
}

QL_API std::int32_t QLFILE_AcceptFile(UdpInstance* h, const FileRecord* head) {
    return withService(h, [&](FileService& s) { return s.accept(head); });
}

QL_API std::int32_t QLFILE_RefuseFile(UdpInstance* h, const char* fileId, const char* sender) {
    return withService(h, [&](FileService& s) { return s.refuse(fileId, sender); });
}

QL_API std::int32_t QLFILE_StopFile(UdpInstance* h, const char* fileId) {
    return withService(h, [&](FileService& s) { return s.stopFile(fileId); });
}

QL_API std::int32_t QLFILE_ClearFile(UdpInstance* h, const char* fileId) {
    return withService(h, [&](FileService& s) { return s.clear(fileId); });
}

QL_API std::int32_t QLFILE_QueryRequest(UdpInstance* h, std::uint8_t* buffer, std::int32_t* length) {
    return withService(h, [&](FileService& s) { return s.queryRequest(buffer, length); });
}

QL_API std::int32_t QLFILE_SetEventFd(UdpInstance* h, std::int32_t fd) {
    return withService(h, [&](FileService& s) { return s.setEventFd(fd); });
}

QL_API std::int32_t QLOffLine_SendFile(UdpInstance* h, const char* recipient, const char* path, char* fileId) {
    return withService(h, [&](FileService& s) { return s.offlineSend(recipient, path, fileId); });
}

QL_API std::int32_t NVX_UDP_WaitFileOver(UdpInstance* h, const char* fileId, std::int32_t seconds) {
    return withService(h, [&](FileService& s) { return s.waitOver(fileId, seconds); });
}

}  // extern "C"
