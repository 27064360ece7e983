// NVXLine through the exported C interface.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QLTerminal.h"

namespace {

class Queue {
public:
    explicit Queue(int32_t limit = 0, uint8_t order = 0) { EXPECT_EQ(NVXLine_Init(&q, limit, order), 0); }
    ~Queue() { NVXLine_DestroyMembers(&q); }
    int32_t add(const std::string& s) { return NVXLine_AddTo(&q, s.data(), static_cast<int32_t>(s.size())); }
    std::string take(int32_t room = 64) {
        std::vector<char> buf(static_cast<size_t>(room));
        int32_t len = room;
        if (NVXLine_GetFrom(&q, buf.data(), &len) != 0) return "<none>";
        return std::string(buf.data(), static_cast<size_t>(len));
    }
    // The blocks from head to tail, checking the back links on the way.
    std::vector<std::string> walk() const {
        std::vector<std::string> out;
        const NVXLineNode* previous = nullptr;
        const NVXLineNode* head = q.head;  // packed header fields are copied, never bound by reference
        for (const NVXLineNode* n = head; n != nullptr; n = n->next) {
            // Each node's back link must point at the node walked just before it.
            EXPECT_EQ(n->previous, previous);
            out.emplace_back(static_cast<const char*>(n->data), static_cast<size_t>(n->length));
            previous = n;
        }
        // EXPECT_EQ binds its arguments by const reference, so tail and count are read into locals
        // first.
        const NVXLineNode* tail = q.tail;
        const int32_t count = q.count;
        EXPECT_EQ(tail, previous);
        EXPECT_EQ(static_cast<size_t>(count), out.size());
        return out;
    }
    NVXLine q;
};

using Blocks = std::vector<std::string>;

TEST(LineQueue, FirstInFirstOutByDefaultAndNewestFirstOtherwise) {
    // Order 0 gives first-in-first-out, and order 1 gives newest-first.
    Queue fifo(0, 0), lifo(0, 1);
    for (const char* s : {"one", "two", "three"}) {
        fifo.add(s);
        lifo.add(s);
    }
    EXPECT_EQ(fifo.take(), "one");
    EXPECT_EQ(fifo.take(), "two");
    EXPECT_EQ(lifo.take(), "three");
    EXPECT_EQ(lifo.take(), "two");
    // After the two newest-first takes, only the oldest block remains.
    EXPECT_EQ(lifo.walk(), Blocks{"one"});
}

TEST(LineQueue, TakingIntoSmallBufferCopiesWhatFitsAndRemovesTheNode) {
    Queue q;
    q.add("0123456789");
    char buf[4];
    int32_t len = sizeof buf;
    ASSERT_EQ(NVXLine_GetFrom(&q.q, buf, &len), 0);
    // Only the 4 bytes that fit are copied, and len reports 4. The node is removed anyway, so the
    // other 6 bytes are lost, and the next take finds the queue empty (-3).
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(NVXLine_GetCount(&q.q), 0);
    EXPECT_EQ(NVXLine_GetFrom(&q.q, buf, &len), -3);
}

TEST(LineQueue, LimitRefusesWhenFullAndZeroMeansNoLimit) {
    // A limit of 3; 0 and a negative limit both mean no limit, as the 5000 adds show.
    Queue limited(3), unlimited(0), negative(-1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(limited.add("x"), 0);
    // A full queue refuses both appending and InsertInto with -4, and keeps its three blocks.
    EXPECT_EQ(limited.add("x"), -4);
    EXPECT_EQ(NVXLine_InsertInto(&limited.q, nullptr, "x", 1), -4);
    EXPECT_EQ(limited.walk().size(), 3u);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(unlimited.add("x"), 0);
        ASSERT_EQ(negative.add("x"), 0);
    }
}

TEST(LineQueue, ArgumentErrors) {
    Queue q;
    char buf[8];
    int32_t len = 8, zero = 0;
    // Null pointers, zero-length data and a zero-length buffer are all argument errors (-1).
    EXPECT_EQ(NVXLine_Init(nullptr, 0, 0), -1);
    EXPECT_EQ(NVXLine_AddTo(nullptr, "x", 1), -1);
    EXPECT_EQ(NVXLine_AddTo(&q.q, nullptr, 1), -1);
    EXPECT_EQ(NVXLine_AddTo(&q.q, "x", 0), -1);
    EXPECT_EQ(NVXLine_GetFrom(&q.q, nullptr, &len), -1);
    EXPECT_EQ(NVXLine_GetFrom(&q.q, buf, &zero), -1);
    // A valid take from an empty queue gives -3, distinct from the argument errors.
    EXPECT_EQ(NVXLine_GetFrom(&q.q, buf, &len), -3);
    EXPECT_EQ(NVXLine_DeleteEntry(&q.q, nullptr), -1);
    EXPECT_EQ(NVXLine_GetCount(nullptr), -1);
    EXPECT_EQ(NVXLine_ClearMembers(nullptr), -1);
    EXPECT_EQ(NVXLine_DestroyMembers(nullptr), -1);
    EXPECT_EQ(NVXLine_Lock(nullptr), -1);
}

TEST(LineQueue, InsertIntoPlacesAfterTheNodeOrBeforeTheHead) {
    Queue q;
    q.add("b");
    q.add("d");
    // A null position inserts before the head, so "a" becomes the new head.
    ASSERT_EQ(NVXLine_InsertInto(&q.q, nullptr, "a", 1), 0);
    ASSERT_EQ(NVXLine_InsertInto(&q.q, q.q.head->next, "c", 1), 0);  // after b
    // Inserting after the tail must move the tail; walk checks this.
    ASSERT_EQ(NVXLine_InsertInto(&q.q, q.q.tail, "e", 1), 0);        // after the tail
    EXPECT_EQ(q.walk(), (Blocks{"a", "b", "c", "d", "e"}));
}

TEST(LineQueue, DeleteEntryKeepsBothEndsRight) {
    Queue q;
    for (const char* s : {"a", "b", "c", "d"}) q.add(s);
    // Each deletion (middle, tail, head, then the last node) must leave head, tail, back links and
    // count consistent, which walk checks every time.
    ASSERT_EQ(NVXLine_DeleteEntry(&q.q, q.q.head->next), 0);  // middle
    EXPECT_EQ(q.walk(), (Blocks{"a", "c", "d"}));
    ASSERT_EQ(NVXLine_DeleteEntry(&q.q, q.q.tail), 0);
    EXPECT_EQ(q.walk(), (Blocks{"a", "c"}));
    ASSERT_EQ(NVXLine_DeleteEntry(&q.q, q.q.head), 0);
    EXPECT_EQ(q.walk(), Blocks{"c"});
    ASSERT_EQ(NVXLine_DeleteEntry(&q.q, q.q.head), 0);
    EXPECT_EQ(q.walk(), Blocks{});
    const NVXLineNode* head = q.q.head;
    EXPECT_EQ(head, nullptr);
    NVXLineNode stray{};
    // A node not in the queue is refused with -3.
    EXPECT_EQ(NVXLine_DeleteEntry(&q.q, &stray), -3);
}

TEST(LineQueue, ClearKeepsQueueUsableAndDestroyThenInitReuses) {
    Queue q;
    for (int i = 0; i < 10; ++i) q.add("block");
    // Clear drops the blocks but keeps the lock, so adding still works afterwards.
    EXPECT_EQ(NVXLine_ClearMembers(&q.q), 0);
    EXPECT_EQ(q.walk(), Blocks{});
    EXPECT_EQ(q.add("again"), 0);
    EXPECT_EQ(NVXLine_DestroyMembers(&q.q), 0);
    EXPECT_EQ(NVXLine_GetCount(&q.q), 0);
    // DestroyMembers also removes the lock: Lock returns -1 and the count reads 0 until Init runs
    // again.
    EXPECT_EQ(NVXLine_Lock(&q.q), -1);  // the lock is gone until Init
    ASSERT_EQ(NVXLine_Init(&q.q, 0, 0), 0);
    EXPECT_EQ(q.add("fresh"), 0);
    EXPECT_EQ(q.take(), "fresh");
}

TEST(LineQueue, StoresCopiesWithAlignedData) {
    Queue q;
    std::string source = "original";
    q.add(source);
    // The queue stored its own copy of the bytes, so changing the source afterwards does not
    // change the stored block.
    source[0] = 'X';
    q.add("second");
    const NVXLineNode* head = q.q.head;
    for (const NVXLineNode* n = head; n != nullptr; n = n->next) {
        // Every block's data starts on a 16-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(n->data) % 16, 0u);
    }
    EXPECT_EQ(q.take(), "original");
}

TEST(LineQueue, LockIsRecursiveOnOneThread) {
    Queue q;
    // The same thread can take the lock twice without blocking itself, and each Lock is matched by
    // an Unlock.
    ASSERT_EQ(NVXLine_Lock(&q.q), 0);
    ASSERT_EQ(NVXLine_Lock(&q.q), 0);
    q.add("held");
    EXPECT_EQ(NVXLine_Unlock(&q.q), 0);
    EXPECT_EQ(NVXLine_Unlock(&q.q), 0);
}

}  // namespace
