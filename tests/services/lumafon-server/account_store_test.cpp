// The store's behaviour, the same for both implementations: each test runs on a SQLite file and
// on a fresh PostgreSQL database (skipped, saying why, when PostgreSQL cannot be started here).
// Then the copy of a SQLite store into PostgreSQL by the admin command.

#include <gtest/gtest.h>

#include <thread>

#include "services/lumafon-server/postgres_store.h"
#include "services/lumafon-server/sqlite_store.h"
#include "tests/services/lumafon-server/new_account.h"
#include "tests/support/files.h"
#include "tests/support/postgres_server.h"
#include "tests/support/server_process.h"

using namespace lumafon::server;

namespace {

// Built from one fixed key on every call, so a store reopened in the same test can still read the
// passwords it sealed.
PasswordVault testVault() { return PasswordVault(std::array<std::uint8_t, 32>{1, 2, 3}); }

// Each TEST_P runs once per parameter. SetUp gives each run its own location: a fresh PostgreSQL
// database, or s.db in a per-test temporary directory. GTEST_SKIP in SetUp skips the test body
// when PostgreSQL cannot be started.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgresql") {
            if (auto why = testsupport::PostgresServer::unavailable()) GTEST_SKIP() << *why;
            location = testsupport::SharedPostgres().createDatabase();
        } else {
            location = (dir / "s.db").string();
        }
    }
    // Each call opens a new store on the same location, so a test can drop one store and open
    // another to see what persisted.
    std::unique_ptr<AccountStore> open() { return OpenStore(location, testVault()); }

    testsupport::TempDir dir{"lumafon-store"};
    std::string location;
};

}  // namespace

TEST_P(StoreTest, SchemaIsCreatedOnceAndDataSurvivesReopening) {
    {
        auto store = open();
        EXPECT_EQ(store->schemaVersion(), AccountStore::kSchemaVersion);
        store->addDepartment(1, "总公司", 0);
        NewAccount a = account("10001", "pw", "张伟");
        a.shortNumber = 801;
        a.departmentId = 1;
        store->addUser(a);
        // A second account with an existing number throws StoreError instead of replacing the
        // first.
        EXPECT_THROW(store->addUser(account("10001", "x", "again")), StoreError);
    }
    auto store = open();
    auto a = store->findByNumber("10001");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->nickname, "张伟");
    EXPECT_EQ(a->departmentId, 1);
    EXPECT_EQ(a->shortNumber, 801);
    EXPECT_EQ(store->password(a->id), "pw");
    EXPECT_EQ(store->members().size(), 1u);
}

TEST_P(StoreTest, NodesStartingTogetherCreateTheSchemaOnce) {
    std::vector<std::thread> nodes;
    // Atomic because the four threads increment it concurrently. Any exception from opening or
    // querying counts as a failure.
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        nodes.emplace_back([&] {
            try {
                open()->hasUsers();
            } catch (const std::exception&) {
                ++failures;
            }
        });
    for (auto& t : nodes) t.join();
    EXPECT_EQ(failures, 0);
    // After the race, the schema must stand at the current version.
    EXPECT_EQ(open()->schemaVersion(), AccountStore::kSchemaVersion);
}

TEST_P(StoreTest, GroupRenameAndDeleteCarryTheirFriends) {
    auto store = open();
    auto me = store->addUser(account("1", "p", "me"));
    auto f1 = store->addUser(account("2", "p", "f1"));
    auto f2 = store->addUser(account("3", "p", "f2"));
    store->addFriendGroup(me, "work");
    store->addFriendGroup(me, "school");
    store->addFriendGroup(me, "work");  // a second time changes nothing
    // A repeated group name is ignored; the groups come back in the order they were created.
    EXPECT_EQ(store->friendGroups(me), (std::vector<std::string>{"work", "school"})) << "in the order made";
    store->putFriendship(me, f1, "work");
    store->putFriendship(me, f2, "work");
    store->setRemark(me, f2, "老王");
    // Renaming moves the friendships filed under the old name with it.
    store->renameFriendGroup(me, "work", "team");
    EXPECT_EQ(store->friendGroups(me), (std::vector<std::string>{"team", "school"}));
    EXPECT_EQ(store->friendship(me, f1)->groupName, "team");
    // Deleting a group moves its friends into kDefaultFriendGroup and keeps their remarks, as the
    // checks on friends[1] show.
    store->deleteFriendGroup(me, "team");
    EXPECT_EQ(store->friendGroups(me), std::vector<std::string>{"school"});
    auto friends = store->friendsOf(me);
    ASSERT_EQ(friends.size(), 2u);
    EXPECT_EQ(friends[0].friendId, f1);
    EXPECT_EQ(friends[1].groupName, std::string(kDefaultFriendGroup));
    EXPECT_EQ(friends[1].remark, "老王");
    // usersWithFriend answers the reverse question: who holds f1 as a friend.
    EXPECT_EQ(store->usersWithFriend(f1), std::vector<std::int32_t>{me});
}

