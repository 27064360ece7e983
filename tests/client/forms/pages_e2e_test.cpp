// The service pages of the desktop client end to end: nginx on loopback serves the value-added page,
// the advertisement panel and the release marker and notice; the client logs in to a real
// lumafon-server and opens a chat. Default-browser links go to a fake xdg-open first on PATH that
// records its arguments; "在线升级" starts a fake updater in the program folder and the client ends.
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QImage>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <sys/stat.h>

#include "client/forms/about_form.h"
#include "client/forms/chat_form.h"
#include "client/forms/desktop_client.h"
#include "client/forms/page_browser.h"
#include "client/forms/web_pages_loader.h"
#include "client/forms/release_notice_form.h"
#include "client/forms/service_bar.h"
#include "platform/gbk.h"
#include "protocol/cipher.h"
#include "tests/support/http_servers.h"
#include "tests/support/orvane_cli_fixture.h"
#include "tests/client/forms/gui_test_main.h"
#include "tests/client/forms/web_page_helpers.h"
#include "tests/support/files.h"

namespace {

constexpr int kLong = 60000;  // a loaded 2-core machine runs nginx, the server and the client

void writeFile(const std::filesystem::path& path, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

// A program that appends its arguments, one line each, to `record`.
std::string recorderScript(const std::filesystem::path& record) {
    return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done\n";
}

std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool recorded(const std::filesystem::path& file, const std::string& line) {
    return guitest::waitFor([&] {
        const auto all = lines(file);
        return std::find(all.begin(), all.end(), line) != all.end();
    }, kLong);
}

// Closes every message box and about box that comes up, keeping what it said: a modal window
// left open would hold the test in its event loop.
class ModalWatch {
public:
    ModalWatch() {
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    texts << box->text();
                    box->done(QMessageBox::Ok);
                } else if (auto* about = qobject_cast<forms::TAboutForm*>(w)) {
                    const auto* picture = about->findChild<QLabel*>("Image1");
                    aboutShown = about->isModal() && picture && !picture->pixmap().isNull() &&
                                 about->windowTitle() == QString::fromUtf8("关于");
                    QTest::mouseClick(about->findChild<QPushButton*>("CloseButton"), Qt::LeftButton);
                }
            }
        });
        timer_.start();
    }
    QStringList texts;
    bool aboutShown = false;

private:
    QTimer timer_;
};

