// Call records and channel status reports as the host keeps and lists them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "call_records.h"

namespace {

// Counts the newline characters and returns the count as a string. Each CSV row ends in a newline,
// so "3" means the header plus two rows.
std::string lineCount(const std::string& csv) { return std::to_string(std::count(csv.begin(), csv.end(), '\n')); }

}  // namespace

TEST(CallRecords, KeptWithTheirNumbersAndListedAsCsv) {
    // The name carries the process id so parallel runs use different files. Any file left by an
    // earlier run is removed first, so its rows cannot add to the counts below.
    const auto file = std::filesystem::temp_directory_path() / ("call-records-" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(file);
    {
        quorlan::CallRecordStore store(file);
        // A zero-filled record of exactly kCallRecordSize. Text goes in at offsets 0 and 32 and
        // numbers in 4-byte big-endian slots, so only the low byte at 67 needs setting for n64.
        std::uint8_t record[quorlan::kCallRecordSize] = {};
        std::strcpy(reinterpret_cast<char*>(record), "8001");
        // This text holds a comma and quotes, so the CSV must quote the field and double the inner
        // quotes, as the expected row shows.
        std::strcpy(reinterpret_cast<char*>(record + 32), "13800000000,\"x\"");
        record[64 + 3] = 42;                      // 42, big-endian
        record[170] = 0xff, record[171] = 0xff, record[172] = 0xff, record[173] = 0xfe;  // -2
        EXPECT_TRUE(store.addCallRecord("t1", record, sizeof record));
        // A record one byte short of kCallRecordSize is refused.
        EXPECT_FALSE(store.addCallRecord("t1", record, sizeof record - 1));
        std::uint8_t status[quorlan::kChannelStatusSize] = {};
        std::strcpy(reinterpret_cast<char*>(status), "t1");
        // Bytes 35 and 39 are the low bytes of the slots that the CSV shows as n64=1 and n68=2 for
        // a channel row.
        status[35] = 1;
        status[39] = 2;
        EXPECT_TRUE(store.addChannelStatus("t1", status, sizeof status));

        // An empty date lists every row.
        const std::string csv = store.csv("");
        EXPECT_EQ(lineCount(csv), "3");
        EXPECT_EQ(csv.substr(0, csv.find('\n')), "received,terminal,kind,text1,text2,n64,n68,n162,n166,n170,record");
        EXPECT_NE(csv.find(",t1,cdr,8001,\"13800000000,\"\"x\"\"\",42,0,0,0,-2,3830"), std::string::npos) << csv;
        EXPECT_NE(csv.find(",t1,channel,t1,,1,2,0,0,0,"), std::string::npos) << csv;
        // Rows whose received date falls before the argument are left out: a future date keeps
        // none and a past date keeps both.
        EXPECT_EQ(lineCount(store.csv("2999-01-01")), "1") << "only the header after the date";
        EXPECT_EQ(lineCount(store.csv("2000-01-01")), "3");
    }
    // The store's scope closed above, so the database is released before its file is removed.
    std::filesystem::remove(file);
}
