/*
 * Tests the call log store through PhoneFixture's log object, backed by a SQLite file. Writing to
 * a missing file creates it with the call table and the address table. Listing gives each kind's
 * ten newest rows, newest first. Text is stored as given, even when it looks like SQL. A file that
 * is not a database makes both writes and reads report the database's error.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "phone_fixture.h"

namespace {

using phonetest::PhoneFixture;

TEST(CallLogStore, AMissingFileIsCreatedWithBothTablesInTheirColumnOrder) {
    PhoneFixture f("store-create");
    ASSERT_TRUE(f.log.addDialled("123", "2026-12-15 10:00:00").ok);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(f.log.file().c_str(), &db), SQLITE_OK);
    const auto columns = [db](const char* table) {
        std::string names;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, (std::string("PRAGMA table_info(") + table + ")").c_str(), -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            names += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))) + ",";
        }
        sqlite3_finalize(s);
        return names;
    };
    EXPECT_EQ(columns("callnumber"), "编号,号码,日期,属性,");
    EXPECT_EQ(columns("addresslist"), "编号,姓名,称呼,公司名,联系电话,手机号码,");
    sqlite3_close(db);
}

TEST(CallLogStore, ListsTheTenNewestOfEachKindNewestFirst) {
    PhoneFixture f("store-newest");
    // Thirteen dialled rows, plus missed rows when i is 0, 4, 8 or 12. The dialled list is cut to
    // the newest ten, d12 to d3.
    for (int i = 0; i < 13; ++i) {
        ASSERT_TRUE(f.log.addDialled("d" + std::to_string(i), netphone::NowText()).ok);
        if (i % 4 == 0) {
            ASSERT_TRUE(f.log.addMissed("m" + std::to_string(i), netphone::NowText()).ok);
        }
    }
    EXPECT_EQ(f.numbers(netphone::kDialledKind),
              (std::vector<std::string>{"d12", "d11", "d10", "d9", "d8", "d7", "d6", "d5", "d4", "d3"}));
    EXPECT_EQ(f.numbers(netphone::kMissedKind), (std::vector<std::string>{"m12", "m8", "m4", "m0"}));
    EXPECT_TRUE(f.numbers(netphone::kAnsweredKind).empty());
}

TEST(CallLogStore, MarkingNewestAnsweredChangesOnlyTheNewestRowAndKeepsItsNumberAndTime) {
    PhoneFixture f("store-answer");
    ASSERT_TRUE(f.log.addMissed("111", "2026-12-15 09:00:00").ok);
    ASSERT_TRUE(f.log.addMissed("222", "2026-12-15 09:05:00").ok);
    // Only the newer missed row, 222, becomes answered, keeping its number and time. 111 stays
    // missed.
    ASSERT_TRUE(f.log.markNewestAnswered().ok);
    const auto answered = *f.log.newestOfKind(netphone::kAnsweredKind);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].number, "222");
    EXPECT_EQ(answered[0].date, "2026-12-15 09:05:00");
    EXPECT_EQ(f.numbers(netphone::kMissedKind), std::vector<std::string>{"111"});
}

TEST(CallLogStore, NumbersWithQuotesAreStoredAsTextNotAsStatement) {
    PhoneFixture f("store-quote");
    // The statement text comes back as an ordinary number, and the table it names still exists for
    // the second row.
    const std::string tricky = "1'); DROP TABLE callnumber; --";
    ASSERT_TRUE(f.log.addDialled(tricky, netphone::NowText()).ok);
    ASSERT_TRUE(f.log.addDialled("2\"3", netphone::NowText()).ok);
    EXPECT_EQ(f.numbers(netphone::kDialledKind), (std::vector<std::string>{"2\"3", tricky}));
}

TEST(CallLogStore, AnUnusableFileReportsTheDatabaseMessageAndWritesNothing) {
    PhoneFixture f("store-broken");
    std::filesystem::create_directories(f.log.file().parent_path());
    { std::ofstream(f.log.file()) << "this is not a database file, just some text that fills the header area"; }
    const auto result = f.log.addDialled("1", netphone::NowText());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    std::string error;
    // newestOfKind returns nothing and fills the error text; addDialled reports through ok and
    // error.
    EXPECT_FALSE(f.log.newestOfKind(netphone::kDialledKind, &error));
    EXPECT_FALSE(error.empty());
}

TEST(CallLogStore, AddressRowsAreAddedChangedAndDeleted) {
    PhoneFixture f("store-address");
    // An id of 0 adds a new row.
    ASSERT_TRUE(f.log.saveAddress({0, "张三", "先生", "公司'A", "12345", "13800000000"}).ok);
    ASSERT_TRUE(f.log.saveAddress({0, "李四", "", "", "", ""}).ok);
    auto rows = *f.log.addresses();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].company, "公司'A");
    rows[1].mobile = "139";
    // Saving a row with its id changes that row, and deleting by id removes the other.
    ASSERT_TRUE(f.log.saveAddress(rows[1]).ok);
    ASSERT_TRUE(f.log.deleteAddress(rows[0].id).ok);
    rows = *f.log.addresses();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "李四");
    EXPECT_EQ(rows[0].mobile, "139");
}

}  // namespace
