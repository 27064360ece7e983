// The installed layout end to end: orvane-cli in <prefix>/bin with its data read-only in
// <prefix>/share/lumafon and a fresh HOME. Two such clients log in to lumafon-server on loopback,
// chat and send a file; everything they write (the library's log included) lands below the XDG
// folders of their HOME, and the
// installation is left exactly as it was. lumafon-update refuses to touch that installation.

#include <sys/stat.h>

#include <map>

#include "tests/support/orvane_cli_fixture.h"

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every entry below `root` with its size and modification time ("" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        const std::string rel = fs::relative(e.path(), root).string();
        entries[rel] = e.is_directory() ? std::string()
                                        : std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                                              std::to_string(st.st_mtim.tv_nsec);
    }
    return entries;
}

void makeReadOnly(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    fs::permissions(root, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

void makeWritable(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
}

class InstalledLayout : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        prefix = dir / "usr";
        share = prefix / "share" / "lumafon";
        fs::create_directories(prefix / "bin");
        fs::create_directories(share);
        // The built program (it finds libQLTerminal through its run path) and the shipped data.
        fs::copy_file(kProgramDir / "orvane-cli", prefix / "bin" / "orvane-cli");
        fs::copy_file(kProgramDir / "lumafon-update", prefix / "bin" / "lumafon-update");
        for (const auto& e : fs::directory_iterator(kProgramDir)) {
            if (e.is_directory())
                fs::copy(e.path(), share / e.path().filename(), fs::copy_options::recursive);
            else if (e.path().extension() == ".wav" || e.path().extension() == ".bmp")
                fs::copy_file(e.path(), share / e.path().filename());
        }
        ASSERT_TRUE(fs::exists(share / "History" / "History.xsl"));
        makeReadOnly(prefix);
    }
    void TearDown() override {
        makeWritable(prefix);
        EndToEnd::TearDown();
    }

    // An installed client for `user` with its own fresh HOME and no XDG variables of the test's.
    Process& installedLogin(const std::string& user) {
        const fs::path home = dir / ("home-" + user);
        fs::create_directories(home);
        fs::create_directories(dir / ("run-" + user));
        clients.push_back(std::make_unique<Process>(
            prefix / "bin" / "orvane-cli",
            std::vector<std::string>{"--server", serverHost + ":" + port, "--user", user, "--password", "123456"},
            dir / ("cli-" + user + ".err"),
            std::vector<std::string>{
                "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (dir / ("run-" + user)).string(),
                "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "ORVANE_HOME=", "ORVANE_REGISTRY="}));
        Process& c = *clients.back();
        EXPECT_NE(c.waitFor({"login-ok", "number=" + user}), "") << c.output();
        return c;
    }

    fs::path prefix, share;
};

TEST_F(InstalledLayout, ClientsWriteOnlyBelowTheirXdgFoldersAndLeaveTheInstallationAlone) {
    const auto installed = snapshot(prefix);
    startServer();
    Process& a = installedLogin("10005");
    Process& b = installedLogin("10006");
    ASSERT_TRUE(chatUntilDirect(a, "10005", b, "10006")) << a.output() << b.output();

    const fs::path source = dir / "minutes.txt";
    std::ofstream(source) << "会议纪要\n";
    a.send("send-file 10006 " + source.string());
    const std::string offered = b.waitFor({"file-offer", "direction=receive", "peer=10005"});
    ASSERT_NE(offered, "") << a.output() << b.output();
    b.send("accept-file " + field(offered, "id"));
    const std::string done = b.waitFor({"file-end", "outcome=completed"}, 60s);
    ASSERT_NE(done, "") << a.output() << b.output();
    EXPECT_EQ(fs::path(field(done, "path")), dir / "home-10006" / ".local/share/lumafon/Received/minutes.txt");
    a.send("quit");
    b.send("quit");
    clients.clear();

    EXPECT_EQ(snapshot(prefix), installed) << "the installation was changed";
    for (const std::string user : {"10005", "10006"}) {
        const fs::path home = dir / ("home-" + user);
        for (const auto& [rel, _] : snapshot(home)) {
            const bool allowed = rel.starts_with(".local") || rel.starts_with(".cache") || rel.starts_with(".config");
            const bool ours = rel == ".local" || rel == ".local/share" || rel.starts_with(".local/share/lumafon") ||
                              rel == ".local/state" || rel.starts_with(".local/state/lumafon") || rel == ".cache" ||
                              rel.starts_with(".cache/lumafon") || rel == ".config" ||
                              rel.starts_with(".config/quorlan");
            EXPECT_TRUE(allowed && ours) << user << " wrote " << rel;
        }
        // The history with the stylesheet its pages refer to, and the cache folder.
        EXPECT_TRUE(fs::exists(home / ".local/share/lumafon/History/History.xsl")) << user;
        EXPECT_FALSE(fs::is_empty(home / ".local/share/lumafon/History")) << user;
        EXPECT_TRUE(fs::is_directory(home / ".cache/lumafon/Cache")) << user;
        EXPECT_TRUE(fs::exists(home / ".config/quorlan/im.ini")) << user;
    }
}

TEST_F(InstalledLayout, TheUpdaterRefusesAnInstallationTheSystemManages) {
    const auto installed = snapshot(prefix);
    // Named by --home, and found by itself from the installed bin/.
    const std::vector<std::vector<std::string>> runs{
        {(kProgramDir / "lumafon-update").string(), "--unattended", "--home", share.string()},
        {(prefix / "bin" / "lumafon-update").string(), "--unattended"},
    };
    for (auto run : runs) {
        run.insert(run.end(), {"--server", "http://127.0.0.1:9/"});
        std::string output;
        const int code = testsupport::runProgram(run, &output, {"ORVANE_HOME="});
        EXPECT_EQ(code, 3) << run[0] << ": " << output;
        EXPECT_NE(output.find("软件包管理器"), std::string::npos) << output;
    }
    EXPECT_EQ(snapshot(prefix), installed);
}

}  // namespace
}  // namespace orvane::e2e