class PagesEndToEnd : public orvane::e2e::EndToEnd {
protected:
    // The web site, a program folder wired to it, and the fake opener and updater.
    void prepare() {
        site = dir / "site";
        // The value-added page in GB2312, as the service's site writes it.
        writeFile(site / "tm.aspx",
                  platform::gbk::fromUtf8("<html><head><meta http-equiv='Content-Type' content='text/html; "
                                          "charset=gb2312'></head><body><p>欢迎使用增值服务</p>"
                                          "<p><a id='flights' href='http://flights.example.test/offers'>特价机票</a></p>"
                                          "<p><a id='more' href='offers/more.html'>更多</a></p></body></html>"));
        writeFile(site / "offers/more.html", "<html><head><meta charset='utf-8'></head><body><p>更多优惠</p></body></html>");
        writeFile(site / "chat/right.html", "<html><body><p>新用户充值送话费</p><img src=\"ad.png\"></body></html>");
        QImage ad(120, 60, QImage::Format_RGB32);
        ad.fill(Qt::red);
        ASSERT_TRUE(ad.save(QString::fromStdString((site / "chat/ad.png").string())));
        writeFile(site / "upinformation.htm", "20260301");
        writeFile(site / "upinformationtxt.htm", "Lumafon 3.2 发布了，欢迎升级。");
        nginx = std::make_unique<testsupport::NginxServer>(site);
        ASSERT_TRUE(nginx->running()) << nginx->errors();

        home = dir / "desktop";
        std::filesystem::create_directories(home / "run");
        for (const char* entry : {"Face", "Pic", "Images", "Back", "Sound", "MySkins", "nopic.bmp"})
            if (std::filesystem::exists(orvane::e2e::kProgramDir / entry))
                std::filesystem::create_symlink(orvane::e2e::kProgramDir / entry, home / entry);
        writeFile(home / "lumafon.ini", "[service]\nWebHost=" + nginx->url() +
                                            "\nAccountHost=http://acct.example.test\n"
                                            "EducationPage=http://learn.example.test/\n");
        writeFile(home / "vedu.ini", "[update]\n升级服务器=" + nginx->url() + "\n");
        writeFile(home / "update/upinformation", "20260101");
        writeFile(home / "lumafon-update", recorderScript(dir / "updater-args"), true);
        writeFile(dir / "bin/xdg-open", recorderScript(dir / "opened"), true);
        ::setenv("PATH", ((dir / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
        ::setenv("ORVANE_HOME", home.c_str(), 1);
        ::setenv("ORVANE_REGISTRY", (home / "im.ini").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    }

    std::filesystem::path site, home;
    std::unique_ptr<testsupport::NginxServer> nginx;
};

TEST_F(PagesEndToEnd, PagesLinksReleaseNoticeAndOnlineUpdate) {
    startServer();
    prepare();
    ASSERT_FALSE(HasFatalFailure());
    ModalWatch modals;

    // 王芳 logs in from the command line and opens a chat with 李娜 right after.
    forms::DesktopClient client(home);
    client.main().setReleaseNoticeDelay(std::chrono::milliseconds(1500));
    const orvane::StartResult start = client.start({"10002", "123456", "127.0.0.1", "10003"});
    ASSERT_EQ(start.decision, orvane::StartDecision::CommandLineLogin);
    client.main().settings.serverPort = std::stoi(port);
    client.begin(start);

    // The main window's first showing shows the value-added page in the web view, decoded from GB2312.
    forms::Tzengzhi* valueAdded = client.pages().valueAddedWindow();
    ASSERT_TRUE(valueAdded);
    ASSERT_TRUE(guitest::waitFor([&] {
        return valueAdded->isVisible() && webtest::pageText(*valueAdded->browser()).contains(QString::fromUtf8("欢迎使用增值服务"));
    }, kLong)) << webtest::pageText(*valueAdded->browser()).toStdString() << " visible " << valueAdded->isVisible() << " web " << (valueAdded->browser()->webView() != nullptr) << " " << forms::WebPagesProblem().toStdString();
    EXPECT_EQ(valueAdded->windowTitle(), QString::fromUtf8("增值服务"));
    // A link to another site opens in the default browser; one inside the site stays in the window.
    webtest::clickElement(*valueAdded->browser(), "flights");
    EXPECT_TRUE(recorded(dir / "opened", "http://flights.example.test/offers"));
    webtest::clickElement(*valueAdded->browser(), "more");
    EXPECT_TRUE(webtest::showsText(*valueAdded->browser(), QString::fromUtf8("更多优惠")));
    EXPECT_TRUE(valueAdded->isVisible());

    // The chat window carries the advertisement panel, loaded from the site.
    orvane::ChatWindow* window = nullptr;
    forms::TChatingForm* form = nullptr;
    ASSERT_TRUE(guitest::waitFor([&] {
        const auto peer = client.conversations().contactByNumber("10003");
        window = peer ? client.conversations().windows().findTwoPerson(peer->id) : nullptr;
        form = window ? client.chatForms().formOf(*window) : nullptr;
        return form && form->isVisible();
    }, kLong)) << "the chat with 李娜 did not open";
    auto* adver = qobject_cast<forms::TfrmAdver*>(form->sidePanel());
    ASSERT_TRUE(adver);
    EXPECT_TRUE(webtest::showsText(*adver->browser(), QString::fromUtf8("新用户充值送话费")))
        << webtest::pageText(*adver->browser()).toStdString();
    // Its picture came with it from the site.
    EXPECT_TRUE(guitest::waitFor([&] {
        return webtest::script(*adver->browser(), "document.images[0].complete && document.images[0].naturalWidth").toInt() == 120;
    }, kLong));

    // The release notice comes a little after start, rises at the bottom right, and "知道了" with
    // "下次登录不提示" ticked keeps later notices away.
    ASSERT_TRUE(guitest::waitFor([&] { return client.pages().releaseNotice() && client.pages().releaseNotice()->isVisible(); }, kLong));
    forms::Tupinformationfrm* notice = client.pages().releaseNotice();
    EXPECT_EQ(notice->textLabel()->text(), QString::fromUtf8("Lumafon 3.2 发布了，欢迎升级。"));
    EXPECT_EQ(notice->windowTitle(), QString::fromUtf8("  Lumafon温馨提示!"));
    ASSERT_TRUE(guitest::waitFor([&] { return !notice->growing(); }, kLong));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(notice->height(), forms::Tupinformationfrm::kHeight);
    EXPECT_EQ(notice->geometry().right() + 1, screen.width() - 2);
    EXPECT_EQ(notice->geometry().bottom() + 1, screen.height() - 40 + 16);
    QTest::mouseClick(notice->findChild<QLabel*>("DontRemindLabel"), Qt::LeftButton);
    EXPECT_TRUE(notice->dontRemindBox()->isChecked());
    QTest::mouseClick(notice->findChild<QPushButton*>("AcknowledgeButton"), Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(platform::SettingsStore(home / "im.ini").value("\\Login", "Upinformation"), "1");
    EXPECT_TRUE(client.main().settings.dontShowUpdateNotices);  // the settings dialog keeps the choice

    // The tool buttons: the call charges carry the digest of the password, a partner without an
    // address says so, the e-mail link opens the mail program.
    forms::ServiceBar* bar = client.window().serviceBar();
    QTest::mouseClick(bar->button(QString::fromUtf8("话费查询")), Qt::LeftButton);
    EXPECT_TRUE(recorded(dir / "opened", "http://acct.example.test/a2buser/userinfo.php?userlogin=10002&userpass=" +
                                             orvane::Md5Hex("123456")));
    QTest::mouseClick(bar->button(QString::fromUtf8("网上教育")), Qt::LeftButton);
    EXPECT_TRUE(recorded(dir / "opened", "http://learn.example.test/"));
    QTest::mouseClick(bar->button(QStringLiteral("Email")), Qt::LeftButton);
    EXPECT_TRUE(recorded(dir / "opened", "mailto:"));
    QTest::mouseClick(bar->button(QString::fromUtf8("机票订购")), Qt::LeftButton);
    EXPECT_TRUE(guitest::waitFor([&] { return modals.texts.contains(QString::fromStdString(orvane::HostNotSetText("FlightsPage"))); }));
    // The banner and "更改呢称/密码(&P)".
    QTest::mouseClick(client.window().findChild<QLabel*>("BannerTop"), Qt::LeftButton);
    EXPECT_TRUE(recorded(dir / "opened", nginx->url()));
    client.window().action(QString::fromUtf8("更改呢称/密码(&P)"))->trigger();
    EXPECT_TRUE(recorded(dir / "opened", "http://acct.example.test/a2buser"));
    // "关于我们": the about box, modal, with its picture.
    client.window().action(QString::fromUtf8("关于我们"))->trigger();
    EXPECT_TRUE(modals.aboutShown);

    // A page the site does not have shows the clear text, not an error page of the browser.
    forms::PageBrowser missing(client.loop(), std::make_shared<orvane::CurlHttpFetcher>(),
                               forms::PageBrowser::Fallback::SystemBrowser);
    missing.loadAddress(nginx->url() + "no/such/page.html", {});
    EXPECT_TRUE(guitest::waitFor([&] {
        return missing.textView()->toPlainText().contains(QString::fromUtf8(orvane::kPageErrorText.data()));
    }, kLong));

    // "在线升级": the updater starts from the program folder and the client logs out and ends.
    QTimer::singleShot(0, [&] { QTest::mouseClick(bar->button(QString::fromUtf8("在线升级")), Qt::LeftButton); });
    bool ended = false;
    QTimer::singleShot(kLong, [&] {
        if (!ended) client.loop().quit(1);
    });
    EXPECT_EQ(client.loop().run(), 0);
    ended = true;
    EXPECT_TRUE(recorded(dir / "updater-args", home.string()));
    EXPECT_EQ(lines(dir / "updater-args").front(), "--home");
    EXPECT_FALSE(client.session().loggedIn());
    client.finish();
}

}  // namespace

namespace {

TEST(ReleaseNoticeWindow, TheCloseBoxHidesItAndStoresNothingEvenWhenTicked) {
    const auto file = std::filesystem::temp_directory_path() / ("orvane_notice_window_" + std::to_string(::getpid()) + ".ini");
    std::filesystem::remove(file);
    platform::SettingsStore store(file);
    store.set("\\Login", "Upinformation", "0");
    bool declined = false;
    forms::Tupinformationfrm notice(orvane::ReleaseNotice(store, "新版本", [&] { declined = true; }));
    notice.rise();
    ASSERT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.height(), 16);  // it starts small and grows
    ASSERT_TRUE(guitest::waitFor([&] { return !notice.growing(); }, kLong));
    EXPECT_EQ(notice.height(), forms::Tupinformationfrm::kHeight);
    QTest::mouseClick(notice.dontRemindBox(), Qt::LeftButton);
    EXPECT_TRUE(notice.model().dontRemind());
    QTest::mouseClick(notice.findChild<QToolButton*>("CloseBox"), Qt::LeftButton);
    EXPECT_FALSE(notice.isVisible());
    EXPECT_EQ(platform::SettingsStore(file).value("\\Login", "Upinformation"), "0");
    EXPECT_FALSE(declined);
    std::filesystem::remove(file);
}

}  // namespace
