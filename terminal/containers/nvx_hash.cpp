// NVXHash: a string-keyed table whose buckets are NVXLine queues kept in ascending key order, and
// its reader/writer lock. Callers hold the write lock around changes and at least the read lock
// around lookups and walks.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "terminal/containers/container_internals.h"

namespace nvx {

namespace {

// Guards the readers and writer counters of the header. Waiters sleep on the condition instead of
// polling; arrival order still decides, so a waiting writer does not hold back new readers.
struct TableLock {
    // Held only for the short check-and-update inside each lock and unlock call, never across the
    // caller's own work; the readers and writer fields of the header are what record who holds the
    // table.
    std::mutex mutex;
    // Every unlock notifies all waiters, so waiting readers and a waiting writer each recheck
    // their own condition.
    std::condition_variable released;
};

// Reads back the pointer that NVXHash_Init stored in the lock field; after NVXHash_DestroyMembers
// zeroes that field it is null, and the lock calls then return -1.
TableLock* tableLock(const NVXHash* table) { return lockObject<TableLock>(table->lock); }

std::uint32_t bucketIndex(const NVXHash* table, const char* key) {
    std::uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p) {
        // Rotates the hash left by two bits and XORs in each byte. For the key "ab": 'a' (97)
        // gives 97, then 'b' (98) gives 388 ^ 98 = 486, which is bucket 6 of 16.
        h = ((h << 2) | (h >> 30)) ^ *p;
    }
    return h % table->bucket_count;
}

// The key sits at the start of the node's data, NUL-terminated inside its zero-filled key field.
const char* entryKey(const NVXLineNode* node) { return static_cast<const char*>(node->data); }

// A table is usable only while its bucket array exists, that is, from a successful Init until
// DestroyMembers.
bool initialised(const NVXHash* table) { return table != nullptr && table->buckets != nullptr; }

// The first node of the bucket whose key is >= key, or null when every key is smaller.
NVXLineNode* lowerBound(const NVXLine* bucket, const char* key, NVXLineNode** last) {
    NVXLineNode* node = bucket->head;
    *last = nullptr;
    // Buckets are kept in ascending strcmp order, so the scan stops at the first key that is not
    // smaller. *last ends on the node before that point, and Insert links after it; null means a
    // new head.
    while (node != nullptr && std::strcmp(key, entryKey(node)) > 0) {
        *last = node;
        node = node->next;
    }
    return node;
}

// Frees each bucket queue and its nodes but keeps the bucket array, so the table stays usable
// afterwards.
void destroyBuckets(NVXHash* table) {
    for (std::uint32_t i = 0; i < table->bucket_count; ++i) {
        NVXLine* bucket = table->buckets[i];
        if (bucket == nullptr) continue;
        freeAllNodes(bucket);
        std::free(bucket);
        table->buckets[i] = nullptr;
    }
    table->entry_count = 0;
}

}  // namespace

}  // namespace nvx

using namespace nvx;

