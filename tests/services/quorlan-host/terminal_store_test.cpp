// The service host's terminal store: terminals added and found again, passwords sealed at rest,
// and the users of a lumafon-server database accepted under their number and password.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "terminal_store.h"

namespace {

// A per-test scratch folder named by process id and test name, created on construction and removed
// on destruction. The error_code keeps a failed removal from throwing inside the destructor.
struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("quorlan-store-" + std::to_string(getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Reads the file as raw bytes so the database file itself can be searched for a plaintext
// password.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(TerminalStore, KeepsTerminalsWithSealedPasswords) {
    Folder dir;
    const auto db = dir.path / "host.db";
    {
        quorlan::TerminalStore store(db);
        store.put({"gateway", "very-secret-password", 1, 10});
        store.put({"relay", "r", 2, 1});
        // Putting a name again replaces its entry: later the store holds two terminals and relay
        // has role 3.
        store.put({"relay", "r2", 3, 1});  // replaces
    }
    quorlan::TerminalStore store(db);
    auto gw = store.find("gateway");
    ASSERT_TRUE(gw);
    EXPECT_EQ(gw->password, "very-secret-password");
    EXPECT_EQ(gw->kind, 10);
    EXPECT_EQ(store.find("relay")->role, 3);
    EXPECT_FALSE(store.find("nobody"));
    EXPECT_EQ(store.list().size(), 2u);
    // The password must not appear anywhere in the database file, and its key file must grant
    // nothing to the group.
    EXPECT_EQ(fileText(db).find("very-secret-password"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(dir.path / "host.db.key").permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
}

TEST(TerminalStore, AcceptsTheUsersOfAServerDatabase) {
    Folder dir;
    const auto serverDb = dir.path / "server.db";
    {
        // Builds a server database the way the server keeps it: a users table whose password is
        // sealed with the vault tied to that database's key file.
        auto seal = lumafon::server::PasswordVault::open(lumafon::server::PasswordVault::keyFileFor(serverDb), true);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(serverDb.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE users(id INTEGER PRIMARY KEY, number TEXT UNIQUE, password BLOB)", nullptr,
                     nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO users(number, password) VALUES('10001', ?)", -1, &st, nullptr);
        auto blob = seal.seal("123456");
        // SQLITE_TRANSIENT makes SQLite copy the blob, so the vector may go away before the step.
        sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    quorlan::TerminalStore store(dir.path / "host.db");
    // Server users are unknown until their database is attached.
    EXPECT_FALSE(store.find("10001"));
    store.attachAccounts(serverDb);
    auto user = store.find("10001");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->password, "123456");
    // An attached user comes back with its unsealed password and role 1; numbers absent from the
    // users table are still not found.
    EXPECT_EQ(user->role, 1);
    EXPECT_FALSE(store.find("10002"));

    // A database without its key file is refused with a readable message.
    quorlan::TerminalStore other(dir.path / "other.db");
    // Without its key file the server database cannot be read, and the error must name the missing
    // file.
    std::filesystem::remove(dir.path / "server.db.key");
    try {
        other.attachAccounts(serverDb);
        // Reached only if attachAccounts returned without throwing.
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("server.db.key"), std::string::npos);
    }
}
