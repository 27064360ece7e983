// The service pages' web view: nginx on loopback serves a page with a script, a style sheet, links
// and a form; the view is the plugin's, loaded the first time a page is shown. CTest runs each test
// in a process of its own: which of them maps the engine, and when, is part of what they check.
#include <QApplication>
#include <QFile>
#include <QTest>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/types.h>

#include "client/core/release_check.h"
#include "client/forms/page_browser.h"
#include "client/forms/web_page_view.h"
#include "client/forms/web_pages_loader.h"
#include "platform/qt/qt_main_loop.h"
#include "tests/client/forms/gui_test_main.h"
#include "tests/client/forms/web_page_helpers.h"
#include "tests/support/files.h"
#include "tests/support/http_servers.h"

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool engineMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// The engine's render processes: forked by its zygote below this process, they carry the zygote's
// command line and are the engine processes whose parent is an engine process.
std::vector<pid_t> renderProcesses() {
    std::map<pid_t, pid_t> parents;
    std::set<pid_t> engine;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        parents[pid] = parent;
        std::ifstream in(entry.path() / "cmdline");
        const std::string command((std::istreambuf_iterator<char>(in)), {});
        if (command.find("QtWebEngineProcess") != std::string::npos) engine.insert(pid);
    }
    std::vector<pid_t> found;
    for (pid_t pid : engine) {
        const pid_t zygote = parents[pid];
        if (engine.count(zygote) && parents[zygote] == ::getpid()) found.push_back(pid);
    }
    return found;
}

class PagesInTheEngine : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(site / "index.html",
                  "<html><head><meta charset='utf-8'><link rel='stylesheet' href='look.css'>"
                  "<script src='app.js'></script></head><body>"
                  "<p id='out'>脚本未运行</p>"
                  "<a id='inside' href='second.html'>second</a>"
                  "<a id='outside' href='http://elsewhere.example.test/offer?a=1'>offer</a>"
                  "<a id='blank' target='_blank' href='http://elsewhere.example.test/new'>new</a>"
                  "<a id='blankInside' target='_blank' href='/third.html'>third</a>"
                  "<a id='local' href='file:///etc/passwd'>local</a>"
                  "<a id='mail' href='mailto:sales@example.test'>mail</a>"
                  "<form id='search' action='search.html' method='get'><input name='q' value='机票'></form>"
                  "</body></html>");
        writeFile(site / "app.js",
                  "document.addEventListener('DOMContentLoaded', function () {"
                  "  document.getElementById('out').textContent = '脚本写入 ' + (40 + 2); });");
        writeFile(site / "look.css", "#out { color: rgb(1, 2, 3); font-weight: 700; }");
        writeFile(site / "second.html", "<html><head><meta charset='utf-8'></head><body><p>第二页</p></body></html>");
        writeFile(site / "third.html", "<html><head><meta charset='utf-8'></head><body><p>第三页</p></body></html>");
        writeFile(site / "search.html", "<html><head><meta charset='utf-8'></head><body><p id='q'></p><script>"
                                        "document.getElementById('q').textContent = '查询 ' + "
                                        "decodeURIComponent(location.search.slice(3));</script></body></html>");
        nginx = std::make_unique<testsupport::NginxServer>(site);
        ASSERT_TRUE(nginx->running()) << nginx->errors();
        browser.openLink = [this](const std::string& address) {
            opened.push_back(address);
            return openerStarts;
        };
        browser.openedElsewhere = [this] { ++shownElsewhere; };
        browser.resize(640, 480);
        browser.show();
    }

    testsupport::TempDir dir{"web-pages"};
    std::filesystem::path site = dir / "site";
    std::unique_ptr<testsupport::NginxServer> nginx;
    std::unique_ptr<platform::MainLoop> loop = platform::makeQtMainLoop();
    forms::PageBrowser browser{*loop, std::make_shared<orvane::CurlHttpFetcher>(),
                               forms::PageBrowser::Fallback::SystemBrowser};
    std::vector<std::string> opened;
    bool openerStarts = true;
    int shownElsewhere = 0;
};

TEST_F(PagesInTheEngine, TheEngineLoadsWithTheFirstPageAndRunsItsScriptAndStyleSheet) {
    // Nothing of the engine is in the process until a page is shown; a "not set" text loads nothing.
    EXPECT_FALSE(engineMapped());
    browser.loadAddress({}, QStringLiteral("未设置"));
    EXPECT_TRUE(browser.textView()->toPlainText().contains(QStringLiteral("未设置")));
    EXPECT_FALSE(engineMapped());

    browser.loadAddress(nginx->url() + "index.html", {});
    ASSERT_TRUE(browser.webView()) << forms::WebPagesProblem().toStdString();
    EXPECT_TRUE(engineMapped());
    ASSERT_TRUE(webtest::showsText(browser, QStringLiteral("脚本写入 42"))) << webtest::pageText(browser).toStdString();
    EXPECT_EQ(webtest::script(browser, "getComputedStyle(document.getElementById('out')).color").toString(),
              QStringLiteral("rgb(1, 2, 3)"));
    EXPECT_EQ(webtest::script(browser, "getComputedStyle(document.getElementById('out')).fontWeight").toString(),
              QStringLiteral("700"));
    EXPECT_TRUE(opened.empty());
}

