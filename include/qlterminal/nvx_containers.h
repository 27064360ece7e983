/* Hash table and line queue containers (NVXHash_*, NVXLine_*).
 *
 * NVXLine is a doubly linked queue of copied byte blocks; NVXHash is a string-keyed hash table whose
 * buckets are NVXLine queues kept in ascending key order. Both store copies of what they are given
 * and hand back pointers into their own storage. Neither locks inside its operations: the caller
 * takes the queue's lock (NVXLine_Lock, recursive) or the table's reader/writer lock
 * (NVXHash_Read_Lock / NVXHash_Write_Lock, not re-entrant, no writer preference) around its calls.
 * Node and entry references are valid only while that lock is held.
 *
 * Headers are allocated by the caller and packed without gaps. References are pointer-sized, so the
 * headers are 41 / 48 bytes on 32-bit targets and 49 / 52 bytes on 64-bit ones. Copy their
 * reference fields into variables rather than binding C++ references to them (they are unaligned). The 24-byte lock
 * field is owned by the library (it holds a reference to a lock created by the Init call and freed
 * by the DestroyMembers call); callers never touch it.
 *
 * The data of a stored block or table entry is aligned for any type (16 bytes), so records kept in
 * a table may hold their own lock objects. */
#ifndef QLTERMINAL_NVX_CONTAINERS_H
#define QLTERMINAL_NVX_CONTAINERS_H

#include <stdint.h>

#include "qlterminal/ql_export.h"

QL_BEGIN_DECLS

#define NVX_LOCK_FIELD_SIZE 24

/* Keys are NUL-terminated texts of at most 254 characters, stored in a 256-byte field. */
#define NVXHASH_KEY_SIZE 256
#define NVXHASH_MAX_KEY_LENGTH 254
/* A table entry is the key field, the data length (host byte order) and the data. */
#define NVXHASH_DATA_OFFSET 260
/* The bucket count used when NVXHash_Init is given 0. */
#define NVXHASH_DEFAULT_BUCKETS 1024
/* The largest data length NVXHash_LoadFromFile accepts in a record. */
#define NVXHASH_MAX_FILE_DATA 4090

/* A queue node keeps the platform's natural layout (16 bytes on 32-bit targets, 32 on 64-bit ones),
 * so that walking callers read aligned references. */
typedef struct NVXLineNode {
    void* data;                  /* the stored copy of the block */
    int32_t length;              /* its length in bytes */
    struct NVXLineNode* previous;
    struct NVXLineNode* next;
} NVXLineNode;

#pragma pack(push, 1)

typedef struct NVXLine {
    int32_t count;               /* number of nodes */
    int32_t limit;               /* largest number of nodes; 0 or negative: no limit */
    unsigned char lock[NVX_LOCK_FIELD_SIZE];
    uint8_t take_order;          /* 0: NVXLine_GetFrom takes the oldest node; else the newest */
    NVXLineNode* tail;           /* last node */
    NVXLineNode* head;           /* first node */
} NVXLine;

typedef struct NVXHash {
    NVXLine** buckets;           /* bucket_count references, each null or the bucket's queue */
    uint32_t bucket_count;
    uint32_t entry_limit;        /* 0: no limit; also the node limit of every bucket queue */
    uint32_t entry_count;
    unsigned char lock[NVX_LOCK_FIELD_SIZE];
    int32_t readers;             /* read locks held */
    int32_t writer;              /* 1 while the write lock is held */
} NVXHash;

/* The head of a table entry; its data follows at NVXHASH_DATA_OFFSET. */
typedef struct NVXHashEntry {
    char key[NVXHASH_KEY_SIZE];
    int32_t data_length;
} NVXHashEntry;

#pragma pack(pop)

QL_STATIC_ASSERT(sizeof(NVXLineNode) == 4 * sizeof(void*), "NVXLineNode layout");
QL_STATIC_ASSERT(sizeof(NVXLine) == 33 + 2 * sizeof(void*), "NVXLine layout");
QL_STATIC_ASSERT(sizeof(NVXHash) == 44 + sizeof(void*), "NVXHash layout");
QL_STATIC_ASSERT(sizeof(NVXHashEntry) == NVXHASH_DATA_OFFSET, "NVXHashEntry layout");

/* The data of an entry returned by NVXHash_First / NVXHash_Next. */
#define NVXHASH_ENTRY_DATA(entry) ((void*)((char*)(entry) + NVXHASH_DATA_OFFSET))

/* ---- queue -------------------------------------------------------------------------------- */