TEST_P(StoreTest, AnInvitationIsTakenOnce) {
    auto store = open();
    auto a = store->addUser(account("1", "p", "a"));
    auto b = store->addUser(account("2", "p", "b"));
    store->putRequest({a, b, "g", "first"});
    // A second request for the same pair of users replaces the first, keeping one request per
    // pair.
    store->putRequest({a, b, "h", "second"});  // replaces the first
    // takeRequest returns the request and removes it, so a second take finds nothing.
    auto r = store->takeRequest(a, b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->groupName, "h");
    EXPECT_EQ(r->note, "second");
    EXPECT_FALSE(store->takeRequest(a, b));
}

TEST_P(StoreTest, OfflineQueueKeepsOrderIsBoundedAndLosesOnlyWhatIsRemoved) {
    auto store = open();
    auto u = store->addUser(account("1", "p", "u"));
    for (std::size_t i = 0; i < AccountStore::kMaxOfflinePerUser; ++i)
        ASSERT_TRUE(store->storeOffline(u, {7, static_cast<std::uint8_t>(i), 0, 0xFF}));
    // Once the queue is full, storeOffline returns false instead of dropping an older message.
    EXPECT_FALSE(store->storeOffline(u, {7, 0xFF}));
    auto all = store->offlineFor(u);
    ASSERT_EQ(all.size(), AccountStore::kMaxOfflinePerUser);
    EXPECT_EQ(all[1].payload, (std::vector<std::uint8_t>{7, 1, 0, 0xFF})) << "bytes, zeros included, unchanged";
    // Listing removes nothing; each message goes when it is removed by its id.
    EXPECT_EQ(store->offlineFor(u).size(), AccountStore::kMaxOfflinePerUser);
    for (const auto& m : all) store->removeOffline(m.id);
    EXPECT_TRUE(store->offlineFor(u).empty());
}

TEST_P(StoreTest, DetailsAndPhotoComeBackWhole) {
    auto store = open();
    auto u = store->addUser(account("1", "p", "u"));
    StoredDetails d;
    // Quotes, semicolons and comment marks must come back as the same text.
    d.signature = "it's \"quoted\"; DROP TABLE users; --";
    d.email = "a@b.cn";
    // 613 zero bytes with a 0x5C byte at index 5. Together with the zero and 0x5C bytes in the
    // photo, this checks that binary columns keep every byte.
    d.raw = std::vector<std::uint8_t>(613, 0);
    d.raw[5] = 0x5C;
    d.photo = {0xFF, 0xD8, 0x00, 0x5C, 0x78};
    store->setDetails(u, d);
    auto back = store->details(u);
    EXPECT_EQ(back.signature, d.signature);
    EXPECT_EQ(back.email, d.email);
    EXPECT_EQ(back.raw, d.raw);
    EXPECT_EQ(back.photo, d.photo);
    // Writing details leaves the account findable by its number.
    EXPECT_TRUE(store->findByNumber("1"));
}

TEST_P(StoreTest, SearchTakesTextLiterallyAndIsLimited) {
    auto store = open();
    // 121 accounts in all, counting the one below, so an empty search has more matches than the
    // limit.
    for (int i = 0; i < 120; ++i) store->addUser(account(std::to_string(20000 + i), "p", "user" + std::to_string(i)));
    store->addUser(account("x1", "p", "50%_off"));
    EXPECT_EQ(store->search({}).size(), AccountStore::kMaxSearchRows);
    // "%" and "_" in the second criterion match only the one nickname that contains them
    // literally, not as patterns.
    EXPECT_EQ(store->search({"", "%", ""}).size(), 1u);
    EXPECT_EQ(store->search({"", "_", ""}).size(), 1u);
    // Quote-laden text in the first criterion matches nothing.
    EXPECT_EQ(store->search({"x1' OR '1'='1", "", ""}).size(), 0u);
    EXPECT_EQ(store->search({"20005", "", ""}).size(), 1u);
}

