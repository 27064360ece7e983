// NVXLine: a doubly linked queue of copied blocks. The caller holds the queue's lock around every
// call except Init, DestroyMembers, Lock and Unlock.

#include <mutex>
#include <new>

#include "terminal/containers/container_internals.h"

namespace nvx {

namespace {

// Node data is placed so that data + alignAt is a multiple of this value; see allocateNode.
constexpr std::size_t kDataAlignment = 16;

// Windows critical sections are recursive; callers may take a queue's lock again on one thread.
using LineLock = std::recursive_mutex;

// Recovers the LineLock that NVXLine_Init stored in the queue's lock field.
LineLock* lineLock(const NVXLine* queue) { return lockObject<LineLock>(queue->lock); }

// Copies length bytes of block into a new node and links it after `after`, or first when `after`
// is null. Returns -1 for a null queue or block or a length below 1, -4 when a positive limit is
// reached, -2 when allocation fails, and otherwise link's result.
std::int32_t addCopy(NVXLine* queue, NVXLineNode* after, const void* block, std::int32_t length) {
    if (queue == nullptr || block == nullptr || length < 1) return -1;
    // A limit of zero or less means no limit. Checking here, before allocating, avoids a malloc
    // and copy that link would only free again.
    if (queue->limit > 0 && queue->count >= queue->limit) return -4;
    NVXLineNode* node = allocateNode(static_cast<std::size_t>(length), 0);
    if (node == nullptr) return -2;
    std::memcpy(node->data, block, static_cast<std::size_t>(length));
    return link(queue, after, node);
}

}  // namespace

// Header and data share one malloc block, with data starting offset bytes in.
NVXLineNode* allocateNode(std::size_t length, std::size_t alignAt) {
    // The data offset d satisfies d >= header size and (d + alignAt) % 16 == 0; malloc's blocks are
    // themselves 16-byte aligned.
    const std::size_t header = sizeof(NVXLineNode);
    const std::size_t offset =
        (header + alignAt + kDataAlignment - 1) / kDataAlignment * kDataAlignment - alignAt;
    // The length must fit the node's int32 length field.
    if (length > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(offset + length));
    if (raw == nullptr) return nullptr;
    auto* node = reinterpret_cast<NVXLineNode*>(raw);
    node->data = raw + offset;
    node->length = static_cast<std::int32_t>(length);
    node->previous = nullptr;
    node->next = nullptr;
    return node;
}

void initUnlocked(NVXLine* queue, std::int32_t limit, std::uint8_t takeOrder) {
    queue->count = 0;
    queue->limit = limit;
    // The lock storage is zeroed here, not created; NVXLine_Init installs the lock after this
    // call.
    std::memset(queue->lock, 0, sizeof queue->lock);
    queue->take_order = takeOrder;
    queue->tail = nullptr;
    queue->head = nullptr;
}

// Takes ownership of node: on a full queue the node is freed and -4 returned. Otherwise node goes
// between after and after->next, and a null after puts it before the current head. With A<->B,
// after = A gives A<->node<->B. On an empty queue node becomes both head and tail.
std::int32_t link(NVXLine* queue, NVXLineNode* after, NVXLineNode* node) {
    if (queue->limit > 0 && queue->count >= queue->limit) {
        freeNode(node);
        return -4;
    }
    NVXLineNode* before = after != nullptr ? after->next : queue->head;
    node->previous = after;
    node->next = before;
    if (after != nullptr) after->next = node;
    else queue->head = node;
    if (before != nullptr) before->previous = node;
    else queue->tail = node;
    queue->count = queue->count + 1;
    return 0;
}

// node must belong to this queue. Its neighbours, or head or tail when it sat at an end, are
// joined before it is freed.
void unlinkAndFree(NVXLine* queue, NVXLineNode* node) {
    NVXLineNode* previous = node->previous;
    NVXLineNode* next = node->next;
    if (previous != nullptr) previous->next = next;
    else queue->head = next;
    if (next != nullptr) next->previous = previous;
    else queue->tail = previous;
    queue->count = queue->count - 1;
    freeNode(node);
}

void freeAllNodes(NVXLine* queue) {
    NVXLineNode* node = queue->head;
    while (node != nullptr) {
        // next is read before freeNode because the node is gone afterwards.
        NVXLineNode* next = node->next;
        freeNode(node);
        node = next;
    }
    queue->count = 0;
    queue->head = nullptr;
    queue->tail = nullptr;
}

}  // namespace nvx

