/* The cabinet (QLCab_*, QL_CAB_*): a remote file store kept by storage terminals (link type 5).
 *
 * Cabinet paths have the form "\" owner "\" path below it; the first component names the owner and
 * changes are allowed only below the own name. Every request is a small command block sent as a
 * memory file to the storage terminal that holds the path; the answers come back the same way and
 * the cabinet worker keeps a local cache of the tree, which QLCab_ListFile and
 * QLCab_ListDirAccessUser read. While the cabinet runs, file events (QLFILE_QueryRequest) come from
 * the cabinet event queue, which also carries the cabinet's own events (QLCAB_EVENT_*).
 *
 * Two names differ from the Windows build of this interface, whose exports carried call-convention
 * decorations that an ELF linker reads as symbol versions: `_QLCab_ListDirAccessUser@20` is
 * exported as QLCab_ListDirAccessUser and `_QLCab_RequestMoveDir@16` as QLCab_RequestMoveDir.
 *
 * Requests return 0 when the block was handed to the file transfer; -1 for bad arguments, a path
 * that is not cached (or not of the needed kind), a change outside the own name, or a failed send.
 * A path that is "\" alone or does not start with "\" is ignored: 0, nothing is sent. Paths are
 * shorter than 250 characters. `work` is a work buffer for the command block (may be NULL). */
#ifndef QLTERMINAL_QL_CABINET_H
#define QLTERMINAL_QL_CABINET_H

#include <stddef.h>
#include <stdint.h>

#include "qlterminal/ql_export.h"
#include "qlterminal/nvx_containers.h"
#include "qlterminal/nvx_udp.h"
#include "qlterminal/ql_file.h"

QL_BEGIN_DECLS

#pragma pack(push, 1)

/* One cached entry of the cabinet tree, as QLCab_ListFile appends it to the caller's queue. */
typedef struct CabinetEntry {
    uint8_t kind;            /* QLCAB_KIND_* */
    char owner[32];
    char storage[32];        /* the storage terminal that holds it */
    char path[256];          /* full cabinet path */
    char textA[20];          /* listing column A: the size in bytes */
    char textB[20];          /* listing column B: the modification time, "YYYY-MM-DD HH:MM:SS" (UTC) */
    int32_t numberA;         /* textA as a number (capped at 2^31 - 1) */
    uint8_t listed;          /* 1 when this directory's listing has been received */
} CabinetEntry;

#pragma pack(pop)

QL_STATIC_ASSERT(sizeof(CabinetEntry) == 366, "CabinetEntry is 366 bytes");

enum {
    QLCAB_KIND_DIRECTORY = 0,
    QLCAB_KIND_ROOT = 1,     /* a root directory "\" owner, announced by the service host */
    QLCAB_KIND_FILE = 2
};

/* Cabinet events, in the same queue and layout as the file events (FileMessageHead, then the body).
 * QLCAB_EVENT_ROOTS is 41 bytes, zero apart from the type. */
enum {
    QLCAB_EVENT_ROOTS = 20,      /* the visible roots changed */
    QLCAB_EVENT_CHANGE = 21,     /* a storage terminal answered a request (body: CabinetChangeReply) */
    QLCAB_EVENT_LISTING = 22,    /* a listing arrived (body: the directory path, 256 bytes) */
    QLCAB_EVENT_ACCESS = 23      /* an access-user list arrived (body: the directory path, 256 bytes) */
};

/* Body of the change reply (command 116) and of QLCAB_EVENT_CHANGE; numbers in host order in the
 * event, big-endian in the command block. */
#pragma pack(push, 1)
typedef struct CabinetChangeReply {
    char owner[32];
    char path[256];          /* cached entries at and below it are dropped, its parent is re-listed */
    char secondPath[256];    /* for renames, moves and copies: the new path; else empty */
    int32_t command;         /* the request answered (104 ... 119), or QLCAB_COMMAND_UPLOAD_STORED */
    int32_t result;          /* QLCAB_RESULT_* */
} CabinetChangeReply;
#pragma pack(pop)

QL_STATIC_ASSERT(sizeof(CabinetChangeReply) == 552, "CabinetChangeReply is 552 bytes");

