// The desktop's services on a session bus of the test's own (a real dbus-daemon and a fake services
// process): notices and balloons through the notification service, the client's own notice window
// when no service runs; the idle time of the automatic away presence from the screen saver interface.

#include <QDBusConnection>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "client/forms/dbus_desktop_probe.h"
#include "client/forms/notice_window.h"
#include "client/forms/portal_screenshot.h"
#include "client/forms/qt_ui.h"
#include "client/forms/tray_icon.h"
#include "tests/client/forms/gui_test_main.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// A private session bus: no activatable services, anyone may own any name.
class SessionBus {
public:
    // Writes a bus config that listens in a fresh directory of the temp folder and starts
    // dbus-daemon with it. The daemon prints its address on stdout, and the first line starting
    // with unix: within 20 seconds is taken; otherwise the address stays empty, which the first
    // test asserts against.
    SessionBus() {
        testsupport::writeFile(folder_ / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + folder_.path().string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        daemon_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address=1",
                                     "--config-file=" + (folder_ / "bus.conf").string()},
            testsupport::ChildOptions().readLines().errorsTo(folder_ / "bus.err"));
        address_ = daemon_->waitAnyLine([](const std::string& l) { return l.rfind("unix:", 0) == 0; },
                                        std::chrono::seconds(20))
                       .value_or("");
    }
    const std::string& address() const { return address_; }
    const fs::path& folder() const { return folder_.path(); }

private:
    // Declared before daemon_, so the folder exists when the daemon starts and is removed only
    // after daemon_ has been destroyed.
    testsupport::TempDir folder_{"session-bus"};
    std::unique_ptr<testsupport::ChildProcess> daemon_;
    std::string address_;
};

class DesktopServicesTest : public ::testing::Test {
protected:
    // One bus serves the whole suite, because every later test reuses the process's session-bus
    // connection once it has been made.
    static void SetUpTestSuite() {
        bus_ = new SessionBus;
        // Set before the first use of the session bus in this process.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    void TearDown() override {
        // Closing the client's own notices keeps openNotices empty at the start of each test, and
        // the counts below rely on that.
        for (auto* n : forms::NoticeWindow::openNotices()) n->close();
    }
    // The fake always gets its notification file, an idle time of 421000 ms and a picture
    // argument, so all three of its services are registered. The default refuse makes each
    // screenshot request come back cancelled. Waits up to 20 seconds for the ready line.
    void startService(const std::string& picture = "refuse") {
        service_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{FAKE_DESKTOP_SERVICES, (bus_->folder() / "notifications").string(), "421000",
                                     picture},
            testsupport::ChildOptions().readLines().errorsTo(bus_->folder() / "service.err"));
        ASSERT_TRUE(service_->waitAnyLine([](const std::string& l) { return l == "ready"; }, std::chrono::seconds(20)));
    }
    std::string received() { return testsupport::readFile(bus_->folder() / "notifications"); }

    static SessionBus* bus_;
    std::unique_ptr<testsupport::ChildProcess> service_;
    // tray_ is declared before ui_, which is built with its address.
    forms::TrayIcon tray_{QString(LUMAFON_PROGRAM_DIR) + "/Pic/tray"};
    forms::QtUi ui_{&tray_};
};
SessionBus* DesktopServicesTest::bus_ = nullptr;

TEST_F(DesktopServicesTest, WithoutServicesTheOwnNoticeWindowShowsAndNoIdleProbeIsMade) {
    ASSERT_FALSE(bus_->address().empty());
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ui_.notice("系统信息", "张三 刚刚上线");
    EXPECT_EQ(forms::NoticeWindow::openNotices().size(), 1);
    // With no screen saver name on the bus, no idle probe is made.
    EXPECT_EQ(forms::MakeDBusDesktopProbe(), nullptr);
}

TEST_F(DesktopServicesTest, NoticesAndBalloonsGoToTheServiceWhenOneRuns) {
    startService();
    ui_.notice("系统信息", "张三 刚刚上线");
    ui_.balloon("登录失败", "服务器无响应！", platform::Icon::Error, 10000);
    ASSERT_TRUE(guitest::waitFor([&] { return received().find("登录失败") != std::string::npos; }))
        << received();
    // The plain notice goes out with urgency 1 and timeout -1, and the error balloon with urgency
    // 2 and its 10000 ms; each is one line, in call order.
    EXPECT_EQ(received(), "Lumafon|系统信息|张三 刚刚上线|1|-1\nLumafon|登录失败|服务器无响应！|2|10000\n");
    EXPECT_TRUE(forms::NoticeWindow::openNotices().isEmpty()) << "no second notice of our own";
}

// Takes a portal screenshot and waits for its answer.
std::optional<QImage> portalPicture() {
    std::optional<QImage> answer;
    forms::PortalScreenshot::take([&](const QImage& picture) { answer = picture; });
    // An empty optional means no answer came before the wait ended, while a null image is an
    // answer without a picture.
    if (!guitest::waitFor([&] { return answer.has_value(); })) return std::nullopt;
    return answer;
}

TEST_F(DesktopServicesTest, ScreenshotComesThroughThePortalAndNoPortalOrARefusalGivesNone) {
    auto none = portalPicture();
    // With no portal on the bus the callback still runs, with a null image.
    ASSERT_TRUE(none.has_value()) << "no answer without a portal";
    EXPECT_TRUE(none->isNull());

    const fs::path file = bus_->folder() / "screen.png";
    QImage screen(64, 48, QImage::Format_RGB32);
    screen.fill(QColor(200, 30, 40));
    ASSERT_TRUE(screen.save(QString::fromStdString(file.string())));
    startService(file.string());
    auto taken = portalPicture();
    ASSERT_TRUE(taken.has_value());
    ASSERT_FALSE(taken->isNull());
    EXPECT_EQ(taken->size(), QSize(64, 48));
    EXPECT_EQ(taken->pixelColor(10, 10), QColor(200, 30, 40));
    EXPECT_TRUE(fs::exists(file)) << "the portal's file is not ours to remove";

    // The running service is dropped before a new one takes the same names with a refusing portal.
    service_.reset();
    startService("refuse");
    auto refused = portalPicture();
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->isNull());
}

TEST_F(DesktopServicesTest, IdleTimeComesFromTheScreenSaverInterface) {
    startService();
    auto probe = forms::MakeDBusDesktopProbe();
    ASSERT_NE(probe, nullptr);
    // The idle time is the 421000 handed to the fake in startService.
    EXPECT_EQ(probe->idleMs(), 421000u);
    // The probe gives no answer on whether a full-screen window is in front.
    EXPECT_EQ(probe->fullScreenInFront(), std::nullopt);
}

}  // namespace
