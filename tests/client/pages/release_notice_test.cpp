// The release notice: when it comes due after start, when it is kept away, what its buttons store,
// and how the window rises at the bottom right.
#include <gtest/gtest.h>

#include "client/pages/release_notice.h"
#include "tests/support/startup_fixture.h"
#include "tests/support/wait.h"

namespace orvane {
namespace {

using testing::StartupFixture;

class ReleaseNoticeStart : public StartupFixture {
protected:
    // Starts with the local and remote markers given and a 30 ms notice delay; returns the notices
    // the view was asked to show within `wait` (ample for a due one; a notice not due never comes).
    std::vector<std::string> noticesAfterStart(const std::string& local, const std::string& remote,
                                               std::chrono::milliseconds wait = std::chrono::milliseconds(1500)) {
        writeFile("vedu.ini", "[update]\n升级服务器=http://updates.example/lumafon\n");
        writeFile("update/upinformation", local);
        http.pages["http://updates.example/lumafon/upinformation.htm"] = remote;
        http.pages["http://updates.example/lumafon/upinformationtxt.htm"] = "Lumafon 3.2 已发布";
        main = std::make_unique<TOrvaneMain>(services(*store));
        main->setReleaseNoticeDelay(std::chrono::milliseconds(30));
        main->start({});
        std::vector<std::string> notices;
        testsupport::waitUntil(
            [&] {
                loop->pump();
                for (const auto& call : view.calls)
                    if (call.starts_with("releaseNotice")) notices.push_back(call);
                return !notices.empty();
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(wait));
        return notices;
    }
};

TEST_F(ReleaseNoticeStart, ANewerRemoteMarkerShowsTheNoticeAfterTheDelay) {
    EXPECT_EQ(noticesAfterStart("20260101", "20260301", std::chrono::seconds(30)),
              std::vector<std::string>{"releaseNotice Lumafon 3.2 已发布"});
}

TEST_F(ReleaseNoticeStart, EqualMarkersShowNothing) { EXPECT_TRUE(noticesAfterStart("20260301", "20260301").empty()); }

TEST_F(ReleaseNoticeStart, DeclinedNoticesNeverShowEvenForANewerRelease) {
    store->set("\\Login", "Upinformation", "1");
    EXPECT_TRUE(noticesAfterStart("20260101", "20260301").empty());
    EXPECT_FALSE(ReleaseNoticeAllowed(*store, false));
}

TEST(ReleaseNotice, OnlyAcknowledgingATickedBoxStoresTheChoice) {
    const auto file = std::filesystem::temp_directory_path() / ("orvane_notice_" + std::to_string(::getpid()) + ".ini");
    std::filesystem::remove(file);
    platform::SettingsStore store(file);
    store.set("\\Login", "Upinformation", "0");
    struct Case {
        int toggles;       // clicks on "下次登录不提示" (label or box)
        bool acknowledge;  // "知道了"; otherwise the close box
        std::string stored;
    } cases[] = {
        {1, false, "0"},  // ticked, then closed with the close box: nothing stored
        {0, true, "0"},   // "知道了" without the tick
        {2, true, "0"},   // ticked and unticked again
        {1, true, "1"},
    };
    for (const auto& c : cases) {
        store.set("\\Login", "Upinformation", "0");
        bool declined = false;
        ReleaseNotice notice(store, "text", [&] { declined = true; });
        for (int i = 0; i < c.toggles; ++i) notice.toggleDontRemind();
        if (c.acknowledge) notice.acknowledge();
        EXPECT_EQ(platform::SettingsStore(file).value("\\Login", "Upinformation"), c.stored)
            << c.toggles << " " << c.acknowledge;
        EXPECT_EQ(declined, c.stored == "1");
    }
    EXPECT_FALSE(ReleaseNoticeAllowed(store, false));
    store.set("\\Login", "Upinformation", "0");
    EXPECT_TRUE(ReleaseNoticeAllowed(store, false));
    EXPECT_FALSE(ReleaseNoticeAllowed(store, true));  // one notice at a time
    std::filesystem::remove(file);
}

TEST(ReleaseNotice, RisesFromTheBottomRightToItsDesignedHeight) {
    NoticeGeometry g = GrowthStart(1280, 800, 280);
    EXPECT_EQ(g, (NoticeGeometry{1280 - 280 - 2, 800 - 40, 280, 16}));
    const int bottom = g.top + g.height;
    int steps = 0;
    while (auto next = GrowthStep(g, 190)) {
        EXPECT_EQ(next->height - g.height, std::min(5, 190 - g.height));
        EXPECT_EQ(next->top + next->height, bottom);  // grows upwards: the bottom edge stays
        EXPECT_EQ(next->left, g.left);
        g = *next;
        ++steps;
    }
    EXPECT_EQ(g.height, 190);  // exactly, though 174 is not a multiple of 5
    EXPECT_EQ(steps, 35);
}

}  // namespace
}  // namespace orvane
