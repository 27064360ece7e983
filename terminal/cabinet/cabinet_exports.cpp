// The C exports of the cabinet.

#include "terminal/cabinet/cabinet_service.h"

using namespace qlterminal;
using qlterminal::cabinet::Cabinet;

namespace {

// Every export goes through here. A null handle, an instance with no cabinet service or any
// exception gives -1; otherwise the lambda's result is returned unchanged.
template <class F>
std::int32_t withCabinet(UdpInstance* handle, F f) {
    if (!handle) return -1;
    try {
        Instance* in = FromHandle(handle);
        // The instance's cabinetService slot is cast to Cabinet; an empty slot gives -1.
        auto* cabinet = static_cast<Cabinet*>(in->cabinetService.get());
        return cabinet ? f(*cabinet) : -1;
    } catch (...) {
        return -1;  // nothing escapes a C boundary
    }
}

}  // namespace

extern "C" {

QL_API std::int32_t QL_CAB_Start(UdpInstance* h) {
    // Start and stop map to Cabinet::start and Cabinet::stopCabinet, whose -1 means already
    // running or not running.
    return withCabinet(h, [](Cabinet& c) { return c.start(); });
}

QL_API std::int32_t QL_CAB_Stop(UdpInstance* h) {
    return withCabinet(h, [](Cabinet& c) { return c.stopCabinet(); });
}

// The trailing unnamed pointer parameter, here and in the other request exports, is accepted and
// never read.
QL_API std::int32_t QLCab_RequestNewDir(UdpInstance* h, const char* path, std::uint8_t*) {
    return withCabinet(h, [&](Cabinet& c) { return c.newDir(path); });
}

QL_API std::int32_t QLCab_RequestRenameDir(UdpInstance* h, const char* path, const char* newPath, std::uint8_t*) {
    return withCabinet(h, [&](Cabinet& c) { return c.renameDir(path, newPath); });
}

QL_API std::int32_t QLCab_RequestDeleteDir(UdpInstance* h, const char* path, std::uint8_t*) {
    return withCabinet(h, [&](Cabinet& c) { return c.deleteDir(path); });
}

QL_API std::int32_t QLCab_RequestAddDirAccessUser(UdpInstance* h, const char* dir, const char* terminal,
                                                  std::uint8_t*) {
    // Adding and deleting an access user share accessUser and differ only in the flag byte written
    // into the request body.
    return withCabinet(h, [&](Cabinet& c) { return c.accessUser(dir, terminal, true); });
}

QL_API std::int32_t QLCab_RequestDeleteDirAccessUser(UdpInstance* h, const char* dir, const char* terminal,
                                                     std::uint8_t*) {
    return withCabinet(h, [&](Cabinet& c) { return c.accessUser(dir, terminal, false); });
}

QL_API std::int32_t QLCab_ListDirAccessUser(UdpInstance* h, const char* dir, NVXLine* queue, std::uint8_t refresh,
                                            std::uint8_t*) {
    // Any non-zero refresh byte skips the cached list and asks the storage terminal again. The
    // result is 1 when the queue was filled from the cache, and -1 when the answer is still to
    // come.
    return withCabinet(h, [&](Cabinet& c) { return c.listAccessUsers(dir, queue, refresh != 0); });
}

QL_API std::int32_t QLCab_ListFile(UdpInstance* h, const char* dir, NVXLine* queue, std::uint8_t refresh,
                                   std::uint8_t*) {
    // Same cache-or-request protocol as the access list; "\" lists the announced roots.
    return withCabinet(h, [&](Cabinet& c) { return c.listFile(dir, queue, refresh != 0); });
}

QL_API std::int32_t QLCab_RequestDeleteFile(UdpInstance* h, const char* path, std::uint8_t*) {
    return withCabinet(h, [&](Cabinet& c) { return c.deleteFile(path); });
}

QL_API std::int32_t QLCab_RequestDownloadFile(UdpInstance* h, const char* path, const char* localPath,
                                              std::uint8_t*) {
    // The download is requested from the storage terminal holding the path; owning the path is not
    // required.
    return withCabinet(h, [&](Cabinet& c) { return c.downloadFile(path, localPath); });
}

QL_API std::int32_t QLCab_RequestRenameFile(UdpInstance* h, const char* path, const char* newPath, std::uint8_t*) {
    return withCabinet(h, [&](Cabinet& c) { return c.renameFile(path, newPath); });
}

QL_API std::int32_t QLCab_RequestMoveDir(UdpInstance* h, const char* path, const char* target, std::uint8_t*) {
    return withCabinet(h, [&](Cabinet& c) { return c.moveDir(path, target); });
}

QL_API std::int32_t QLCab_RequestCopyPath(UdpInstance* h, const char* path, const char* target, std::uint8_t*) {
    return withCabinet(h, [&](Cabinet& c) { return c.copyPath(path, target); });
}

QL_API std::int32_t QLCab_RequestCutPath(UdpInstance* h, const char* path, const char* target, std::uint8_t*) {
    return withCabinet(h, [&](Cabinet& c) { return c.cutPath(path, target); });
}

QL_API std::int32_t QLCab_RequestSendFile(UdpInstance* h, const char* localPath, const char* cabinetPath,
                                          char* fileId, void*) {
    // fileId is handed through to Cabinet::sendFile, which passes it on to the file service's send
    // request.
    return withCabinet(h, [&](Cabinet& c) { return c.sendFile(localPath, cabinetPath, fileId); });
}

}  // extern "C"