/* The command of a change reply that tells the uploader his file was stored under `path`. */
#define QLCAB_COMMAND_UPLOAD_STORED 114

/* Result codes of the reference storage terminal. */
enum {
    QLCAB_RESULT_DONE = 0,
    QLCAB_RESULT_DENIED = 1,       /* not the owner, or not shared with the requester */
    QLCAB_RESULT_BAD_PATH = 2,     /* malformed, or leaving the served folder: refused and logged */
    QLCAB_RESULT_NOT_FOUND = 3,
    QLCAB_RESULT_EXISTS = 4,
    QLCAB_RESULT_FAILED = 5,       /* the file system refused */
    QLCAB_RESULT_MALFORMED = 6     /* the command block did not fit its command */
};

QL_API int32_t QL_CAB_Start(UdpInstance* instance);   /* 0; -1 not logged in or already started */
QL_API int32_t QL_CAB_Stop(UdpInstance* instance);    /* 0; -1 not started */

QL_API int32_t QLCab_RequestNewDir(UdpInstance* instance, const char* path, uint8_t* work);
QL_API int32_t QLCab_RequestRenameDir(UdpInstance* instance, const char* path, const char* newPath, uint8_t* work);
/* Deletes the directory with everything below it. */
QL_API int32_t QLCab_RequestDeleteDir(UdpInstance* instance, const char* path, uint8_t* work);
QL_API int32_t QLCab_RequestAddDirAccessUser(UdpInstance* instance, const char* dirPath, const char* terminal,
                                             uint8_t* work);
QL_API int32_t QLCab_RequestDeleteDirAccessUser(UdpInstance* instance, const char* dirPath, const char* terminal,
                                                uint8_t* work);
/* Appends the access users of a directory (32-byte names) to `queue`: 1 when the cached list was
 * appended; -1 otherwise (a request is sent when needed; QLCAB_EVENT_ACCESS tells of the answer). */
QL_API int32_t QLCab_ListDirAccessUser(UdpInstance* instance, const char* dirPath, NVXLine* queue, uint8_t refresh,
                                       uint8_t* work);
/* Appends the cached entries directly below a directory (CabinetEntry each) to `queue`: 1 when the
 * directory was cached and listed; -1 otherwise (a listing request is sent when needed;
 * QLCAB_EVENT_LISTING tells of the answer). `refresh` asks the storage terminal again. */
QL_API int32_t QLCab_ListFile(UdpInstance* instance, const char* dirPath, NVXLine* queue, uint8_t refresh,
                              uint8_t* work);
QL_API int32_t QLCab_RequestDeleteFile(UdpInstance* instance, const char* path, uint8_t* work);
/* Asks the storage terminal to offer the file; the reference storage terminal's offer arrives as
 * file event 1 with the last component of `localPath` as its display name, and the program accepts
 * it where it wants. */
QL_API int32_t QLCab_RequestDownloadFile(UdpInstance* instance, const char* path, const char* localPath,
                                         uint8_t* work);
QL_API int32_t QLCab_RequestRenameFile(UdpInstance* instance, const char* path, const char* newPath, uint8_t* work);
/* Moves, copies or cuts `path` into the directory `targetDir` (the entry keeps its name). */
QL_API int32_t QLCab_RequestMoveDir(UdpInstance* instance, const char* path, const char* targetDir, uint8_t* work);
QL_API int32_t QLCab_RequestCopyPath(UdpInstance* instance, const char* path, const char* targetDir, uint8_t* work);
QL_API int32_t QLCab_RequestCutPath(UdpInstance* instance, const char* path, const char* targetDir, uint8_t* work);
/* Uploads a local file to `cabinetPath` (its directory must be cached): offered with
 * QLFILE_RequestSendFile to the directory's storage terminal, the cabinet path as display name.
 * `fileId` receives 33 bytes; `unused` is ignored. 0; -1 as above; else the offer's result. */
QL_API int32_t QLCab_RequestSendFile(UdpInstance* instance, const char* localPath, const char* cabinetPath,
                                     char* fileId, void* unused);

QL_END_DECLS

#endif
