/*
 * Builds each update test's world: a program folder with update and backup subfolders, a site
 * folder served by nginx, a fresh key pair whose public half is stored as hex in the program
 * folder, and a vedu.ini naming two servers. publish signs the site with the in-memory private
 * key; siteFile and homeFile date files into the past so a test decides which side is newer.
 * requestsFor reads nginx's access log, and makeWizard creates and starts a wizard on the thread
 * main loop.
 */
#include "update_fixture.h"

#include <chrono>
#include <thread>

#include "services/lumafon-publish/publish.h"
#include "tests/support/wait.h"

namespace updater_test {

using namespace testsupport;
namespace fs = std::filesystem;

void UpdateSiteTest::SetUp() {
    home = base.path() / "home";
    // The site sits one level under nginx's root, so its URL is serverUrl(), the server URL plus
    // dir/.
    site = base.path() / "site" / "dir";
    fs::create_directories(home / "update");
    fs::create_directories(home / "backup");
    fs::create_directories(site);
    auto generated = updater::generatePrivateKey();
    ASSERT_TRUE(generated);
    key = *generated;
    auto pub = updater::publicKeyOf(key);
    writeFile(home / "lumafon-update.pub", updater::toHex(pub.data(), pub.size()) + "\n");
    nginx = std::make_unique<NginxServer>(base.path() / "site");
    ASSERT_TRUE(nginx->running()) << "nginx did not start: " << nginx->errors();
    writeConfig();
}

void UpdateSiteTest::writeConfig(const std::string& extraVedu, bool withKey) {
    std::string text = "[vedu]\nSubSys=lumafon\n";
    if (withKey) text += "PublicKey=lumafon-update.pub\n";
    text += extraVedu;
    // The first server is the site URL with its trailing slash removed; the second points at
    // loopback port 1, which the tests use as the server that cannot be reached.
    text += "[update]\n本地服务器=" + serverUrl().substr(0, serverUrl().size() - 1) + "\n备用服务器=http://127.0.0.1:1/\n";
    writeFile(home / "vedu.ini", text);
}

void UpdateSiteTest::publish() {
    auto result = publish::publishFolder(site, "lumafon", key);
    ASSERT_TRUE(result.ok) << (result.errors.empty() ? "" : result.errors.front());
}

void UpdateSiteTest::siteFile(const std::string& name, const std::string& content, long age) {
    writeFile(site / name, content);
    setModified(site / name, -age);
}

void UpdateSiteTest::homeFile(const std::string& name, const std::string& content, long age) {
    writeFile(home / name, content);
    setModified(home / name, -age);
}

// Polls the access log for up to 10 s until at least atLeast lines start with method and a space;
// the space keeps GET /dir/big.bin from matching /dir/big.bin2. With atLeast 0 the first read
// returns at once, and after a timeout the last read is returned.
std::vector<std::string> UpdateSiteTest::requestsFor(const std::string& method, std::size_t atLeast) const {
    std::vector<std::string> out;
    waitUntil(
        [&] {
            out.clear();
            for (const auto& line : nginx->accessLog())
                if (line.rfind(method + " ", 0) == 0) out.push_back(line);
            return out.size() >= atLeast;
        },
        std::chrono::seconds(10));
    return out;
}

std::unique_ptr<updater::UpdateWizard> UpdateSiteTest::makeWizard() {
    updater::UpdateWizard::Options options;
    options.home = home;
    options.timeouts = {std::chrono::milliseconds(10000), std::chrono::milliseconds(10000)};
    auto wizard = std::make_unique<updater::UpdateWizard>(options, ui, *loop);
    // Started before returning, so page one's server list is filled when the test gets the wizard.
    wizard->start();
    return wizard;
}

}  // namespace updater_test