TEST_P(StoreTest, NoticesAreReadInOrderAfterTheLastSeen) {
    auto store = open();
    // An empty store reports 0. noticesAfter then returns only notices with ids greater than the
    // one given, in the pair's first member.
    EXPECT_EQ(store->lastNoticeId(), 0);
    store->addNotice("config-changed");
    const auto first = store->lastNoticeId();
    store->addNotice("config-changed");
    auto after = store->noticesAfter(first);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_GT(after[0].first, first);
}

// The name generator appends "sqlite" or "postgresql" to each test name.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(StoreCopy, AdminCopiesASqliteStoreIntoPostgresWithItsIdsAndSealedPasswords) {
    if (auto why = testsupport::PostgresServer::unavailable()) GTEST_SKIP() << *why;
    testsupport::TempDir dir{"lumafon-copy"};
    const auto db = dir / "old.db";
    // The key file sits next to the SQLite database. The copy is opened with the same key below,
    // so sealed passwords stay readable.
    const auto key = PasswordVault::keyFileFor(db);
    std::int32_t a = 0, b = 0, c = 0;
    {
        SqliteStore old(db, PasswordVault::open(key));
        old.addDepartment(1, "总公司", 0);
        NewAccount m = account("10001", "secret-1", "张伟");
        m.departmentId = 1;
        m.balance = 500;
        a = old.addUser(m);
        b = old.addUser(account("10002", "secret-2", "王芳"));
        c = old.addUser(account("10003", "secret-3", "gone"));
        old.addFriendGroup(b, "同学");
        old.putFriendship(b, a, "同学");
        old.putFriendship(a, b, std::string(kDefaultFriendGroup));
        old.setRemark(a, b, "小王");
        old.putRequest({c, a, "g", "hi"});
        ASSERT_TRUE(old.storeOffline(a, {1, 2, 3}));
        StoredDetails d;
        d.signature = "签名";
        d.photo = {1, 0, 2};
        old.setDetails(b, d);
        old.addNotice("config-changed");
    }
    const std::string target = testsupport::SharedPostgres().createDatabase();
    std::string output;
    // The admin command copies the database in a separate process. Its output is printed if the
    // copy fails.
    ASSERT_EQ(lumafon::test::RunServerCommand({"admin", "--db", db.string(), "copy-to-postgresql", target}, &output), 0)
        << output;

    // Opened with the SQLite store's key, as the nodes will be.
    PostgresStore copy(target, PasswordVault::open(key, false));
    auto users = copy.users();
    ASSERT_EQ(users.size(), 3u);
    // Ids are copied as they were, so friendships, requests and queued messages still point at the
    // right users.
    EXPECT_EQ(users[0].id, a);
    EXPECT_EQ(users[0].departmentId, 1);
    EXPECT_EQ(users[0].balance, 500);
    EXPECT_EQ(copy.password(b), "secret-2");
    EXPECT_EQ(copy.friendGroups(b), std::vector<std::string>{"同学"});
    EXPECT_EQ(copy.friendship(a, b)->remark, "小王");
    EXPECT_EQ(copy.friendship(b, a)->groupName, "同学");
    EXPECT_TRUE(copy.takeRequest(c, a));
    ASSERT_EQ(copy.offlineFor(a).size(), 1u);
    EXPECT_EQ(copy.offlineFor(a)[0].payload, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(copy.details(b).signature, "签名");
    EXPECT_EQ(copy.details(b).photo, (std::vector<std::uint8_t>{1, 0, 2}));
    EXPECT_EQ(copy.noticesAfter(0).size(), 1u);
    // New rows continue after the copied ids.
    EXPECT_GT(copy.addUser(account("10004", "p", "new")), c);
    ASSERT_TRUE(copy.storeOffline(a, {4}));
    EXPECT_EQ(copy.offlineFor(a).size(), 2u);

    // A second copy into a store that holds users is refused and changes nothing.
    EXPECT_NE(lumafon::test::RunServerCommand({"admin", "--db", db.string(), "copy-to-postgresql", target}, &output), 0);
    EXPECT_NE(output.find("holds users already"), std::string::npos) << output;
    // Three copied users plus the one added above; the refused second copy added none.
    EXPECT_EQ(copy.users().size(), 4u);
    // The admin commands work on the copy.
    ASSERT_EQ(lumafon::test::RunServerCommand({"admin", "--store", target, "--key-file", key.string(), "list-users"},
                                              &output),
              0);
    EXPECT_NE(output.find("王芳"), std::string::npos);
}