/* 0; -1 for a null queue (or when its lock cannot be created). */
QL_API int32_t NVXLine_Init(NVXLine* queue, int32_t limit, uint8_t take_order);
/* Appends a copy after the tail. 0; -1 null queue or block or length < 1; -4 full; -2 out of memory. */
QL_API int32_t NVXLine_AddTo(NVXLine* queue, const void* block, int32_t length);
/* Inserts a copy right after node, or before the head when node is null. Results as NVXLine_AddTo. */
QL_API int32_t NVXLine_InsertInto(NVXLine* queue, NVXLineNode* node, const void* block, int32_t length);
/* Removes the node the take order chooses and copies min(*length, its length) bytes into buffer;
 * *length becomes the number copied. 0; -1 null queue or buffer or *length <= 0; -3 empty. */
QL_API int32_t NVXLine_GetFrom(NVXLine* queue, void* buffer, int32_t* length);
/* Unlinks and frees node. 0; -1 null queue or node; -3 queue empty. */
QL_API int32_t NVXLine_DeleteEntry(NVXLine* queue, NVXLineNode* node);
/* Removes every node. 0; -1 null. The queue stays usable. */
QL_API int32_t NVXLine_ClearMembers(NVXLine* queue);
/* Frees every node and deletes the lock; NVXLine_Init again before reuse. 0; -1 null. */
QL_API int32_t NVXLine_DestroyMembers(NVXLine* queue);
/* The node count; -1 for a null queue. */
QL_API int32_t NVXLine_GetCount(NVXLine* queue);
/* Take and release the queue's lock (recursive). 0; -1 null or not initialised. */
QL_API int32_t NVXLine_Lock(NVXLine* queue);
QL_API int32_t NVXLine_Unlock(NVXLine* queue);

/* ---- table -------------------------------------------------------------------------------- */

/* bucket_count 0 means NVXHASH_DEFAULT_BUCKETS; entry_limit 0 means no limit.
 * 0; -1 when the bucket array or the lock cannot be created. */
QL_API int32_t NVXHash_Init(NVXHash* table, uint32_t bucket_count, uint32_t entry_limit);
/* Stores a copy of key and data. 0, *bucket and *node set (both optional); -1 table not initialised,
 * null or too long key, or bad data; -2 entry limit reached; -3 or -4 out of memory; -5 bucket queue
 * not created; -7 key already present; -8 the bucket queue refused the node. */
QL_API int32_t NVXHash_Insert(NVXHash* table, const char* key, const void* data, int32_t data_length,
                              uint32_t* bucket, NVXLineNode** node);
/* 0 found (outputs optional; *data points into the stored entry); -1 not initialised; -2 not found. */
QL_API int32_t NVXHash_Find(NVXHash* table, const char* key, void** data, int32_t* data_length,
                            uint32_t* bucket, NVXLineNode** node);
/* 0; the NVXHash_Find code when the key is absent; -1 when the removal fails. */
QL_API int32_t NVXHash_Delete(NVXHash* table, const char* key);
/* 0; -1 for a bad index, an empty bucket, a null node or a failed removal. */
QL_API int32_t NVXHash_Delete_ByPointer(NVXHash* table, uint32_t bucket, NVXLineNode* node);
/* The first entry (its key; NVXHASH_ENTRY_DATA gives its data), or null when empty. */
QL_API char* NVXHash_First(NVXHash* table, uint32_t* bucket, NVXLineNode** node);
/* The entry after *node (same bucket, else the head of the next non-empty one), or null at the end.
 * To delete while walking, take the next entry before deleting the current one. */
QL_API char* NVXHash_Next(NVXHash* table, uint32_t* bucket, NVXLineNode** node);
/* The entry count; 0 when not initialised. */
QL_API int32_t NVXHash_Get_Count(NVXHash* table);
/* Removes every entry; the table stays usable. */
QL_API void NVXHash_ClearMembers(NVXHash* table);
/* Removes every entry, frees the bucket array and deletes the lock. */
QL_API void NVXHash_DestroyMembers(NVXHash* table);
/* Table files: records back to back, each the 256-byte key field, the data length (32-bit
 * little-endian) and the data, written and read byte for byte (no line-end translation).
 * Save: 0; -1 file cannot be created; -2 write error.
 * Load: 0; -1 file cannot be opened; -2 read error or truncated record; -3 a data length above
 * NVXHASH_MAX_FILE_DATA; -4 an insert failed. Entries inserted before an error stay. */
QL_API int32_t NVXHash_SaveToFile(NVXHash* table, const char* path);
QL_API int32_t NVXHash_LoadFromFile(NVXHash* table, const char* path);
/* The reader/writer lock: not re-entrant (a thread holding it that asks again waits forever),
 * writers have no priority over arriving readers. 0; -1 null or not initialised. */
QL_API int32_t NVXHash_Write_Lock(NVXHash* table);
QL_API int32_t NVXHash_Write_Unlock(NVXHash* table);
QL_API int32_t NVXHash_Read_Lock(NVXHash* table);
QL_API int32_t NVXHash_Read_Unlock(NVXHash* table);

QL_END_DECLS

#endif
