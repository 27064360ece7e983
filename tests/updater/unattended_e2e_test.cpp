// lumafon-publish and lumafon-update --unattended as real processes against nginx.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/http_servers.h"

namespace updater_test {

using namespace testsupport;
namespace {

namespace fs = std::filesystem;

// LUMAFON_PROGRAM_DIR comes from the build; the tests run the built lumafon-update and
// lumafon-publish as separate processes.
const std::string kUpdate = std::string(LUMAFON_PROGRAM_DIR) + "/lumafon-update";
const std::string kPublish = std::string(LUMAFON_PROGRAM_DIR) + "/lumafon-publish";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class UnattendedTest : public ::testing::Test {
protected:
    // keygen writes the private key outside the program folder and the public key into it under
    // the name vedu.ini's PublicKey gives. nginx serves base/site, so the site folder is reached
    // as pub/ under the server URL.
    void SetUp() override {
        home = base.path() / "home";
        site = base.path() / "site" / "pub";
        fs::create_directories(home);
        fs::create_directories(site);
        std::string out;
        ASSERT_EQ(runProgram({kPublish, "keygen", (base.path() / "private.key").string(),
                              (home / "lumafon-update.pub").string()},
                             &out),
                  0)
            << out;
        nginx = std::make_unique<NginxServer>(base.path() / "site");
        ASSERT_TRUE(nginx->running()) << nginx->errors();
        // The one server in [update] is the site's URL; exe is left empty.
        writeFile(home / "vedu.ini", "[vedu]\nSubSys=lumafon\nexe=\nPublicKey=lumafon-update.pub\n[update]\n主服务器=" +
                                         nginx->url() + "pub/\n");
    }

    int publish(std::string* out) {
        return runProgram({kPublish, site.string(), "--key", (base.path() / "private.key").string(), "--subsys",
                           "lumafon"},
                          out);
    }
    // Every run uses the program folder as --home and runs --unattended; extra arguments follow
    // those.
    int update(std::string* out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{kUpdate, "--home", home.string(), "--unattended"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args, out);
    }

    // Members are destroyed in reverse order, so nginx stops before base removes the folder it
    // serves.
    TempDir base;
    fs::path home, site;
    std::unique_ptr<NginxServer> nginx;
};

TEST_F(UnattendedTest, BringsTheFolderUpToDateThenFindsNothingToDo) {
    writeFile(site / "orvane", "client v2");
    ::chmod((site / "orvane").c_str(), 0755);
    writeFile(site / "faces" / "smile.gif", "GIF89a");
    std::string out;
    ASSERT_EQ(publish(&out), 0) << out;
    EXPECT_TRUE(contains(out, "published 2 file(s)")) << out;

    ASSERT_EQ(update(&out), 0) << out;
    // The log shows the listed backslash name joined onto the server URL.
    EXPECT_TRUE(contains(out, "连接远程文件：" + nginx->url() + "pub/faces\\smile.gif")) << out;
    EXPECT_TRUE(contains(out, "文件下载完成")) << out;
    EXPECT_EQ(readFile(home / "orvane"), "client v2");
    EXPECT_EQ(readFile(home / "faces" / "smile.gif"), "GIF89a");

    // A second run finds the installed file as new as the listed one and skips it.
    ASSERT_EQ(update(&out), 0) << out;
    EXPECT_TRUE(contains(out, "orvane文件不需要更新，跳过下载")) << out;
}

TEST_F(UnattendedTest, TamperedFileFailsTheRunAndLeavesTheInstalledFile) {
    writeFile(site / "lib.so", "genuine");
    std::string out;
    ASSERT_EQ(publish(&out), 0) << out;
    // The site copy changes after signing, so its SHA-256 no longer matches the list; the
    // installed copy, dated three days back so it is older than the listed one, must survive and
    // the run exits with 1.
    writeFile(site / "lib.so", "tampered");
    writeFile(home / "lib.so", "installed");
    setModified(home / "lib.so", -3 * 86400);
    EXPECT_EQ(update(&out), 1) << out;
    EXPECT_TRUE(contains(out, "lib.so")) << out;
    EXPECT_TRUE(contains(out, "SHA-256")) << out;
    EXPECT_EQ(readFile(home / "lib.so"), "installed");
}

TEST_F(UnattendedTest, ServerByUrlAndMissingServer) {
    writeFile(site / "a.txt", "a");
    std::string out;
    ASSERT_EQ(publish(&out), 0) << out;
    // Without an [update] server the run exits with 2; --server supplies the URL instead, here
    // without its trailing slash.
    writeFile(home / "vedu.ini", "[vedu]\nSubSys=lumafon\nPublicKey=lumafon-update.pub\n");
    EXPECT_EQ(update(&out), 2) << out;
    EXPECT_EQ(update(&out, {"--server", nginx->url() + "pub"}), 0) << out;
    EXPECT_EQ(readFile(home / "a.txt"), "a");
}

TEST_F(UnattendedTest, ListWithoutSignatureInstallsNothing) {
    writeFile(site / "a.txt", "a");
    std::string out;
    ASSERT_EQ(publish(&out), 0) << out;
    // A list without its signature is refused: the run exits with 1 and no file is installed.
    fs::remove(site / "lumafon.htm.sig");
    EXPECT_EQ(update(&out), 1) << out;
    EXPECT_TRUE(contains(out, "取得升级信息出错！")) << out;
    EXPECT_FALSE(fs::exists(home / "a.txt"));
}

}  // namespace
}  // namespace updater_test
