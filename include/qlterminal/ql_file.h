/* File transfer between terminals (QLFILE_*): disk files and memory blocks, resumable.
 *
 * A transfer is a FileRecord in the instance's file table, keyed by its file id (32 lower-case
 * hexadecimal characters). The application sees transfers through file events taken with
 * QLFILE_QueryRequest and through QLFILE_GetAndLockFileInfo. */
#ifndef QLTERMINAL_QL_FILE_H
#define QLTERMINAL_QL_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "qlterminal/ql_export.h"
#include "qlterminal/nvx_udp.h"

QL_BEGIN_DECLS

#pragma pack(push, 1)

/* The head of a transfer. It is also the body of an offer: on the wire 64-bit numbers are
 * little-endian and the window and block size big-endian; in memory all numbers are host order.
 * Local fields mean nothing on the wire and are cleared in an offer. */
typedef struct FileRecord {
    char fileId[33];          /* 32 lower-case hexadecimal characters and a NUL */
    uint8_t side;             /* 0 sending, 1 receiving */
    char displayName[256];    /* the name shown to the receiver */
    char localPath[256];      /* sender: the file; receiver: the destination chosen at acceptance */
    uint8_t memoryFile;       /* 1 = memory file */
    uint8_t* memory;          /* local: a memory file's data (valid while the record is locked) */
    uint8_t localReserved[8]; /* local */
    uint8_t lanFlag;          /* local: the peer is on the LAN */
    uint32_t window;          /* blocks per window */
    uint32_t blockSize;
    uint8_t localReserved2[4];
    char sender[32];
    char receiver[32];
    uint64_t fileSize;
    uint8_t accepted;         /* local */
    uint8_t state;            /* QLFILE_STATE_* */
    uint8_t failureCode;      /* local: QLFILE_FAIL_* */
    uint8_t relayFlag;        /* 1 = control messages go to alternativePeer */
    char alternativePeer[32];
    /* Local progress, timing and rate control. */
    uint64_t blocksDone;      /* received, or acknowledged on the sending side */
    uint64_t nextBlock;       /* the sender's first block not yet acknowledged */
    uint64_t firstMissing;    /* the receiver's first block not yet received */
    uint32_t startTime;       /* wall clock seconds */
    uint32_t lastActivity;    /* wall clock seconds */
    uint32_t roundTripMs;
    uint32_t resendIntervalMs;
    uint32_t budget;          /* the sender's window: blocks allowed in flight */
    uint8_t localReserved3[81];
    uint64_t blockCount;      /* ceiling(fileSize / blockSize) */
} FileRecord;

/* A file protocol message, and a file event (host-order numbers) as QLFILE_QueryRequest returns
 * it: this head, then bodyLength bytes. */
typedef struct FileMessageHead {
    int32_t type;
    char fileId[33];
    uint8_t flag;
    int32_t bodyLength;
} FileMessageHead;

#pragma pack(pop)

QL_STATIC_ASSERT(sizeof(FileRecord) == 817, "FileRecord head is 817 bytes");
QL_STATIC_ASSERT(offsetof(FileRecord, memoryFile) == 546, "memory flag at 546");
QL_STATIC_ASSERT(offsetof(FileRecord, lanFlag) == 563, "LAN flag at 563");
QL_STATIC_ASSERT(offsetof(FileRecord, window) == 564, "window at 564");
QL_STATIC_ASSERT(offsetof(FileRecord, sender) == 576, "sender at 576");
QL_STATIC_ASSERT(offsetof(FileRecord, fileSize) == 640, "file size at 640");
QL_STATIC_ASSERT(offsetof(FileRecord, failureCode) == 650, "failure code at 650");
QL_STATIC_ASSERT(offsetof(FileRecord, alternativePeer) == 652, "alternative peer at 652");
QL_STATIC_ASSERT(offsetof(FileRecord, blocksDone) == 684, "local progress from 684");
QL_STATIC_ASSERT(offsetof(FileRecord, blockCount) == 809, "block count at 809");
QL_STATIC_ASSERT(sizeof(FileMessageHead) == 42, "FileMessage head is 42 bytes");

