// The key that seals stored passwords.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "services/common/password_vault.h"
#include "tests/support/files.h"

using namespace lumafon::server;

namespace {

// A store's folder of its own.
struct TempDir {
    testsupport::TempDir dir{"lumafon-store"};
    // path is copied from dir, which works because dir is declared first and is therefore built
    // first.
    std::filesystem::path path = dir.path();
};

// A vault with a fixed key that differs from the key in the file, used to show that a sealed blob
// does not open under another key.
PasswordVault testVault() { return PasswordVault(std::array<std::uint8_t, 32>{1, 2, 3}); }

}  // namespace

TEST(PasswordVault, KeyFileIsPrivateReusedAndRefusedWhenDamaged) {
    TempDir dir;
    auto keyFile = PasswordVault::keyFileFor(dir.path / "s.db");
    EXPECT_EQ(keyFile.filename(), "s.db.key");
    // open creates the key file when it is absent; the stat below checks the new file's mode.
    auto first = PasswordVault::open(keyFile);
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto sealed = first.seal("secret");
    // Reopening reads the same key back, so a blob sealed earlier still opens.
    EXPECT_EQ(PasswordVault::open(keyFile).unseal(sealed), "secret");
    EXPECT_NE(first.seal("secret"), sealed) << "every seal uses a fresh nonce";

    EXPECT_FALSE(testVault().unseal(sealed)) << "another key must not open it";
    // Flipping a single bit of the sealed blob is enough to make unseal fail.
    sealed[13] ^= 1;
    EXPECT_FALSE(first.unseal(sealed)) << "an altered blob must not open";

    // A key file cut too short makes open throw instead of replacing the key.
    std::ofstream(keyFile, std::ios::trunc) << "short";
    EXPECT_THROW(PasswordVault::open(keyFile), std::runtime_error);
}
