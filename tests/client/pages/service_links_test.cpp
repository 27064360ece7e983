// The main window's links: what each opens, what a missing host says, and the online update.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "client/pages/service_links.h"
#include "platform/recording_ui.h"
#include "protocol/cipher.h"
#include "tests/support/files.h"

namespace orvane {
namespace {

class ServiceLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a folder named after the process and the test, emptied first so files
        // from an earlier run cannot leak in.
        dir = std::filesystem::temp_directory_path() /
              ("orvane_links_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        settings.userNumber = "10001";
        settings.password = "secret";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // ServiceLinks reads its hosts from lumafon.ini in this folder.
    void writeIni(const std::string& text) { std::ofstream(dir / "lumafon.ini") << text; }

    std::filesystem::path dir;
    platform::RecordingUi ui;
    ClientSettings settings;
};

TEST_F(ServiceLinksTest, EachLinkOpensItsAddress) {
    writeIni("[service]\nWebHost=http://www.example.cn/\nAccountHost=acct.example.cn\n"
             "FlightsPage=http://fly.example.com/\nEducationPage=http://learn.example.com\nShoppingPage=shop.example.com\n");
    ServiceLinks links(ui, dir, settings);
    struct Case {
        ServiceLink link;
        std::string address;
    } cases[] = {
        {ServiceLink::TopUp, "http://acct.example.cn/a2buser/alipay/alipay.php?username=10001"},
        {ServiceLink::CallCharges, "http://acct.example.cn/a2buser/userinfo.php?userlogin=10001&userpass=" + Md5Hex("secret")},
        {ServiceLink::AccountPage, "http://acct.example.cn/a2buser"},
        {ServiceLink::Flights, "http://fly.example.com/"},
        {ServiceLink::Education, "http://learn.example.com"},
        {ServiceLink::Shopping, "http://shop.example.com"},
        {ServiceLink::Email, "mailto:"},
        {ServiceLink::AboutUs, "http://www.example.cn/qiye/25.html"},
        {ServiceLink::Banner, "http://www.example.cn/"},
    };
    // ui is cleared before each link, so exactly one open call and no message box must follow each
    // one.
    for (const auto& c : cases) {
        ui.clear();
        EXPECT_TRUE(links.open(c.link));
        const auto opened = ui.callsOf("open");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].text, c.address);
        EXPECT_TRUE(ui.callsOf("messageBox").empty());
    }
}

TEST_F(ServiceLinksTest, AMissingHostIsToldInsteadOfOpeningABrokenAddress) {
    writeIni("[service]\nWebHost=http://www.example.cn/\n");
    ServiceLinks links(ui, dir, settings);
    struct Case {
        ServiceLink link;
        const char* key;
    } cases[] = {
        {ServiceLink::TopUp, "AccountHost"},        {ServiceLink::CallCharges, "AccountHost"},
        {ServiceLink::AccountPage, "AccountHost"},  {ServiceLink::Flights, "FlightsPage"},
        {ServiceLink::Education, "EducationPage"},  {ServiceLink::Shopping, "ShoppingPage"},
    };
    for (const auto& c : cases) {
        ui.clear();
        // With only WebHost set, every link that needs another key fails, opens nothing and shows
        // one box naming the missing key.
        EXPECT_FALSE(links.open(c.link));
        EXPECT_TRUE(ui.callsOf("open").empty());
        const auto boxes = ui.callsOf("messageBox");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, HostNotSetText(c.key));
        EXPECT_NE(boxes[0].text.find("尚未设置"), std::string::npos);
    }
    // Without any setting the web host's pages say so as well, and the page addresses are empty.
    std::filesystem::remove(dir / "lumafon.ini");
    // reload rereads the settings after the file is removed, so Banner now fails for lack of
    // WebHost.
    links.reload();
    ui.clear();
    EXPECT_FALSE(links.open(ServiceLink::Banner));
    EXPECT_EQ(ui.callsOf("messageBox").at(0).text, HostNotSetText("WebHost"));
    EXPECT_EQ(links.pageAddress(kValueAddedPage), "");
}

TEST_F(ServiceLinksTest, PageLinksOpenOnlyWebAndMailAddresses) {
    ServiceLinks links(ui, dir, settings);
    EXPECT_TRUE(links.openAddress("http://www.example.cn/a"));
    EXPECT_TRUE(links.openAddress("HTTPS://www.example.cn/a"));
    EXPECT_TRUE(links.openAddress("mailto:sales@example.cn"));
    for (const char* refused : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "smb://host/share", ""})
        EXPECT_FALSE(links.openAddress(refused)) << refused;
    // Only the three allowed addresses reached the Ui's open.
    EXPECT_EQ(ui.callsOf("open").size(), 3u);
}

TEST_F(ServiceLinksTest, OnlineUpdateStartsTheUpdaterAndEndsEvenWithoutOne) {
    // Without the updater the client still ends.
    int exits = 0;
    // With no updater in the folder, the exit callback still runs once.
    RunOnlineUpdate(dir, [&] { ++exits; });
    EXPECT_EQ(exits, 1);

    const auto record = dir / "updater-args";
    {
        std::ofstream script(dir / "lumafon-update");
        // The script writes each argument on its own line to a temporary file and then renames it,
        // so the test never reads a half-written record.
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".tmp'\nmv '" << record.string()
               << ".tmp' '" << record.string() << "'\n";
    }
    ::chmod((dir / "lumafon-update").c_str(), 0755);
    RunOnlineUpdate(dir, [&] { ++exits; });
    EXPECT_EQ(exits, 2);
    // The updater may still be running when RunOnlineUpdate returns, so the test waits up to 30
    // seconds for its record.
    testsupport::waitForFile(record, std::chrono::seconds(30));
    std::ifstream in(record);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // The updater is given --home followed by the client's folder.
    EXPECT_EQ(first, "--home");
    EXPECT_EQ(second, dir.string());
}

}  // namespace
}  // namespace orvane
