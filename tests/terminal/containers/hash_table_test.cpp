// NVXHash through the exported C interface: buckets, order, limits, walking and the lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "QLTerminal.h"

namespace {

using namespace std::chrono_literals;

// Wraps one NVXHash for a test: Init in the constructor, DestroyMembers in the destructor. put
// stores data that defaults to "v". get copies the stored bytes or returns "<absent>". keys lists
// the keys in walk order.
class Table {
public:
    explicit Table(uint32_t buckets = 16, uint32_t limit = 0) { EXPECT_EQ(NVXHash_Init(&t, buckets, limit), 0); }
    ~Table() { NVXHash_DestroyMembers(&t); }
    int32_t put(const std::string& key, const std::string& data = "v") {
        return NVXHash_Insert(&t, key.c_str(), data.data(), static_cast<int32_t>(data.size()), nullptr, nullptr);
    }
    std::string get(const std::string& key) {
        void* data = nullptr;
        int32_t len = -1;
        if (NVXHash_Find(&t, key.c_str(), &data, &len, nullptr, nullptr) != 0) return "<absent>";
        return std::string(static_cast<const char*>(data), static_cast<size_t>(len));
    }
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        uint32_t bucket = 0;
        NVXLineNode* node = nullptr;
        // First and Next carry the walk position in bucket and node between calls, and each
        // returns the key of the entry it lands on, or null at the end.
        for (char* e = NVXHash_First(&t, &bucket, &node); e != nullptr; e = NVXHash_Next(&t, &bucket, &node)) {
            out.emplace_back(e);
        }
        return out;
    }
    NVXHash t;
};

using Keys = std::vector<std::string>;

TEST(HashTable, ZeroBucketCountMeansDefault) {
    Table t(0);
    // A bucket count of 0 is replaced by 1024.
    EXPECT_EQ(t.t.bucket_count, 1024u);
    EXPECT_EQ(NVXHash_Get_Count(&t.t), 0);
}

TEST(HashTable, BucketIndexRotatesAndXorsUnsignedBytes) {
    struct Case {
        std::string key;
        uint32_t buckets, index;
    };
    const Case cases[] = {
        {"ab", 1000, 486},
        {"terminal-0001", 256, 241},
        {"abcdefghijklmnopq", 1021, 223},  // more than 16 bytes: bits wrap around
        {"\xc4\xe3\xba\xc3\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe", 1021, 150},  // bytes above 0x7f
    };
    for (const Case& c : cases) {
        Table t(c.buckets);
        // The bucket out-parameter starts at a value no index here can take, so the check proves
        // Insert wrote it.
        uint32_t bucket = 12345;
        ASSERT_EQ(NVXHash_Insert(&t.t, c.key.c_str(), "x", 1, &bucket, nullptr), 0) << c.key;
        EXPECT_EQ(bucket, c.index) << c.key;
    }
}

// With one bucket every key shares one chain, kept sorted by unsigned byte value. 'B' (0x42)
// precedes 'a' (0x61), and 0xb0 follows every ASCII byte.
TEST(HashTable, BucketKeepsKeysInByteOrderAndRefusesDuplicates) {
    Table t(1);
    EXPECT_EQ(t.put("b"), 0);
    EXPECT_EQ(t.put("a"), 0);
    EXPECT_EQ(t.put("c"), 0);
    EXPECT_EQ(t.put("B"), 0);       // upper case sorts first
    EXPECT_EQ(t.put("\xb0\xa1"), 0);  // byte 0xb0 sorts after ASCII
    EXPECT_EQ(t.keys(), (Keys{"B", "a", "b", "c", "\xb0\xa1"}));
    // A duplicate key returns -7 and leaves the first value in place.
    EXPECT_EQ(t.put("b", "other"), -7);
    EXPECT_EQ(t.get("b"), "v");
    EXPECT_EQ(NVXHash_Get_Count(&t.t), 5);
}