/* Transfer states. */
enum {
    QLFILE_STATE_OFFERED = 0,
    QLFILE_STATE_TRANSFERRING = 1,
    QLFILE_STATE_STOPPED = 2,      /* refused or stopped */
    QLFILE_STATE_FAILED = 3,
    QLFILE_STATE_ALL_DONE = 10,
    QLFILE_STATE_CLOSED = 11,      /* receiver: waiting to be moved into place */
    QLFILE_STATE_COMPLETED = 12
};

/* File event types. */
enum {
    QLFILE_EVENT_OFFER = 1,        /* body: the offered head */
    QLFILE_EVENT_ACCEPTED = 2,
    QLFILE_EVENT_RESUMED = 3,      /* the peer accepted with resume */
    QLFILE_EVENT_REFUSED = 4,
    QLFILE_EVENT_STOPPED = 5,
    QLFILE_EVENT_COMPLETED = 6,
    QLFILE_EVENT_ABORTED = 7,      /* by the peer, or timed out here */
    QLFILE_EVENT_FAILED = 8        /* body: the head with failureCode set */
};

/* Failure codes. */
enum {
    QLFILE_FAIL_FILE = 1,
    QLFILE_FAIL_MEMORY = 2,
    QLFILE_FAIL_NOT_CONNECTED = 3,
    QLFILE_FAIL_INVALID_OFFER = 5,
    QLFILE_FAIL_EXISTS = 6
};

#define QLFILE_MAX_FILE_SIZE 40000000000ULL
#define QLFILE_MAX_MEMORY_FILE 1048576

/* Offers a disk file to `receiver`. `displayName` may be NULL or empty (the path's last component
 * is shown). `fileId` receives 33 bytes. 0; -1 bad arguments; -3 receiver not connected or the
 * file cannot be read or is too large; -4 out of memory; -5 the transfer already exists. */
QL_API int32_t QLFILE_RequestSendFile(UdpInstance* instance, const char* path, const char* displayName,
                                      const char* receiver, uint8_t relayFlag, char* fileId);
/* Offers `length` bytes of memory (at most 1 MiB). 0; -1 bad arguments; -2 out of memory;
 * -3 receiver not connected; -5 the transfer already exists. */
QL_API int32_t QLFILE_RequestSendMemFile(UdpInstance* instance, const uint8_t* data, int32_t length,
                                         const char* receiver, char* fileId);
/* Locks the file table (read) and the record; the record stays valid until QLFILE_UnlockFileInfo,
 * which must be called on the same thread. 0; -1 bad arguments; -2 unknown. */
QL_API int32_t QLFILE_GetAndLockFileInfo(UdpInstance* instance, const char* fileId, FileRecord** record);
QL_API int32_t QLFILE_UnlockFileInfo(UdpInstance* instance, FileRecord* record);
/* Accepts an offer: `head` is the offered head with localPath set to the destination. The
 * acceptance runs in the background; its result arrives as event 2 or 8. */
QL_API int32_t QLFILE_AcceptFile(UdpInstance* instance, const FileRecord* head);
QL_API int32_t QLFILE_RefuseFile(UdpInstance* instance, const char* fileId, const char* sender);
QL_API int32_t QLFILE_StopFile(UdpInstance* instance, const char* fileId);
QL_API int32_t QLFILE_ClearFile(UdpInstance* instance, const char* fileId);
/* Takes the oldest file event into `buffer`. 0 and *length set to its size; -3 none; -1 bad
 * arguments or a buffer too small (the event stays queued and *length tells the size needed). */
QL_API int32_t QLFILE_QueryRequest(UdpInstance* instance, uint8_t* buffer, int32_t* length);
/* From now on each file event queued for QLFILE_QueryRequest adds 1 to the eventfd `fd` (-1: no
 * more; the caller keeps the descriptor open until then), the events already queued at once, so
 * that a caller waits for events in poll instead of asking again and again. 0; -1 no instance. */
QL_API int32_t QLFILE_SetEventFd(UdpInstance* instance, int32_t fd);
/* Sends a file for `recipient` to the offline-file storage terminal. 0; -1 bad arguments;
 * -2 not logged in or the storage terminal cannot be reached; -3 name too long or the offer failed. */
QL_API int32_t QLOffLine_SendFile(UdpInstance* instance, const char* recipient, const char* path, char* fileId);
/* Waits until the transfer ended (or is gone), `seconds` passed or the instance is shut down. 0. */
QL_API int32_t NVX_UDP_WaitFileOver(UdpInstance* instance, const char* fileId, int32_t seconds);

QL_END_DECLS

#endif
