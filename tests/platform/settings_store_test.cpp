/*
 * Checks SettingsStore against files in a per-test temporary folder. Section and key names match
 * regardless of case, and each set reaches the disk at once. Values with spaces, line breaks and
 * brackets come back intact, and the default path is chosen from environment variables. Tests open
 * a second store on the same path to see what actually reached the file.
 */
#include "platform/settings_store.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using platform::SettingsStore;

namespace {

// file() is the store path inside the scratch folder; dir_ is initialised from scratch_, which is
// declared before it and so is built first.
class SettingsStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_ / "im.ini"; }

    testsupport::TempDir scratch_{"settings-store"};
    std::filesystem::path dir_ = scratch_.path();
};

}  // namespace

TEST_F(SettingsStoreTest, NamesAndKeysIgnoreCaseAndAreOneValue) {
    SettingsStore store(file());
    store.set("\\Login", "DontSeeConnect", "1");
    EXPECT_EQ(store.value("\\login", "DontSeeconnect"), "1");
    // Another spelling of the same names overwrites the value instead of adding one, so values()
    // still holds a single entry.
    store.set("\\LOGIN", "dontseeconnect", "0");
    auto values = store.values("\\Login");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].second, "0");

    SettingsStore reread(file());
    EXPECT_EQ(reread.value("\\Login", "DONTSEECONNECT"), "0");
    EXPECT_EQ(reread.keys().size(), 1u);
}

TEST_F(SettingsStoreTest, DefaultIsWrittenWhenMissingOrBlank) {
    {
        std::ofstream out(file());
        // LoginState holds only spaces, which valueOrWriteDefault treats as missing.
        out << "[\\Login]\nLoginState=   \nProxyPort=8080\n";
    }
    SettingsStore store(file());
    struct Case {
        const char* name;
        const char* fallback;
        const char* expected;
    } cases[] = {
        {"LoginState", "联机", "联机"},      // blank counts as missing
        {"ProxyPort", "1080", "8080"},      // a stored value wins
        {"AutoConnectInterval", "60", "60"} // missing
    };
    for (auto& c : cases) {
        EXPECT_EQ(store.valueOrWriteDefault("\\Login", c.name, c.fallback), c.expected) << c.name;
        // A fresh store on the same file shows the default was written, not only returned.
        EXPECT_EQ(SettingsStore(file()).value("\\Login", c.name), c.expected) << c.name << " on disk";
    }
}

TEST_F(SettingsStoreTest, AnyStringSurvivesTheFile) {
    // Each string would break a plain key=value line (edge spaces that would be trimmed, a
    // backslash, line breaks, '=', a section header) or is empty; the store must encode them so
    // get() returns them unchanged.
    const std::string tricky[] = {" leading", "trailing ", "a\\b", "line\nbreak\r\n", "=x=", "[\\Login]", "口令 ", ""};
    SettingsStore store(file());
    for (std::size_t i = 0; i < std::size(tricky); ++i) store.set("\\AV", "v" + std::to_string(i), tricky[i]);
    SettingsStore reread(file());
    for (std::size_t i = 0; i < std::size(tricky); ++i)
        EXPECT_EQ(reread.get("\\AV", "v" + std::to_string(i)), tricky[i]) << i;
}

// Precedence: the store's own variable, then XDG_CONFIG_HOME, then HOME/.config. setenv changes
// the process environment, so each variable is unset before the next step is checked.
TEST_F(SettingsStoreTest, PathComesFromEnvironment) {
    ::setenv("ORVANE_REGISTRY", (dir_ / "custom.ini").c_str(), 1);
    EXPECT_EQ(SettingsStore::defaultPath(), dir_ / "custom.ini");
    ::unsetenv("ORVANE_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    EXPECT_EQ(SettingsStore::defaultPath(), dir_ / "quorlan" / "im.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(SettingsStore::defaultPath(), std::filesystem::path("/home/someone/.config/quorlan/im.ini"));
}

TEST_F(SettingsStoreTest, OpeningDoesNotCreateTheFile) {
    // Reading a missing file gives the fallback without creating the folder; the first set creates
    // both folder and file.
    SettingsStore store(dir_ / "sub" / "im.ini");
    EXPECT_EQ(store.value("\\Login", "UserName", "none"), "none");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "sub"));
    store.set("\\Login", "UserName", "10001");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "sub" / "im.ini"));
}

// Four threads each write 25 distinct keys; all 100 must survive, so concurrent saves must not
// overwrite each other's updates.
TEST_F(SettingsStoreTest, ConcurrentWritersLoseNothing) {
    SettingsStore store(file());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 25; ++i) store.set("\\T" + std::to_string(t), "n" + std::to_string(i), std::to_string(i));
        });
    for (auto& w : writers) w.join();
    SettingsStore reread(file());
    for (int t = 0; t < 4; ++t) EXPECT_EQ(reread.values("\\T" + std::to_string(t)).size(), 25u);
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) (void)e, ++files;
    // Only im.ini remains, so any temporary file used while saving is removed.
    EXPECT_EQ(files, 1);
}