TEST(HashTable, KeyLengthAndLimitRefusals) {
    // 8 buckets with a limit of 2 entries.
    Table t(8, 2);
    // Keys of 255 characters are refused with -1, and 254 is the longest accepted.
    EXPECT_EQ(t.put(std::string(255, 'k')), -1);
    EXPECT_EQ(t.put(std::string(254, 'k')), 0);
    EXPECT_EQ(t.put("second"), 0);
    // At the limit, a further insert returns -2 and the count stays at 2.
    EXPECT_EQ(t.put("third"), -2);
    EXPECT_EQ(NVXHash_Insert(&t.t, nullptr, "x", 1, nullptr, nullptr), -1);
    EXPECT_EQ(NVXHash_Get_Count(&t.t), 2);
    EXPECT_EQ(t.get(std::string(254, 'k')), "v");

    // A zero-filled NVXHash that was never initialized makes Insert and Find return -1, the count
    // 0, and First null.
    NVXHash blank{};
    EXPECT_EQ(NVXHash_Insert(&blank, "k", "x", 1, nullptr, nullptr), -1);
    EXPECT_EQ(NVXHash_Find(&blank, "k", nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(NVXHash_Get_Count(&blank), 0);
    EXPECT_EQ(NVXHash_First(&blank, nullptr, nullptr), nullptr);
}

TEST(HashTable, FindGivesAReferenceIntoTheAlignedStoredEntry) {
    Table t;
    const char record[5] = {1, 2, 0, 4, 5};
    uint32_t bucket = 0;
    NVXLineNode* node = nullptr;
    ASSERT_EQ(NVXHash_Insert(&t.t, "rec", record, 5, &bucket, &node), 0);
    void* data = nullptr;
    int32_t len = 0;
    uint32_t foundBucket = 99;
    NVXLineNode* foundNode = nullptr;
    ASSERT_EQ(NVXHash_Find(&t.t, "rec", &data, &len, &foundBucket, &foundNode), 0);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(foundBucket, bucket);
    EXPECT_EQ(foundNode, node);
    // Stored data starts on a 16-byte boundary, NVXHASH_DATA_OFFSET bytes into the node's block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    EXPECT_EQ(data, static_cast<char*>(node->data) + NVXHASH_DATA_OFFSET);
    // Find hands out a pointer into the table, not a copy, so writes through it change what later
    // lookups see.
    static_cast<char*>(data)[0] = 9;  // stored data is changed in place
    EXPECT_EQ(t.get("rec")[0], 9);
    // Only an exact key matches. A prefix ("re") and an extension ("recx") both give -2.
    EXPECT_EQ(NVXHash_Find(&t.t, "re", nullptr, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(NVXHash_Find(&t.t, "recx", nullptr, nullptr, nullptr, nullptr), -2);
    // Zero-length data is accepted for Insert and reads back empty.
    EXPECT_EQ(t.put("empty", ""), 0);
    EXPECT_EQ(t.get("empty"), "");
}

TEST(HashTable, DeleteByKeyAndByPointer) {
    Table t(4);
    for (const char* k : {"k1", "k2", "k3"}) t.put(k);
    EXPECT_EQ(NVXHash_Delete(&t.t, "k2"), 0);
    // Deleting a key that is no longer there returns -2.
    EXPECT_EQ(NVXHash_Delete(&t.t, "k2"), -2);
    EXPECT_EQ(t.get("k2"), "<absent>");
    uint32_t bucket = 0;
    NVXLineNode* node = nullptr;
    ASSERT_EQ(NVXHash_Find(&t.t, "k1", nullptr, nullptr, &bucket, &node), 0);
    // Bucket 4 is out of range for buckets 0..3, and a null node is refused, both with -1.
    EXPECT_EQ(NVXHash_Delete_ByPointer(&t.t, 4, node), -1);
    EXPECT_EQ(NVXHash_Delete_ByPointer(&t.t, bucket, nullptr), -1);
    EXPECT_EQ(NVXHash_Delete_ByPointer(&t.t, bucket, node), 0);
    EXPECT_EQ(t.keys(), Keys{"k3"});
    EXPECT_EQ(NVXHash_Get_Count(&t.t), 1);
    // The test cannot choose where keys land. It checks a node that belongs to no bucket only when
    // the neighbouring bucket happens to be empty.
    uint32_t emptyBucket = (bucket + 1) % 4;
    if (t.t.buckets[emptyBucket] == nullptr || t.t.buckets[emptyBucket]->head == nullptr) {
        NVXLineNode stray{};
        EXPECT_EQ(NVXHash_Delete_ByPointer(&t.t, emptyBucket, &stray), -1);
    }
}

TEST(HashTable, WalkVisitsBucketsInIndexOrderAndAllowsDeletingBehind) {
    // 7 buckets for 200 keys, so chains are long enough to check ordering within a bucket.
    Table t(7);
    std::vector<std::string> all;
    for (int i = 0; i < 200; ++i) {
        all.push_back("user" + std::to_string(i));
        ASSERT_EQ(t.put(all.back()), 0);
    }
    uint32_t bucket = 0, lastBucket = 0;
    NVXLineNode* node = nullptr;
    std::string lastKey;
    size_t seen = 0;
    for (char* e = NVXHash_First(&t.t, &bucket, &node); e != nullptr; ++seen) {
        // Buckets are visited in rising index order. Within one bucket, keys come in ascending
        // order.
        ASSERT_GE(bucket, lastBucket);
        if (bucket == lastBucket && seen > 0) {
            EXPECT_LT(lastKey, std::string(e));
        }
        lastBucket = bucket;
        lastKey = e;
        // The sweep order: take the next entry, then delete the current one.
        uint32_t currentBucket = bucket;
        NVXLineNode* current = node;
        e = NVXHash_Next(&t.t, &bucket, &node);
        // Every second entry is deleted, so 100 of the 200 remain.
        if (seen % 2 == 0) {
            ASSERT_EQ(NVXHash_Delete_ByPointer(&t.t, currentBucket, current), 0);
        }
    }
    EXPECT_EQ(seen, all.size());
    EXPECT_EQ(NVXHash_Get_Count(&t.t), 100);
    EXPECT_EQ(t.keys().size(), 100u);
    NVXLineNode* none = nullptr;
    // Next with a null node gives null.
    EXPECT_EQ(NVXHash_Next(&t.t, &bucket, &none), nullptr);
}

TEST(HashTable, ClearEmptiesAndKeepsUsable) {
    Table t(4);
    for (int i = 0; i < 20; ++i) t.put("k" + std::to_string(i));
    // Clear removes every entry but keeps the table initialized, so the following insert and
    // lookup work without a new Init.
    NVXHash_ClearMembers(&t.t);
    EXPECT_EQ(NVXHash_Get_Count(&t.t), 0);
    EXPECT_EQ(t.keys(), Keys{});
    EXPECT_EQ(t.put("k1", "again"), 0);
    EXPECT_EQ(t.get("k1"), "again");
}

// The lock counts readers in readers and marks a writer in writer. A second read lock succeeds at
// once, and a writer waits until readers drops to 0.
TEST(HashTableLock, ReadersShareAndWriterWaitsForThem) {
    Table t;
    ASSERT_EQ(NVXHash_Read_Lock(&t.t), 0);
    ASSERT_EQ(NVXHash_Read_Lock(&t.t), 0);  // a second reader (another caller) gets in at once
    EXPECT_EQ(t.t.readers, 2);
    std::atomic<bool> written{false};
    auto writer = std::async(std::launch::async, [&] {
        NVXHash_Write_Lock(&t.t);
        written = true;
        NVXHash_Write_Unlock(&t.t);
    });
    // 200 ms without the writer finishing shows it is still waiting on the two readers.
    EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout);
    // No writer preference: a reader arriving while the writer waits still gets in.
    auto lateReader = std::async(std::launch::async, [&] {
        NVXHash_Read_Lock(&t.t);
        NVXHash_Read_Unlock(&t.t);
    });
    // The late reader finishing while the writer still waits is what shows readers are not held
    // back for a waiting writer.
    EXPECT_EQ(lateReader.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(written);
    NVXHash_Read_Unlock(&t.t);
    NVXHash_Read_Unlock(&t.t);
    EXPECT_EQ(writer.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(written);
    // After all unlocks, both counters are back to zero.
    EXPECT_EQ(t.t.readers, 0);
    EXPECT_EQ(t.t.writer, 0);
}

TEST(HashTableLock, WriterExcludesReadersAndWriters) {
    Table t;
    ASSERT_EQ(NVXHash_Write_Lock(&t.t), 0);
    // While the writer is held, both a new reader and a new writer block.
    EXPECT_EQ(t.t.writer, 1);
    auto reader = std::async(std::launch::async, [&] {
        NVXHash_Read_Lock(&t.t);
        NVXHash_Read_Unlock(&t.t);
    });
    auto writer = std::async(std::launch::async, [&] {
        NVXHash_Write_Lock(&t.t);
        NVXHash_Write_Unlock(&t.t);
    });
    EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
    // The reader's 200 ms wait has already passed, so polling the writer with no wait is enough
    // here.
    EXPECT_EQ(writer.wait_for(0ms), std::future_status::timeout);
    NVXHash_Write_Unlock(&t.t);
    EXPECT_EQ(reader.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(writer.wait_for(30s), std::future_status::ready);
}

// 4 threads each insert 500 distinct keys under the write lock, with lookups under the read lock
// in between. The final count must be exactly 4 × 500 = 2000.
TEST(HashTableLock, ManyThreadsInsertingUnderTheWriteLockLoseNothing) {
    Table t(128);
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 500; ++i) {
                NVXHash_Write_Lock(&t.t);
                t.put("w" + std::to_string(w) + "-" + std::to_string(i));
                NVXHash_Write_Unlock(&t.t);
                NVXHash_Read_Lock(&t.t);
                NVXHash_Find(&t.t, "w0-0", nullptr, nullptr, nullptr, nullptr);
                NVXHash_Read_Unlock(&t.t);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(NVXHash_Get_Count(&t.t), 2000);
}

}  // namespace