using namespace nvx;

extern "C" {

QL_API std::int32_t NVXLine_Init(NVXLine* queue, std::int32_t limit, std::uint8_t take_order) {
    if (queue == nullptr) return -1;
    // The fields are reset even when creating the lock then fails and -1 is returned.
    initUnlocked(queue, limit, take_order);
    auto* lock = new (std::nothrow) LineLock;
    if (lock == nullptr) return -1;
    setLockObject(queue->lock, lock);
    return 0;
}

QL_API std::int32_t NVXLine_AddTo(NVXLine* queue, const void* block, std::int32_t length) {
    if (queue == nullptr) return -1;
    // Appends after the tail. With take_order 0, GetFrom takes from the head, giving first in,
    // first out. Any other value takes from the tail, giving last in, first out.
    return addCopy(queue, queue->tail, block, length);
}

QL_API std::int32_t NVXLine_InsertInto(NVXLine* queue, NVXLineNode* node, const void* block, std::int32_t length) {
    return addCopy(queue, node, block, length);
}

QL_API std::int32_t NVXLine_GetFrom(NVXLine* queue, void* buffer, std::int32_t* length) {
    // *length holds the buffer size on entry and the copied size on return.
    if (queue == nullptr || buffer == nullptr || length == nullptr || *length <= 0) return -1;
    NVXLineNode* node = queue->take_order == 0 ? queue->head : queue->tail;
    if (node == nullptr) return -3;
    // A longer block is cut to the buffer, and the whole node is still removed. With a 100-byte
    // buffer and a 150-byte block, 100 bytes are copied, *length becomes 100, and 50 bytes are
    // lost.
    const std::int32_t copied = *length < node->length ? *length : node->length;
    std::memcpy(buffer, node->data, static_cast<std::size_t>(copied));
    *length = copied;
    unlinkAndFree(queue, node);
    return 0;
}

QL_API std::int32_t NVXLine_DeleteEntry(NVXLine* queue, NVXLineNode* node) {
    if (queue == nullptr || node == nullptr) return -1;
    // -3 when the queue is empty.
    if (queue->count <= 0 || queue->head == nullptr) return -3;
    unlinkAndFree(queue, node);
    return 0;
}

QL_API std::int32_t NVXLine_ClearMembers(NVXLine* queue) {
    if (queue == nullptr) return -1;
    freeAllNodes(queue);
    return 0;
}

QL_API std::int32_t NVXLine_DestroyMembers(NVXLine* queue) {
    if (queue == nullptr) return -1;
    freeAllNodes(queue);
    // Destroying a std::recursive_mutex that a thread still holds is undefined, so this call is
    // made with the lock released.
    delete lineLock(queue);
    std::memset(queue->lock, 0, sizeof queue->lock);
    return 0;
}

QL_API std::int32_t NVXLine_GetCount(NVXLine* queue) {
    if (queue == nullptr) return -1;
    return queue->count;
}

QL_API std::int32_t NVXLine_Lock(NVXLine* queue) {
    LineLock* lock = queue != nullptr ? lineLock(queue) : nullptr;
    if (lock == nullptr) return -1;
    lock->lock();
    return 0;
}

QL_API std::int32_t NVXLine_Unlock(NVXLine* queue) {
    LineLock* lock = queue != nullptr ? lineLock(queue) : nullptr;
    if (lock == nullptr) return -1;
    lock->unlock();
    return 0;
}

}  // extern "C"
