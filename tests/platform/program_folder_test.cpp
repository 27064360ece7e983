// Which layout the client runs in, and where each of its writes lands.

#include "platform/program_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Supplies environment values from a map: the function from lookup() returns the stored C string,
// or nullptr for an unset name. It captures this, so the Env must outlive it; each loop keeps its
// copy e alive across ResolveProgramFolders.
struct Env {
    std::map<std::string, std::string> values;
    EnvLookup lookup() const {
        return [this](const char* name) -> const char* {
            auto it = values.find(name);
            return it == values.end() ? nullptr : it->second.c_str();
        };
    }
};

// Each test gets a fresh temporary tree with usr/bin created; whether a share folder sits beside
// bin, and what it holds, is what the tests vary.
class ProgramFolderLayout : public ::testing::Test {
protected:
    testsupport::TempDir dir{"lumafon-layout"};
    fs::path prefix = dir.path() / "usr";
    fs::path bin = prefix / "bin";
    fs::path share = prefix / "share" / "lumafon";
    // Only HOME is set here; each case adds its own variables to a copy.
    Env env{{{"HOME", "/home/li"}}};

    void SetUp() override { fs::create_directories(bin); }
};

TEST_F(ProgramFolderLayout, ABinFolderBesideShareLumafonIsInstalledWithXdgWrites) {
    // With the share folder and its Images folder present, usr/bin resolves as installed and
    // shipped files come from that share folder.
    fs::create_directories(share / "Images");
    struct Case {
        const char* what;
        std::map<std::string, std::string> extra;
        fs::path data, cache;
    } cases[] = {
        {"defaults below HOME", {}, "/home/li/.local/share/lumafon", "/home/li/.cache/lumafon"},
        {"XDG folders set",
         {{"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "/x/cache"}},
         "/x/data/lumafon",
         "/x/cache/lumafon"},
        // Relative values are not allowed by the XDG rules and fall back to the defaults.
        {"relative XDG values ignored",
         {{"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
         "/home/li/.local/share/lumafon",
         "/home/li/.cache/lumafon"},
    };
    for (const auto& c : cases) {
        Env e = env;
        for (const auto& [k, v] : c.extra) e.values[k] = v;
        const ProgramFolders f = ResolveProgramFolders(bin, e.lookup());
        EXPECT_EQ(f.layout, Layout::Installed) << c.what;
        EXPECT_EQ(f.shipped, share) << c.what;
        // History, Screens and Received go under the data folder and Cache under the cache folder;
        // for example, with XDG_DATA_HOME=/x/data, History ends up in /x/data plus the program's
        // folder plus History. An empty XDG_CACHE_HOME falls back as a relative one does.
        EXPECT_EQ(f.writable("History"), c.data / "History") << c.what;
        EXPECT_EQ(f.writable("Screens"), c.data / "Screens") << c.what;
        EXPECT_EQ(f.writable("Received"), c.data / "Received") << c.what;
        EXPECT_EQ(f.writable("Cache"), c.cache / "Cache") << c.what;
    }
}

TEST_F(ProgramFolderLayout, EverythingElseIsPortableAndWritesBesideTheExecutable) {
    fs::create_directories(share);
    // This bin holds Images itself but has no share sibling, so it stays portable.
    fs::create_directories(dir.path() / "portable" / "bin" / "Images");
    // build/program has a share sibling but is not named bin, so that share folder is not used.
    fs::create_directories(dir.path() / "build" / "program");
    fs::create_directories(dir.path() / "build" / "share" / "lumafon");
    struct Case {
        const char* what;
        fs::path exe;
        std::map<std::string, std::string> extra;
        fs::path folder;
    } cases[] = {
        // A program folder unpacked into a bin/ of its own keeps its data beside the executable.
        {"data beside the executable", dir.path() / "portable" / "bin", {}, dir.path() / "portable" / "bin"},
        {"not named bin", dir.path() / "build" / "program", {}, dir.path() / "build" / "program"},
        {"bin without share/lumafon", dir.path() / "bin", {}, dir.path() / "bin"},
        {"ORVANE_HOME names the folder", bin, {{"ORVANE_HOME", "/opt/lumafon"}}, "/opt/lumafon"},
    };
    // Even usr/bin, beside a share folder, is portable once the environment variable names a
    // folder; that folder then holds both shipped and written files.
    for (const auto& c : cases) {
        Env e = env;
        for (const auto& [k, v] : c.extra) e.values[k] = v;
        const ProgramFolders f = ResolveProgramFolders(c.exe, e.lookup());
        EXPECT_EQ(f.layout, Layout::Portable) << c.what;
        EXPECT_EQ(f.shipped, c.folder) << c.what;
        EXPECT_EQ(f.writable("History"), c.folder / "History") << c.what;
        EXPECT_EQ(f.writable("Cache"), c.folder / "Cache") << c.what;
    }
}

}  // namespace
}  // namespace platform
