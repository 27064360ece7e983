// Table files: the record layout byte for byte, loading, and every refusal of a bad file.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "QLTerminal.h"

namespace {

namespace fs = std::filesystem;

// Binary mode so that line-end bytes come back untouched.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds one record the way the table file lays it out: the key padded with NULs to 256 bytes, a
// 4-byte little-endian length, then the data. For example, "k1" with 3 data bytes gives 256 + 4 +
// 3 = 263 bytes. A declared length of -1 means the real data size. Any other value makes the
// length field lie.
std::string record(const std::string& key, const std::string& data, int64_t declared = -1) {
    std::string r = key;
    r.resize(256, '\0');
    const auto n = static_cast<uint32_t>(declared < 0 ? static_cast<int64_t>(data.size()) : declared);
    // Little-endian: the lowest byte is written first.
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>(n >> (8 * i)));
    return r + data;
}

class TableFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name carries the process id and the test name, so concurrent runs and
        // separate tests never share files.
        dir = fs::temp_directory_path() / ("nvxhash-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ASSERT_EQ(NVXHash_Init(&table, 16, 0), 0);
    }
    void TearDown() override {
        NVXHash_DestroyMembers(&table);
        fs::remove_all(dir);
    }
    std::string get(const char* key) {
        void* data = nullptr;
        int32_t len = 0;
        // "<absent>" marks a key that Find did not locate, distinct from any stored value.
        if (NVXHash_Find(&table, key, &data, &len, nullptr, nullptr) != 0) return "<absent>";
        return std::string(static_cast<char*>(data), static_cast<size_t>(len));
    }
    fs::path dir;
    NVXHash table;
};

TEST_F(TableFile, SavedRecordsAreWrittenByteForByte) {
    NVXHash one;
    ASSERT_EQ(NVXHash_Init(&one, 1, 0), 0);
    const std::string k1data("\x0a\x0d\x00", 3), k2data("\x0a", 1);
    ASSERT_EQ(NVXHash_Insert(&one, "k2", k2data.data(), 1, nullptr, nullptr), 0);
    ASSERT_EQ(NVXHash_Insert(&one, "k1", k1data.data(), 3, nullptr, nullptr), 0);
    const fs::path file = dir / "table.dat";
    ASSERT_EQ(NVXHash_SaveToFile(&one, file.c_str()), 0);
    // One bucket, so the file order is the key order; line ends are not translated.
    EXPECT_EQ(readAll(file), record("k1", k1data) + record("k2", k2data));
    // (256 + 4 + 3) + (256 + 4 + 1) = 263 + 261 = 524.
    EXPECT_EQ(fs::file_size(file), 524u);

    ASSERT_EQ(NVXHash_LoadFromFile(&table, file.c_str()), 0);
    EXPECT_EQ(NVXHash_Get_Count(&table), 2);
    EXPECT_EQ(get("k1"), k1data);
    EXPECT_EQ(get("k2"), k2data);
    // Loading the same file again into the filled table meets "k1" as a duplicate key, giving the
    // same -4 as the duplicate case below.
    EXPECT_EQ(NVXHash_LoadFromFile(&table, file.c_str()), -4);
    NVXHash_DestroyMembers(&one);
}

TEST_F(TableFile, RoundTripOfManyEntriesAcrossBuckets) {
    NVXHash big;
    ASSERT_EQ(NVXHash_Init(&big, 128, 0), 0);
    for (int i = 0; i < 300; ++i) {
        // Data sizes i × 13 mod 4091 stay within 0..4090, the largest length the loader accepts.
        // For i = 299 that is 3887 bytes of byte value 299 cast to char.
        std::string data(static_cast<size_t>(i * 13 % 4091), static_cast<char>(i));
        std::string key = "terminal" + std::to_string(i);
        ASSERT_EQ(NVXHash_Insert(&big, key.c_str(), data.data(), static_cast<int32_t>(data.size()), nullptr, nullptr), 0);
    }
    const fs::path file = dir / "big.dat";
    ASSERT_EQ(NVXHash_SaveToFile(&big, file.c_str()), 0);
    ASSERT_EQ(NVXHash_LoadFromFile(&table, file.c_str()), 0);
    EXPECT_EQ(NVXHash_Get_Count(&table), 300);
    EXPECT_EQ(get("terminal299"), std::string(299 * 13 % 4091, static_cast<char>(299)));
    NVXHash_DestroyMembers(&big);
}

TEST_F(TableFile, EmptyTableGivesEmptyFileAndEmptyFileLoadsNothing) {
    const fs::path file = dir / "empty.dat";
    ASSERT_EQ(NVXHash_SaveToFile(&table, file.c_str()), 0);
    EXPECT_EQ(fs::file_size(file), 0u);
    // A zero-byte file is a successful load that adds nothing.
    EXPECT_EQ(NVXHash_LoadFromFile(&table, file.c_str()), 0);
    EXPECT_EQ(NVXHash_Get_Count(&table), 0);
}

// Each case is one good record followed by a bad one. The loader returns a code: -2 for a short
// read, -3 for a bad length, -4 for a bad or duplicate key. The record read before the bad one
// stays in the table.
TEST_F(TableFile, BadFilesAreRefusedKeepingEarlierRecords) {
    const std::string good = record("first", "abc");
    struct Case {
        const char* what;
        std::string bytes;
        int32_t result;
    };
    const Case cases[] = {
        {"data cut short", good + record("second", "0123456789").substr(0, 265), -2},
        {"head cut short", good + record("second", "x").substr(0, 100), -2},
        {"length above 4090", good + record("second", std::string(4091, 'x')), -3},
        {"negative length", good + record("second", "x", 0xFFFFFFFF), -3},
        {"key without its NUL", good + std::string(256, 'k') + std::string("\x01\0\0\0x", 5), -4},
        {"key of 255 characters", good + record(std::string(255, 'k'), "x"), -4},
        {"duplicate key", good + record("first", "again"), -4},
    };
    for (const Case& c : cases) {
        // The table is emptied before each case, so the one surviving record is the one this
        // case's file supplied.
        NVXHash_ClearMembers(&table);
        const fs::path file = dir / "bad.dat";
        writeAll(file, c.bytes);
        EXPECT_EQ(NVXHash_LoadFromFile(&table, file.c_str()), c.result) << c.what;
        EXPECT_EQ(get("first"), "abc") << c.what;
        EXPECT_EQ(NVXHash_Get_Count(&table), 1) << c.what;
    }
    // -1 covers files that cannot be opened, both for loading and for saving.
    EXPECT_EQ(NVXHash_LoadFromFile(&table, (dir / "missing.dat").c_str()), -1);
    EXPECT_EQ(NVXHash_SaveToFile(&table, (dir / "no-such-dir" / "x.dat").c_str()), -1);
}

TEST_F(TableFile, FullDiskIsAWriteError) {
    // Writes to /dev/full fail for lack of space, so a save there must report -2 rather than
    // success.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    std::string data(4000, 'x');
    for (int i = 0; i < 4; ++i) {
        std::string key = "k" + std::to_string(i);
        NVXHash_Insert(&table, key.c_str(), data.data(), 4000, nullptr, nullptr);
    }
    EXPECT_EQ(NVXHash_SaveToFile(&table, "/dev/full"), -2);
}

}  // namespace
