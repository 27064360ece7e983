/*
 * Tests the password vault and the SQLite account store directly, without a running server. Store
 * tests open either a file in a private temporary directory or an in-memory database. The vault
 * comes from testVault, whose fixed key lets a store reopened on the same file unseal passwords
 * stored earlier. They cover the key file, schema creation and reopening, group rename and delete,
 * the bounded offline queue, and literal, row-limited search.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>

#include "services/lumafon-server/sqlite_store.h"
#include "services/common/password_vault.h"
#include "tests/support/files.h"

using namespace lumafon::server;

namespace {

// Sets only the number, password and nickname; every other field keeps NewAccount's default.
NewAccount account(const std::string& number, const std::string& password, const std::string& nickname) {
    NewAccount a;
    a.number = number;
    a.password = password;
    a.nickname = nickname;
    return a;
}

// A store's folder of its own.
struct TempDir {
    // dir is declared before path, so it is constructed first and path can be read from it.
    testsupport::TempDir dir{"lumafon-store"};
    std::filesystem::path path = dir.path();
};

// Every call builds a vault with the same key, so stores opened in separate scopes can read each
// other's sealed passwords.
PasswordVault testVault() { return PasswordVault(std::array<std::uint8_t, 32>{1, 2, 3}); }

}  // namespace

TEST(PasswordVault, KeyFileIsPrivateReusedAndRefusedWhenDamaged) {
    TempDir dir;
    auto keyFile = PasswordVault::keyFileFor(dir.path / "s.db");
    EXPECT_EQ(keyFile.filename(), "s.db.key");
    auto first = PasswordVault::open(keyFile);
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto sealed = first.seal("secret");
    // A second open reads the same key file, so it unseals the blob sealed by the first.
    EXPECT_EQ(PasswordVault::open(keyFile).unseal(sealed), "secret");
    EXPECT_NE(first.seal("secret"), sealed) << "every seal uses a fresh nonce";

    EXPECT_FALSE(testVault().unseal(sealed)) << "another key must not open it";
    // Flipping one bit at offset 13 must make unsealing fail.
    sealed[13] ^= 1;
    EXPECT_FALSE(first.unseal(sealed)) << "an altered blob must not open";

    // A key file cut to a few bytes makes open throw rather than quietly replace the key.
    std::ofstream(keyFile, std::ios::trunc) << "short";
    EXPECT_THROW(PasswordVault::open(keyFile), std::runtime_error);
}

TEST(AccountStore, SchemaIsCreatedOnceAndDataSurvivesReopening) {
    TempDir dir;
    auto db = dir.path / "s.db";
    {
        SqliteStore store(db, testVault());
        EXPECT_EQ(store.schemaVersion(), AccountStore::kSchemaVersion);
        store.addDepartment(1, "总公司", 0);
        NewAccount a = account("10001", "pw", "张伟");
        a.shortNumber = 801;
        a.departmentId = 1;
        store.addUser(a);
        EXPECT_THROW(store.addUser(account("10001", "x", "again")), StoreError);
    }
    // The first store was closed at its block's end. This one reopens the same file with the same
    // vault key.
    SqliteStore store(db, testVault());
    auto a = store.findByNumber("10001");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->nickname, "张伟");
    EXPECT_EQ(a->departmentId, 1);
    EXPECT_EQ(store.password(a->id), "pw");
}

TEST(AccountStore, GroupRenameAndDeleteCarryTheirFriends) {
    // Each ":memory:" store starts from a fresh, empty database.
    SqliteStore store(":memory:", testVault());
    auto me = store.addUser(account("1", "p", "me"));
    auto f1 = store.addUser(account("2", "p", "f1"));
    auto f2 = store.addUser(account("3", "p", "f2"));
    store.addFriendGroup(me, "work");
    store.putFriendship(me, f1, "work");
    store.putFriendship(me, f2, "work");
    store.renameFriendGroup(me, "work", "team");
    EXPECT_EQ(store.friendGroups(me), std::vector<std::string>{"team"});
    EXPECT_EQ(store.friendship(me, f1)->groupName, "team");
    // Deleting a group moves its friends to kDefaultFriendGroup. That default group never appears
    // in friendGroups, so the list ends up empty.
    store.deleteFriendGroup(me, "team");
    EXPECT_TRUE(store.friendGroups(me).empty());
    EXPECT_EQ(store.friendship(me, f2)->groupName, std::string(kDefaultFriendGroup));
    EXPECT_EQ(store.usersWithFriend(f1), std::vector<std::int32_t>{me});
}

TEST(AccountStore, OfflineQueueKeepsOrderIsBoundedAndLosesOnlyWhatIsRemoved) {
    SqliteStore store(":memory:", testVault());
    auto u = store.addUser(account("1", "p", "u"));
    // Fills the queue exactly to its limit with distinct payloads {7, i}. One more is refused with
    // false.
    for (std::size_t i = 0; i < AccountStore::kMaxOfflinePerUser; ++i)
        ASSERT_TRUE(store.storeOffline(u, {7, static_cast<std::uint8_t>(i)}));
    EXPECT_FALSE(store.storeOffline(u, {7, 0xFF}));
    auto all = store.offlineFor(u);
    ASSERT_EQ(all.size(), AccountStore::kMaxOfflinePerUser);
    // all[1] holding {7, 1} shows that messages are listed in the order they were stored.
    EXPECT_EQ(all[1].payload, (std::vector<std::uint8_t>{7, 1}));
    // Listing removes nothing; each message goes when it is removed by its id.
    EXPECT_EQ(store.offlineFor(u).size(), AccountStore::kMaxOfflinePerUser);
    for (const auto& m : all) store.removeOffline(m.id);
    EXPECT_TRUE(store.offlineFor(u).empty());
}

TEST(AccountStore, SearchTakesTextLiterallyAndIsLimited) {
    SqliteStore store(":memory:", testVault());
    // 121 accounts in all, so an empty search is cut to kMaxSearchRows.
    for (int i = 0; i < 120; ++i) store.addUser(account(std::to_string(20000 + i), "p", "user" + std::to_string(i)));
    store.addUser(account("x1", "p", "50%_off"));
    EXPECT_EQ(store.search({}).size(), AccountStore::kMaxSearchRows);
    // % and _ match only the one account whose text contains those characters, not every row.
    EXPECT_EQ(store.search({"", "%", ""}).size(), 1u);
    EXPECT_EQ(store.search({"", "_", ""}).size(), 1u);
    // A string full of quotes is matched as plain text and finds nothing.
    EXPECT_EQ(store.search({"x1' OR '1'='1", "", ""}).size(), 0u);
    // Among 20000 to 20119, only 20005 contains this text.
    EXPECT_EQ(store.search({"20005", "", ""}).size(), 1u);
}
