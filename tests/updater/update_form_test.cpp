// The wizard window over its model: captions, pages, rows with icons, the log toggle and the close
// question, driven through its buttons. With LUMAFON_SCREENSHOT_DIR set it saves both pages as PNG.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include <cstdlib>

#include "update_fixture.h"
#include "platform/qt/qt_main_loop.h"
#include "updater/forms/update_form.h"

namespace updater_test {
namespace {

using namespace updater;

// One application per test, torn down before the program's static objects go.
struct Application {
    // The offscreen platform is used unless the environment already chose one, so no display is
    // needed.
    Application() {
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(kApplicationTitle);
    }
    // argc and argv live in the same object as the QApplication, which keeps referring to them, so
    // they stay valid for its whole life.
    int argc = 1;
    char name[32] = "updater_form_test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

// Saves only when LUMAFON_SCREENSHOT_DIR is set and not empty; pending events are processed first
// so the grab shows the laid-out window.
void saveScreenshot(QWidget& window, const char* name) {
    const char* dir = std::getenv("LUMAFON_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    QApplication::processEvents();
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(window.grab().save(QString::fromStdString((std::filesystem::path(dir) / name).string())));
}

class UpdateFormTest : public UpdateSiteTest {
protected:
    // Created after the fixture base and destroyed before it, so each test has its own
    // QApplication.
    Application application;
};

TEST_F(UpdateFormTest, WizardPagesFollowTheModelThroughAWholeUpdate) {
    // orvane is missing at home, so it must be created; lumafon.ini is two hours old on the site
    // against a one-minute-old home copy, so it needs no update; the skin is one hour old against
    // a five-day-old home copy, so it needs an upgrade. Rows come sorted by name, giving the three
    // states in the order checked below.
    siteFile("orvane", patternBytes(180000, 5));
    siteFile("lumafon.ini", "[security]\n", 7200);
    siteFile("skins/blue/Mskin.ini", "[skin]\nname=blue\n", 3600);  // listed as skins\blue\Mskin.ini
    publish();
    homeFile("skins/blue/Mskin.ini", "[skin]\nname=old\n", 5 * 86400);
    homeFile("lumafon.ini", "[security]\n", 60);

    // The model runs on a Qt main loop, so its work and the form's updates share the Qt event
    // queue.
    auto qtLoopOwner = platform::makeQtMainLoop();
    platform::MainLoop& qtLoop = *qtLoopOwner;
    UpdateWizard::Options options;
    options.home = home;
    UpdateWizard model(options, ui, qtLoop);
    TForm_Update form(model);
    // The view is set before start so the form sees the first page being filled.
    model.setView(&form);
    model.start();
    form.show();
    QApplication::processEvents();

    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Lumafon在线升级"));
    // 280 is the height with the log hidden; showing the log grows it to 438.
    EXPECT_EQ(form.height(), 280);
    EXPECT_FALSE(form.Memo1->isVisible());
    EXPECT_EQ(form.PageControl->currentIndex(), 0);
    ASSERT_EQ(form.ListBox_servers->count(), 2);
    EXPECT_EQ(form.ListBox_servers->item(0)->text(), QString::fromUtf8("本地服务器"));
    EXPECT_TRUE(form.Edt_url->isReadOnly());
    EXPECT_FALSE(form.btn_pre->isEnabled());
    EXPECT_FALSE(form.Button2->isEnabled());
    EXPECT_EQ(form.btn_next->text(), QString::fromUtf8("下一步"));
    // Choosing the second server shows its URL in the read-only field; the first is chosen again
    // before the pass.
    form.ListBox_servers->setCurrentRow(1);
    EXPECT_EQ(form.Edt_url->text(), QString("http://127.0.0.1:1/"));
    form.ListBox_servers->setCurrentRow(0);
    saveScreenshot(form, "update-page1.png");

    form.btn_next->click();  // the list and the whole pass run inside the click
    EXPECT_EQ(form.PageControl->currentIndex(), 1);
    EXPECT_TRUE(form.btn_pre->isEnabled());
    EXPECT_EQ(form.btn_next->text(), QString::fromUtf8("完成升级"));
    ASSERT_EQ(form.ListView_files->topLevelItemCount(), 3);
    EXPECT_EQ(form.ListView_files->headerItem()->text(2), QString::fromUtf8("本地状态"));
    EXPECT_EQ(form.ListView_files->topLevelItem(0)->text(2), QString::fromUtf8("不需更新"));
    EXPECT_EQ(form.ListView_files->topLevelItem(1)->text(2), QString::fromUtf8("需要创建"));
    EXPECT_EQ(form.ListView_files->topLevelItem(2)->text(2), QString::fromUtf8("需要升级"));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(form.ListView_files->topLevelItem(i)->icon(0).isNull());
    // The transfer line shows the last downloaded file, the skin, whose content
    // [skin]\nname=blue\n is 17 bytes.
    EXPECT_EQ(form.Label4->text(), QString::fromUtf8("共 17 字节，已下载 17 字节"));
    EXPECT_EQ(form.Gauge_process->value(), form.Gauge_process->maximum());

    form.Button1->click();  // 升级日志
    QApplication::processEvents();
    EXPECT_EQ(form.height(), 438);
    EXPECT_TRUE(form.Memo1->isVisible());
    EXPECT_TRUE(form.Memo1->toPlainText().contains(QString::fromUtf8("文件下载完成")));
    saveScreenshot(form, "update-page2.png");

    // The scripted No answers the close question, so close() is refused and the window stays.
    ui.scriptAnswer(platform::Answer::No);
    EXPECT_FALSE(form.close()) << "\"no\" keeps the window open";
    EXPECT_TRUE(form.isVisible());

    // Going back returns to page one and restores its buttons.
    form.btn_pre->click();
    EXPECT_EQ(form.PageControl->currentIndex(), 0);
    EXPECT_FALSE(form.btn_pre->isEnabled());
    EXPECT_EQ(form.btn_next->text(), QString::fromUtf8("下一步"));
}

}  // namespace
}  // namespace updater_test