extern "C" {

QL_API std::int32_t NVXHash_Init(NVXHash* table, std::uint32_t bucket_count, std::uint32_t entry_limit) {
    if (table == nullptr) return -1;
    // A bucket count of zero becomes the default, so bucketIndex never divides by zero.
    if (bucket_count == 0) bucket_count = NVXHASH_DEFAULT_BUCKETS;
    std::memset(table, 0, sizeof *table);
    auto* buckets = static_cast<NVXLine**>(std::calloc(bucket_count, sizeof(NVXLine*)));
    // nothrow keeps a failed allocation as a -1 return instead of an exception leaving an extern
    // "C" function.
    auto* lock = new (std::nothrow) TableLock;
    if (buckets == nullptr || lock == nullptr) {
        // Either allocation may have succeeded alone; freeing or deleting a null pointer does
        // nothing.
        std::free(buckets);
        delete lock;
        return -1;
    }
    table->buckets = buckets;
    table->bucket_count = bucket_count;
    table->entry_limit = entry_limit;
    setLockObject(table->lock, lock);
    return 0;
}

QL_API std::int32_t NVXHash_Insert(NVXHash* table, const char* key, const void* data, std::int32_t data_length,
                                   std::uint32_t* bucket, NVXLineNode** node) {
    if (node != nullptr) *node = nullptr;
    if (!initialised(table) || key == nullptr) return -1;
    // Keys longer than the limit are refused, so every key fits the key field with its NUL.
    if (std::strlen(key) > NVXHASH_MAX_KEY_LENGTH) return -1;
    if (data_length < 0 || (data == nullptr && data_length > 0)) return -1;
    // An entry limit of zero means no limit.
    if (table->entry_limit != 0 && table->entry_count >= table->entry_limit) return -2;

    const std::uint32_t index = bucketIndex(table, key);
    NVXLine* queue = table->buckets[index];
    if (queue == nullptr) {
        queue = static_cast<NVXLine*>(std::malloc(sizeof(NVXLine)));
        if (queue == nullptr) return -5;
        // The bucket queue takes the table's limit; a limit that does not fit an int32 becomes 0.
        const std::int32_t limit = table->entry_limit > INT32_MAX ? 0 : static_cast<std::int32_t>(table->entry_limit);
        initUnlocked(queue, limit, 0);
        table->buckets[index] = queue;
    }

    NVXLineNode* last = nullptr;
    NVXLineNode* stop = lowerBound(queue, key, &last);
    // A duplicate key is refused with -7 before any node is allocated.
    if (stop != nullptr && std::strcmp(key, entryKey(stop)) == 0) return -7;

    // The entry is built in the node itself, with its data (at offset 260) aligned for any type.
    NVXLineNode* created = allocateNode(NVXHASH_DATA_OFFSET + static_cast<std::size_t>(data_length),
                                        NVXHASH_DATA_OFFSET);
    if (created == nullptr) return -3;
    auto* entry = static_cast<unsigned char*>(created->data);
    // The key field is zeroed first, so the key is NUL-terminated and the bytes after it are zero.
    std::memset(entry, 0, NVXHASH_KEY_SIZE);
    std::memcpy(entry, key, std::strlen(key));
    // The length is stored in host order right after the key field; the data follows at
    // NVXHASH_DATA_OFFSET.
    std::memcpy(entry + NVXHASH_KEY_SIZE, &data_length, sizeof data_length);
    if (data_length > 0) std::memcpy(entry + NVXHASH_DATA_OFFSET, data, static_cast<std::size_t>(data_length));

    // link reports -4 when the queue is full; any failure is returned as -8.
    if (link(queue, last, created) != 0) return -8;
    // The count grows only after the node is linked.
    table->entry_count = table->entry_count + 1;
    if (bucket != nullptr) *bucket = index;
    if (node != nullptr) *node = created;
    return 0;
}

QL_API std::int32_t NVXHash_Find(NVXHash* table, const char* key, void** data, std::int32_t* data_length,
                                 std::uint32_t* bucket, NVXLineNode** node) {
    if (!initialised(table)) return -1;
    // A null key and a missing key both give -2; only an uninitialised table gives -1.
    if (key == nullptr) return -2;
    const std::uint32_t index = bucketIndex(table, key);
    const NVXLine* queue = table->buckets[index];
    if (queue == nullptr) return -2;
    NVXLineNode* last = nullptr;
    NVXLineNode* found = lowerBound(queue, key, &last);
    if (found == nullptr || std::strcmp(key, entryKey(found)) != 0) return -2;
    auto* entry = static_cast<unsigned char*>(found->data);
    // *data points into the node itself and stays valid only until that entry is deleted or the
    // table is cleared.
    if (data != nullptr) *data = entry + NVXHASH_DATA_OFFSET;
    // Copied byte by byte, so the alignment of the length field does not matter.
    if (data_length != nullptr) std::memcpy(data_length, entry + NVXHASH_KEY_SIZE, sizeof *data_length);
    if (bucket != nullptr) *bucket = index;
    if (node != nullptr) *node = found;
    return 0;
}

QL_API std::int32_t NVXHash_Delete(NVXHash* table, const char* key) {
    std::uint32_t index = 0;
    NVXLineNode* node = nullptr;
    const std::int32_t found = NVXHash_Find(table, key, nullptr, nullptr, &index, &node);
    // Find's -1 or -2 is passed through unchanged.
    if (found != 0) return found;
    return NVXHash_Delete_ByPointer(table, index, node) == 0 ? 0 : -1;
}

QL_API std::int32_t NVXHash_Delete_ByPointer(NVXHash* table, std::uint32_t bucket, NVXLineNode* node) {
    // The node must belong to this bucket; the code only checks that the bucket is non-empty.
    if (!initialised(table) || bucket >= table->bucket_count || node == nullptr) return -1;
    NVXLine* queue = table->buckets[bucket];
    if (queue == nullptr || queue->head == nullptr || queue->count <= 0) return -1;
    unlinkAndFree(queue, node);
    table->entry_count = table->entry_count - 1;
    return 0;
}

// The walk goes in bucket-index order and in key order within each bucket, not in overall key
// order.
static char* firstFrom(NVXHash* table, std::uint32_t start, std::uint32_t* bucket, NVXLineNode** node) {
    for (std::uint32_t i = start; i < table->bucket_count; ++i) {
        const NVXLine* queue = table->buckets[i];
        if (queue == nullptr || queue->head == nullptr) continue;
        if (bucket != nullptr) *bucket = i;
        if (node != nullptr) *node = queue->head;
        return static_cast<char*>(queue->head->data);
    }
    return nullptr;
}

QL_API char* NVXHash_First(NVXHash* table, std::uint32_t* bucket, NVXLineNode** node) {
    if (!initialised(table)) return nullptr;
    return firstFrom(table, 0, bucket, node);
}

QL_API char* NVXHash_Next(NVXHash* table, std::uint32_t* bucket, NVXLineNode** node) {
    if (!initialised(table) || bucket == nullptr || node == nullptr || *node == nullptr) return nullptr;
    if ((*node)->next != nullptr) {
        *node = (*node)->next;
        return static_cast<char*>((*node)->data);
    }
    // A bucket index past the end ends the walk instead of scanning from it.
    if (*bucket >= table->bucket_count) return nullptr;
    return firstFrom(table, *bucket + 1, bucket, node);
}

QL_API std::int32_t NVXHash_Get_Count(NVXHash* table) {
    if (!initialised(table)) return 0;
    return static_cast<std::int32_t>(table->entry_count);
}

QL_API void NVXHash_ClearMembers(NVXHash* table) {
    if (!initialised(table)) return;
    // The bucket array and the lock are kept, so the table can be filled again.
    destroyBuckets(table);
}

QL_API void NVXHash_DestroyMembers(NVXHash* table) {
    if (table == nullptr) return;
    if (table->buckets != nullptr) {
        destroyBuckets(table);
        std::free(table->buckets);
        table->buckets = nullptr;
    }
    // No thread may hold or wait on the lock here, since its object is deleted.
    delete tableLock(table);
    std::memset(table->lock, 0, sizeof table->lock);
    table->readers = 0;
    table->writer = 0;
}

QL_API std::int32_t NVXHash_Read_Lock(NVXHash* table) {
    TableLock* lock = table != nullptr ? tableLock(table) : nullptr;
    if (lock == nullptr) return -1;
    std::unique_lock guard(lock->mutex);
    // A reader waits only while a writer holds the table, never for writers that are waiting.
    lock->released.wait(guard, [table] { return table->writer == 0; });
    table->readers = table->readers + 1;
    return 0;
}

QL_API std::int32_t NVXHash_Read_Unlock(NVXHash* table) {
    TableLock* lock = table != nullptr ? tableLock(table) : nullptr;
    if (lock == nullptr) return -1;
    {
        std::lock_guard guard(lock->mutex);
        // An unlock with no matching lock leaves the count at zero.
        if (table->readers > 0) table->readers = table->readers - 1;
    }
    lock->released.notify_all();
    return 0;
}

QL_API std::int32_t NVXHash_Write_Lock(NVXHash* table) {
    TableLock* lock = table != nullptr ? tableLock(table) : nullptr;
    if (lock == nullptr) return -1;
    std::unique_lock guard(lock->mutex);
    // A writer needs the table free of both readers and any other writer.
    lock->released.wait(guard, [table] { return table->readers == 0 && table->writer == 0; });
    table->writer = 1;
    return 0;
}

QL_API std::int32_t NVXHash_Write_Unlock(NVXHash* table) {
    TableLock* lock = table != nullptr ? tableLock(table) : nullptr;
    if (lock == nullptr) return -1;
    {
        std::lock_guard guard(lock->mutex);
        table->writer = 0;
    }
    lock->released.notify_all();
    return 0;
}

}  // extern "C"
