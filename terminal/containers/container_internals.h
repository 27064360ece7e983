#pragma once
// Shared between the queue and the table: node allocation with aligned data, linking and unlinking
// without the argument checks of the exported calls, and the lock objects kept in the lock fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qlterminal/nvx_containers.h"

namespace nvx {

// Allocates a node and room for `length` data bytes in one block, placed so that
// data + alignAt is 16-byte aligned. Links are null. Null when out of memory.
NVXLineNode* allocateNode(std::size_t length, std::size_t alignAt);
inline void freeNode(NVXLineNode* node) { std::free(node); }

// Initialises a queue header without a lock (bucket queues, guarded by their table's lock).
void initUnlocked(NVXLine* queue, std::int32_t limit, std::uint8_t takeOrder);

// Links `node` right after `after`, or before the head when `after` is null. -4 when full.
std::int32_t link(NVXLine* queue, NVXLineNode* after, NVXLineNode* node);
// Unlinks `node` (which must belong to the queue) and frees it.
void unlinkAndFree(NVXLine* queue, NVXLineNode* node);
// Frees every node and resets the header's count and ends.
void freeAllNodes(NVXLine* queue);

// The lock field holds a reference to a heap object of the given type.
template <class T>
T* lockObject(const unsigned char* field) {
    T* object;
    std::memcpy(&object, field, sizeof object);  // NOLINT(bugprone-sizeof-expression): the pointer itself is stored
    return object;
}
template <class T>
void setLockObject(unsigned char* field, T* object) {
    std::memset(field, 0, NVX_LOCK_FIELD_SIZE);
    std::memcpy(field, &object, sizeof object);  // NOLINT(bugprone-sizeof-expression): the pointer itself is stored
}
static_assert(sizeof(void*) <= NVX_LOCK_FIELD_SIZE);

}  // namespace nvx
