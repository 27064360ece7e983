// The chat window's stored layout and the main window's colouring, on real widgets.
#include <QCursor>
#include <QDropEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include "client/forms/chat_form.h"
#include "client/forms/chat_input.h"
#include "client/forms/chat_view.h"
#include "client/forms/main_window.h"
#include "client/forms/tint_image.h"
#include "client/forms/tray_icon.h"
#include "tests/support/chat_fixture.h"
#include "tests/client/forms/gui_test_main.h"

namespace {

const QString kProgram = QStringLiteral(LUMAFON_PROGRAM_DIR);

using ChatFormLayoutTest = orvane::ChatFixture;

// A stored size, splitter and send key come back in a new window; moving the splitter and
// resizing report the bounds to keep; the menu entry of the send key stores the choice.
TEST_F(ChatFormLayoutTest, StoredLayoutComesBackAndChangesAreReported) {
    orvane::ChatFormLayout layout;
    layout.width = 760;
    layout.height = 560;
    layout.splitTop = 200;
    layout.sendOnEnter = true;
    forms::TChatingForm form(twoPerson(), kProgram, layout);
    std::vector<std::pair<QRect, int>> reported;
    form.boundsChanged = [&](QRect r, int split) { reported.emplace_back(r, split); };
    std::vector<bool> sendTypes;
    form.sendTypeChosen = [&](bool enter) { sendTypes.push_back(enter); };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.size(), QSize(760, 560));
    EXPECT_EQ(form.splitter()->sizes().value(0), 200);
    EXPECT_TRUE(form.input()->sendOnEnter());
    auto* send = form.findChild<QToolButton*>("ImgSend");
    ASSERT_TRUE(send && send->menu());
    // The chosen way is the disabled entry.
    EXPECT_FALSE(send->menu()->actions()[0]->isEnabled());
    EXPECT_TRUE(send->menu()->actions()[1]->isEnabled());
    send->menu()->actions()[1]->trigger();
    EXPECT_EQ(sendTypes, std::vector<bool>{false});

    reported.clear();
    form.resize(800, 600);
    ASSERT_TRUE(guitest::waitFor([&] { return !reported.empty() && reported.back().first.width() == 800; }));
    EXPECT_EQ(reported.back().first.height(), 600);
    form.splitter()->setSizes({260, form.splitter()->sizes().value(1) - 60});
    form.resize(801, 600);
    ASSERT_TRUE(guitest::waitFor([&] { return reported.back().first.width() == 801; }));
    EXPECT_EQ(reported.back().second, form.splitter()->sizes().value(0));
    // Too small sizes are taken up to the minimum.
    form.resize(300, 200);
    EXPECT_EQ(form.size(), QSize(orvane::kChatMinWidth, orvane::kChatMinHeight));
}

// A system window shows neither input nor task buttons; a two-person window shows both.
TEST_F(ChatFormLayoutTest, TaskButtonsShowOutsideTheSystemWindowOnly) {
    forms::TChatingForm chat(twoPerson(), kProgram);
    chat.show();
    for (const char* name : {"fcImageBtn3", "fcImageBtn4", "fcImageBtn1"})
        EXPECT_TRUE(chat.findChild<QToolButton*>(name)->isVisible()) << name;
    forms::TChatingForm system(*windows_.FindOrCreateChatWindow(orvane::ChatParticipants::pair(kOwn, -1), true),
                               kProgram);
    system.show();
    EXPECT_EQ(system.windowTitle(), "系统消息");
    for (const char* name : {"fcImageBtn3", "fcImageBtn4", "fcImageBtn1", "ImgSend"})
        EXPECT_FALSE(system.findChild<QToolButton*>(name)->isVisible()) << name;
    EXPECT_FALSE(system.input()->isVisible());
}

// Dropping files on the view offers the first local file to the peer; drops without a local file
// (a web address) are not taken.
TEST_F(ChatFormLayoutTest, DroppedFileGoesToThePeer) {
    forms::TChatingForm form(twoPerson(), kProgram);
    std::vector<std::pair<std::string, std::string>> offered;  // account, path
    form.fileDropped = [&](orvane::ChatWindow&, const orvane::ContactInfo* target, const QString& path) {
        offered.emplace_back(target ? target->account : "none", path.toStdString());
    };
    form.show();
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        // A drop follows the drag entering the view.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.view()->viewport(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.view()->viewport(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(drop({QUrl("http://intranet/x"), QUrl::fromLocalFile("/tmp/报告 1.doc"), QUrl::fromLocalFile("/tmp/b")}));
    EXPECT_FALSE(drop({QUrl("http://intranet/x")}));
    EXPECT_EQ(offered, (std::vector<std::pair<std::string, std::string>>{{"10200", "/tmp/报告 1.doc"}}));
}

// The main window's title picture takes each swatch's hue and saturation while its shading stays;
// the grey default leaves it grey. The root panel and the progress bar take the colour.
TEST(MainWindowColour, TitlePictureIsTintedWithEverySwatch) {
    forms::TrayIcon tray(kProgram + "/Pic/tray");
    forms::OrvaneMainWindow window(kProgram, tray);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* header = window.findChild<QWidget*>("MainHeader");
    ASSERT_TRUE(header);
    const QImage original(kProgram + "/Pic/main/title.png");
    ASSERT_FALSE(original.isNull());
    const QColor swatches[] = {QColor(0xD2, 0xD2, 0xD2), QColor(0xC1, 0xD0, 0xEF), QColor(0xAB, 0xDF, 0xA6),
                               QColor(0xFF, 0xD1, 0xA5), QColor(0xDF, 0xA7, 0xA7)};
    for (const QColor& colour : swatches) {
        window.setInterfaceColour(colour);
        const QImage shown = header->grab().toImage();
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() - 4);
        const forms::Hsl want = forms::rgbToHsl(colour.red(), colour.green(), colour.blue());
        const forms::Hsl got = forms::rgbToHsl(centre.red(), centre.green(), centre.blue());
        SCOPED_TRACE(colour.name().toStdString());
        if (want.s == 0) {
            EXPECT_LT(got.s, 2.0);
        } else {
            EXPECT_NEAR(got.h, want.h, 4.0);
            EXPECT_NEAR(got.s, want.s, 8.0);
        }
        // The shading is the picture's: the bottom of the header is darker than its top.
        const QColor top = shown.pixelColor(4, 2);
        EXPECT_GT(forms::rgbToHsl(top.red(), top.green(), top.blue()).l, got.l);
    }
}

// A main window opened against the right edge with the pointer elsewhere stays fully shown; once
// the pointer has been over it and left, the edge hiding leaves its 4-pixel strip as before.
TEST(MainWindowDocking, AJustOpenedWindowStaysShownUntilThePointerHasBeenOverIt) {
    forms::TrayIcon tray(kProgram + "/Pic/tray");
    forms::OrvaneMainWindow window(kProgram, tray);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint away(screen.left() + 5, screen.bottom() - 5);
    QCursor::setPos(away);
    window.placeWindow({screen.left() + screen.width() - 240, 100, 240, 500});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint opened = window.pos();
    QTest::qWait(1500);  // several rounds of the 200 ms watch and hide timers
    EXPECT_EQ(window.pos(), opened) << "hidden at once although the pointer never came near";

    QCursor::setPos(window.frameGeometry().center());
    QTest::qWait(600);
    QCursor::setPos(away);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.pos().x() == screen.left() + screen.width() - 4; }, 5000))
        << "not hidden after the pointer left: x=" << window.pos().x();
}

}  // namespace