TEST_F(PagesInTheEngine, NavigationStaysOnTheSiteAndLinksLeavingItGoToTheDefaultBrowser) {
    struct Case {
        const char* action;     // the id of a link clicked, or "js:" and a script run in the index page
        const char* stayShows;  // the text the view shows afterwards in the view, or "" if it stays
        const char* openedAddress;  // what the default browser was given, or ""
    };
    const Case cases[] = {
        {"inside", "第二页", ""},
        {"js:document.getElementById('search').submit()", "查询 机票", ""},
        {"blankInside", "第三页", ""},
        {"outside", "", "http://elsewhere.example.test/offer?a=1"},
        {"blank", "", "http://elsewhere.example.test/new"},
        {"js:location.href = 'http://elsewhere.example.test/moved'", "", "http://elsewhere.example.test/moved"},
        {"mail", "", "mailto:sales@example.test"},
        {"local", "", ""},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        opened.clear();
        const std::string index = nginx->url() + "index.html?round=" + std::to_string(++round);
        ASSERT_TRUE(webtest::loadAndShow(browser, index, QStringLiteral("脚本写入 42"))) << forms::WebPagesProblem().toStdString();
        const QString action = QString::fromUtf8(c.action);
        if (action.startsWith(QLatin1String("js:")))
            webtest::script(browser, action.mid(3));
        else
            webtest::clickElement(browser, action);
        if (*c.stayShows) {
            EXPECT_TRUE(webtest::showsText(browser, QString::fromUtf8(c.stayShows))) << webtest::pageText(browser).toStdString();
            EXPECT_TRUE(opened.empty());
            continue;
        }
        if (*c.openedAddress) {
            EXPECT_TRUE(guitest::waitFor([&] { return !opened.empty(); }, webtest::kLong));
            EXPECT_EQ(opened, std::vector<std::string>{c.openedAddress});
        } else {
            // Give a wrongly allowed navigation the time to happen.
            QTest::qWait(500);
            EXPECT_TRUE(opened.empty());
        }
        // The page that was left stays in the view.
        EXPECT_EQ(webtest::script(browser, "location.href").toString().toStdString(), index);
    }
    EXPECT_EQ(shownElsewhere, 0);
}

TEST_F(PagesInTheEngine, APageThatCannotBeLoadedShowsTheErrorText) {
    const QString error = QString::fromUtf8(orvane::kPageErrorText.data(), orvane::kPageErrorText.size());
    // Missing on the site (404), and a server that does not answer (a port nobody listens on).
    for (const std::string& address : {nginx->url() + "no/such/page.html", std::string("http://127.0.0.1:9/")}) {
        SCOPED_TRACE(address);
        browser.loadAddress(nginx->url() + "second.html", {});
        ASSERT_TRUE(webtest::showsText(browser, QStringLiteral("第二页")));
        browser.loadAddress(address, {});
        EXPECT_TRUE(guitest::waitFor([&] { return browser.textView()->isVisible() &&
                                                  browser.textView()->toPlainText().contains(error); }, webtest::kLong))
            << browser.textView()->toPlainText().toStdString();
    }
    // The right button opens no menu over a page.
    browser.loadAddress(nginx->url() + "index.html", {});
    ASSERT_TRUE(webtest::showsText(browser, QStringLiteral("脚本写入 42")));
    QWidget* surface = browser.webView()->childAt(QPoint(20, 20));
    ASSERT_TRUE(surface);
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(20, 20));
    QTest::qWait(300);
    EXPECT_FALSE(QApplication::activePopupWidget());
}

TEST_F(PagesInTheEngine, WithoutThePluginThePageOpensInTheDefaultBrowserOrElseInTheTextView) {
    ::setenv("ORVANE_WEBPAGES_PLUGIN", (dir / "missing/liborvane-webpages.so").c_str(), 1);
    browser.loadAddress(nginx->url() + "second.html", {});
    EXPECT_EQ(opened, std::vector<std::string>{nginx->url() + "second.html"});
    EXPECT_EQ(shownElsewhere, 1);
    EXPECT_FALSE(browser.webView());
    EXPECT_FALSE(engineMapped());
    EXPECT_FALSE(forms::WebPagesProblem().isEmpty());

    // No default browser starts either: the text view shows the page.
    openerStarts = false;
    browser.loadAddress(nginx->url() + "second.html", {});
    EXPECT_TRUE(guitest::waitFor([&] { return browser.textView()->toPlainText().contains(QStringLiteral("第二页")); }, webtest::kLong));
    EXPECT_EQ(shownElsewhere, 1);

    // The advertisement panel's kind of browser goes to the text view straight away.
    forms::PageBrowser panel(*loop, std::make_shared<orvane::CurlHttpFetcher>(), forms::PageBrowser::Fallback::TextView);
    bool panelOpened = false;
    panel.openLink = [&](const std::string&) { return panelOpened = true; };
    panel.loadAddress(nginx->url() + "second.html", {});
    EXPECT_TRUE(guitest::waitFor([&] { return panel.textView()->toPlainText().contains(QStringLiteral("第二页")); }, webtest::kLong));
    EXPECT_FALSE(panelOpened);
}

TEST_F(PagesInTheEngine, ARenderProcessThatDiesSendsThePageToTheDefaultBrowser) {
    browser.loadAddress(nginx->url() + "second.html", {});
    ASSERT_TRUE(webtest::showsText(browser, QStringLiteral("第二页"))) << forms::WebPagesProblem().toStdString();
    const std::vector<pid_t> renderers = renderProcesses();
    ASSERT_FALSE(renderers.empty());
    for (pid_t pid : renderers) ::kill(pid, SIGKILL);
    EXPECT_TRUE(guitest::waitFor([&] { return !opened.empty(); }, webtest::kLong));
    EXPECT_EQ(opened, std::vector<std::string>{nginx->url() + "second.html"});
    EXPECT_EQ(shownElsewhere, 1);
    // Later pages do not try the engine again.
    opened.clear();
    browser.loadAddress(nginx->url() + "index.html", {});
    EXPECT_EQ(opened, std::vector<std::string>{nginx->url() + "index.html"});
    EXPECT_FALSE(forms::WebPages());
}

}  // namespace
