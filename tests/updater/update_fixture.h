#pragma once
// A program folder and an update site served by nginx, published with a fresh key.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/main_loop.h"
#include "platform/recording_ui.h"
#include "tests/support/http_servers.h"
#include "updater/signing.h"
#include "updater/update_wizard.h"

namespace updater_test {

using namespace testsupport;

class UpdateSiteTest : public ::testing::Test {
public:  // the table-driven cases reach in through lambdas
    void SetUp() override;

    // vedu.ini of the program folder; `extra` lines go into section [vedu].
    void writeConfig(const std::string& extraVedu = "", bool withKey = true);
    void publish();
    // A file of the site ("dir/" on the server), dated `age` seconds ago.
    void siteFile(const std::string& name, const std::string& content, long age = 3600);
    // An installed file, dated `age` seconds ago.
    void homeFile(const std::string& name, const std::string& content, long age);
    std::string serverUrl() const { return nginx->url() + "dir/"; }
    // nginx writes a request's log line after its answer has gone out, so a test that has just
    // seen the answer may read the log too early: `atLeast` waits (up to 10 s) for that many lines.
    std::vector<std::string> requestsFor(const std::string& method, std::size_t atLeast = 0) const;

    std::unique_ptr<updater::UpdateWizard> makeWizard();

    TempDir base;
    std::filesystem::path home, site;
    updater::Ed25519PrivateKey key{};
    std::unique_ptr<NginxServer> nginx;
    platform::RecordingUi ui;
    std::unique_ptr<platform::MainLoop> loop = platform::makeThreadMainLoop();
};

// A view whose reactions the test sets.
struct ScriptedView : updater::WizardView {
    std::function<void()> onProgress;
    std::function<void()> onFinished;
    void progressChanged() override {
        if (onProgress) onProgress();
    }
    void finished() override {
        if (onFinished) onFinished();
    }
};

}  // namespace updater_test
