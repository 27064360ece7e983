// The dial pad over the library's real engine: quorlan-host and quorlan-gateway as processes on
// an address of their own (the engine signs in at port 8899), the call's sound through the
// virtual audio backend. Dialling from the window reaches " 接通电话" and starts the call clock.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "client/forms/phone_windows.h"
#include "gui_test_main.h"
#include "host_process.h"
#include "platform/recording_ui.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace {

// The engine's port is fixed, so each run takes a loopback address of its own (from its process
// id): two test runs at once (two build trees on one machine) do not meet at 8899.
std::string ownAddress() {
    const unsigned id = static_cast<unsigned>(::getpid());
    return "127.14." + std::to_string((id >> 8) % 250 + 1) + "." + std::to_string(id % 250 + 1);
}

TEST(PhoneEngineGui, DialPadReachesConnectedAndTheCallClockRuns) {
    testsupport::TempDir dir;
    const std::string address = ownAddress();
    ::setenv("ORVANE_AUDIO", "virtual", 1);
    e2e::Process host({e2e::programPath("quorlan-host"), "--db", dir.path() / "host.db", "--bind", address, "--port",
                       "8899", "--terminal", "gw:g:1:10", "--terminal", "10002:123456"});
    ASSERT_NE(host.waitFor("quorlan-host listening on UDP"), "");
    e2e::Process gateway({e2e::programPath("quorlan-gateway"), "--host", address, "--port", "8899", "--name", "gw",
                          "--password", "g", "--audio", "tone", "--ring-seconds", "1"});
    ASSERT_EQ(gateway.waitFor("ready"), "ready");

    platform::SettingsStore store(dir.path() / "im.ini");
    platform::RecordingUi ui;
    std::optional<netphone::OwnLine> own = netphone::OwnLine{"在线", 5000};
    forms::PhoneWindows phone(forms::PhoneWindowsServices{ui, store, dir.path(), [&] { return own; }});
    phone.controller().login("10002", "123456", address);
    phone.showDialPad();
    auto& pad = phone.mobile();
    QTest::keyClicks(pad.numberField(), "5551234");
    QTest::mouseClick(pad.dialButton(), Qt::LeftButton);
    EXPECT_EQ(gateway.waitFor("call "), "call 10002 5551234");
    ASSERT_TRUE(guitest::waitFor([&] { return pad.statusLabel()->text() == QString::fromUtf8(" 接通电话"); }, 30000))
        << pad.statusLabel()->text().toStdString() << ", " << ui.calls().size() << " messages shown";
    ASSERT_TRUE(guitest::waitFor([&] { return pad.clockLabel()->text() != "00:00:00"; }, 5000)) << "the call clock runs";
    QTest::mouseClick(pad.findChild<QPushButton*>("ButtonFive"), Qt::LeftButton);
    EXPECT_EQ(gateway.waitFor("dtmf "), "dtmf 10002 5");
    QTest::mouseClick(pad.hangupButton(), Qt::LeftButton);
    EXPECT_EQ(gateway.waitFor("hangup "), "hangup 10002");
    EXPECT_TRUE(guitest::waitFor([&] { return pad.statusLabel()->text() == QString::fromUtf8(" 空闲."); }));
    phone.controller().logout();
    ::unsetenv("ORVANE_AUDIO");
}

}  // namespace
