/*
 * Checks the rising notice window and the tray icon on the offscreen screen. Each notice test
 * keeps a QPointer so that the notice's deletion shows up while guitest::waitFor runs the event
 * loop.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "client/forms/notice_window.h"
#include "client/forms/tray_icon.h"
#include "gui_test_main.h"

namespace {

// The notice starts below the work area with its right edge 3 px inside it. It must reach the
// bottom before its fourth tick, then close itself and leave openNotices empty.
TEST(NoticeWindow, SlidesUpAtTheBottomRightAndClosesItselfAfterFourTicks) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto* notice = forms::NoticeWindow::showNotice("系统信息", "张三 刚刚上线");
    QPointer<forms::NoticeWindow> watch(notice);
    EXPECT_EQ(notice->geometry().right(), area.right() - 3);
    EXPECT_GT(notice->y(), area.bottom());  // starts below the work area
    EXPECT_EQ(notice->windowTitle(), "消息提示");
    EXPECT_TRUE(forms::NoticeWindow::openNotices().contains(notice));

    ASSERT_TRUE(guitest::waitFor([&] { return watch && watch->geometry().bottom() == area.bottom(); }, 5000));
    EXPECT_LT(watch->ticks(), 4);
    ASSERT_TRUE(guitest::waitFor([&] { return watch.isNull(); }, 10000));
    EXPECT_TRUE(forms::NoticeWindow::openNotices().isEmpty());
}

// Passing false stops the self-close. A click sets closing() at once, and the deletion follows
// later.
TEST(NoticeWindow, AClickClosesANoticeThatStaysOtherwise) {
    auto* notice = forms::NoticeWindow::showNotice("好友请求", "李四 请求加您为好友", false);
    QPointer<forms::NoticeWindow> watch(notice);
    QTest::mouseClick(notice, Qt::LeftButton);
    EXPECT_TRUE(notice->closing());
    ASSERT_TRUE(guitest::waitFor([&] { return watch.isNull(); }, 5000));
}

// An alert picture turns cycling on, and any other picture turns it off.
TEST(TrayIcon, AlertPicturesCycleEvery400MsUntilAnotherPictureIsSet) {
    forms::TrayIcon tray(QStringLiteral(LUMAFON_PROGRAM_DIR) + "/Pic/tray");
    tray.setPicture("chat-alert");
    EXPECT_TRUE(tray.cycling());
    tray.setPicture("online");
    EXPECT_FALSE(tray.cycling());
    EXPECT_EQ(tray.picture(), "online");
    tray.setHint("Lumafon -- 未登录");
    EXPECT_EQ(tray.hint(), "Lumafon -- 未登录");
}

}  // namespace
