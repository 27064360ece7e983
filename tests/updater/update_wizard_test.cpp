// The wizard's whole pass against nginx: what is downloaded, skipped, refused, resumed and
// installed, and the captions, icons and log lines the person sees.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <thread>

#include "update_fixture.h"
#include "updater/installer.h"

namespace updater_test {
namespace {

namespace fs = std::filesystem;
using namespace updater;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Collects each row's icon in row order, so a whole pass can be compared at once.
std::vector<RowIcon> icons(const UpdateWizard& wizard) {
    std::vector<RowIcon> out;
    for (const auto& row : wizard.state().rows) out.push_back(row.icon);
    return out;
}

// Server names keep their order in vedu.ini; the URL is shown as configured, without the trailing
// slash; the log toggle switches the window height between 280 and 438.
TEST_F(UpdateSiteTest, StartFillsThePageOneServerListInFileOrder) {
    auto wizard = makeWizard();
    const auto& s = wizard->state();
    EXPECT_EQ(s.page, 0);
    EXPECT_EQ(s.servers, (std::vector<std::string>{"本地服务器", "备用服务器"}));
    EXPECT_EQ(s.url, serverUrl().substr(0, serverUrl().size() - 1));
    EXPECT_FALSE(s.previousEnabled);
    EXPECT_FALSE(s.interruptEnabled);
    EXPECT_EQ(s.nextCaption, "下一步");
    wizard->selectServer(1);
    EXPECT_EQ(wizard->state().url, "http://127.0.0.1:1/");
    wizard->toggleLog();
    EXPECT_EQ(wizard->state().windowHeight, 438);
    wizard->toggleLog();
    EXPECT_EQ(wizard->state().windowHeight, 280);
}

// Three files missing from the program folder, one of them a program. exe=start.sh names a script
// that writes started.txt into the folder given by ORVANE_HOME, which the end of the test waits
// for.
TEST_F(UpdateSiteTest, FreshFolderGetsEveryFileInstalledAndTheClientStarted) {
    const std::string program = patternBytes(70000, 3);
    siteFile("orvane", program);
    ::chmod((site / "orvane").c_str(), 0755);
    siteFile("a/b.dll", "nested library");
    siteFile("old.txt", "dated long ago", 400 * 86400);  // missing files come however old they are
    publish();
    writeFile(home / "start.sh", "#!/bin/sh\necho started > \"$ORVANE_HOME/started.txt\"\n");
    ::chmod((home / "start.sh").c_str(), 0755);
    writeConfig("exe=start.sh\n");

    auto wizard = makeWizard();
    ScriptedView view;
    bool finished = false;
    view.onFinished = [&] { finished = true; };
    wizard->setView(&view);
    wizard->next();

    const auto& s = wizard->state();
    EXPECT_EQ(s.page, 1);
    EXPECT_EQ(s.url, serverUrl()) << "a trailing / is added";
    // Rows come sorted, so a\b.dll is first.
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_EQ(s.rows[0].name, "a\\b.dll");
    for (const auto& row : s.rows) EXPECT_EQ(row.state, "需要创建") << row.name;
    EXPECT_EQ(icons(*wizard), (std::vector<RowIcon>(3, RowIcon::Done)));
    EXPECT_EQ(s.nextCaption, "完成升级");
    EXPECT_TRUE(s.nextEnabled);
    EXPECT_FALSE(s.interruptEnabled);
    EXPECT_TRUE(contains(s.log, "连接远程文件：" + serverUrl() + "a\\b.dll\r\n"));
    EXPECT_TRUE(contains(s.log, (home / "update" / "a" / "b.dll").string() + "文件下载完成\r\n"));
    // The transfer line reflects orvane, the last row, with thousands separators: 70000 bytes show
    // as 70,000.
    EXPECT_EQ(s.transferText, "共 70,000 字节，已下载 70,000 字节");
    // The backslash name reaches nginx as a folder path.
    auto gets = requestsFor("GET /dir/a/b.dll", 1);
    // Each access log line is method, URI, quoted Range header and status; the first fetch asks
    // for bytes=0- and nginx answers 206.
    EXPECT_TRUE(std::any_of(gets.begin(), gets.end(),
                            [](const std::string& l) { return l == "GET /dir/a/b.dll \"bytes=0-\" 206"; }))
        << testing::PrintToString(gets);

    // The second next installs from the update folder, calls the view's finished and starts the
    // client again.
    wizard->next();  // 完成升级
    EXPECT_TRUE(finished);
    EXPECT_TRUE(wizard->installedWithoutFailure());
    EXPECT_EQ(readFile(home / "orvane"), program);
    EXPECT_EQ(readFile(home / "a" / "b.dll"), "nested library");
    EXPECT_EQ(::access((home / "orvane").c_str(), X_OK), 0) << "programs stay programs";
    EXPECT_FALSE(fs::exists(home / "update" / "orvane")) << "staging copies are removed";
    EXPECT_TRUE(waitForFile(home / "started.txt", 20s)) << "the client is started again";
}

// Both site files are two hours old; the home orvane is one minute old and lib.so exactly as old,
// and both count as up to date, so no HEAD request reaches nginx.
TEST_F(UpdateSiteTest, UpToDateFolderSkipsEveryFile) {
    siteFile("orvane", "same", 7200);
    siteFile("lib.so", "same lib", 7200);
    publish();
    homeFile("orvane", "same", 60);
    homeFile("lib.so", "same lib", 7200);  // equally new counts as up to date
    auto wizard = makeWizard();
    wizard->next();
    for (const auto& row : wizard->state().rows) EXPECT_EQ(row.state, "不需更新");
    EXPECT_EQ(icons(*wizard), (std::vector<RowIcon>(2, RowIcon::NotNeeded)));
    EXPECT_TRUE(contains(wizard->state().log, "orvane文件不需要更新，跳过下载\r\n"));
    EXPECT_EQ(wizard->state().nextCaption, "完成升级");
    EXPECT_EQ(requestsFor("HEAD").size(), 0u) << "nothing is downloaded";
    wizard->next();
    EXPECT_TRUE(wizard->installedWithoutFailure());
    // Installing still leaves the installed orvane in backup with a .bak suffix.
    EXPECT_EQ(readFile(home / "backup" / "orvane.bak"), "same");
}

// words.txt on the site is one hour old against a two-day-old home copy, so it is replaced;
// keep.txt is two hours old against a one-minute-old home copy, so it stays. The replaced file is
// backed up under its relative path with .bak added.
TEST_F(UpdateSiteTest, NewerFileReplacesTheInstalledOneWhichIsBackedUp) {
    siteFile("data/words.txt", "new words", 3600);
    siteFile("keep.txt", "server keep", 7200);
    publish();
    homeFile("data/words.txt", "old words", 2 * 86400);
    homeFile("keep.txt", "local keep", 60);
    auto wizard = makeWizard();
    wizard->next();
    ASSERT_EQ(wizard->state().rows.size(), 2u);
    EXPECT_EQ(wizard->state().rows[0].state, "需要升级");
    EXPECT_EQ(wizard->state().rows[1].state, "不需更新");
    wizard->next();
    EXPECT_EQ(readFile(home / "data" / "words.txt"), "new words");
    EXPECT_EQ(readFile(home / "backup" / "data" / "words.txt.bak"), "old words");
    EXPECT_EQ(readFile(home / "keep.txt"), "local keep");
}

TEST_F(UpdateSiteTest, InterruptedDownloadResumesFromItsOffset) {
    // 3 << 20 is 3,145,728 bytes, large enough that a progress report comes before the download
    // ends.
    const std::string big = patternBytes(3 << 20, 9);
    siteFile("big.bin", big);
    siteFile("zz-after.txt", "after");
    publish();
    auto wizard = makeWizard();
    ScriptedView view;
    bool interrupted = false;
    // The first progress report past zero interrupts once; only the running download fails, and
    // the pass goes on to zz-after.txt.
    view.onProgress = [&] {
        if (!interrupted && wizard->state().progressPosition > 0) {
            interrupted = true;
            wizard->interrupt();  // `Button2` pressed during the first block
        }
    };
    wizard->setView(&view);
    wizard->next();
    EXPECT_EQ(icons(*wizard), (std::vector<RowIcon>{RowIcon::Failed, RowIcon::Done}))
        << "the interrupt ends only the download in progress";
    EXPECT_EQ(wizard->state().nextCaption, "继续下载");
    EXPECT_TRUE(contains(wizard->state().log, "已中断下载;\r\n"));
    // A missing file reads as empty, so this shows zz-after.txt was downloaded but not installed.
    EXPECT_EQ(readFile(home / "zz-after.txt"), "") << "nothing is installed yet";
    // The partial staging copy stays in update/ and sets the Range start of the next pass.
    auto partial = fs::file_size(home / "update" / "big.bin");
    ASSERT_GT(partial, 0u);
    ASSERT_LT(partial, big.size());

    wizard->next();  // 继续下载: the list again and the whole pass
    EXPECT_EQ(wizard->state().nextCaption, "完成升级");
    // Two GETs for big.bin: the first from 0, the second from the partial size.
    auto gets = requestsFor("GET /dir/big.bin", 2);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0], "GET /dir/big.bin \"bytes=0-\" 206");
    EXPECT_EQ(gets[1], "GET /dir/big.bin \"bytes=" + std::to_string(partial) + "-\" 206");
    // A complete staging copy finishes at once: its range starts past the end.
    auto afterGets = requestsFor("GET /dir/zz-after.txt", 2);
    ASSERT_EQ(afterGets.size(), 2u);
    // zz-after.txt is 5 bytes and already fully staged, so the range bytes=5- starts past its end
    // and nginx answers 416, which counts as finished.
    EXPECT_EQ(afterGets[1], "GET /dir/zz-after.txt \"bytes=5-\" 416");
    wizard->next();
    EXPECT_EQ(readFile(home / "big.bin"), big);
}

TEST_F(UpdateSiteTest, TamperedFileIsNeverInstalled) {
    siteFile("lib.so", "genuine library");
    publish();
    // The content changes after publish, so its SHA-256 no longer matches the signed list.
    siteFile("lib.so", "evil!! library");  // changed on the server after signing
    homeFile("lib.so", "installed library", 2 * 86400);
    auto wizard = makeWizard();
    wizard->next();
    EXPECT_EQ(icons(*wizard), (std::vector<RowIcon>{RowIcon::Failed}));
    EXPECT_TRUE(contains(wizard->state().log, std::string(kLogDigestMismatch) + "lib.so\r\n"));
    EXPECT_EQ(wizard->state().nextCaption, "继续下载");
    // The bad download is deleted and its row fails; the caption offers to continue and the
    // installed copy stays.
    EXPECT_FALSE(fs::exists(home / "update" / "lib.so")) << "a bad copy is not kept for resuming";
    EXPECT_EQ(readFile(home / "lib.so"), "installed library");
}

TEST_F(UpdateSiteTest, StagingCopyChangedBeforeInstallIsRefused) {
    siteFile("lib.so", "genuine library");
    siteFile("other.so", "other library");
    publish();
    homeFile("lib.so", "installed library", 2 * 86400);
    auto wizard = makeWizard();
    wizard->next();
    ASSERT_EQ(wizard->state().nextCaption, "完成升级");
    // The staging copy is replaced after its download checked out, so installing must check the
    // digest again.
    writeFile(home / "update" / "lib.so", "swapped in meanwhile");
    wizard->next();
    EXPECT_FALSE(wizard->installedWithoutFailure());
    EXPECT_TRUE(contains(wizard->state().log, std::string(kLogDigestMismatch) + "lib.so\r\n"));
    EXPECT_EQ(readFile(home / "lib.so"), "installed library");
    EXPECT_FALSE(fs::exists(home / "update" / "lib.so"));
    // The refusal is per file: other.so is still installed.
    EXPECT_EQ(readFile(home / "other.so"), "other library");
}

TEST_F(UpdateSiteTest, ListThatDoesNotVerifyIsRefused) {
    // Each case spoils a freshly published list in one way; the loop re-publishes, rewrites
    // vedu.ini and clears the UI record first, so no case sees the previous one's changes.
    struct Case {
        const char* what;
        std::function<void(UpdateSiteTest&)> spoil;
        const char* logLine;
    } cases[] = {
        {"list changed after signing",
         [](UpdateSiteTest& t) {
             std::string text = readFile(t.site / "lumafon.htm");
             // Overwrites the four characters after the first datetime=, the year, with 2099.
             text.replace(text.find("datetime=") + 9, 4, "2099");
             writeFile(t.site / "lumafon.htm", text);
         },
         kLogBadSignature},
        {"signature missing", [](UpdateSiteTest& t) { fs::remove(t.site / "lumafon.htm.sig"); }, kLogBadSignature},
        {"signed with another key",
         [](UpdateSiteTest& t) {
             auto other = generatePrivateKey();
             auto sig = sign(*other, readFile(t.site / "lumafon.htm"));
             // A valid signature made with a key the program folder does not trust.
             writeFile(t.site / "lumafon.htm.sig", toHex(sig.data(), sig.size()));
         },
         kLogBadSignature},
        {"no public key configured", [](UpdateSiteTest& t) { t.writeConfig("", false); }, kLogNoPublicKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        siteFile("lib.so", "new library");
        publish();
        writeConfig();
        homeFile("lib.so", "installed library", 2 * 86400);
        c.spoil(*this);
        ui.clear();
        auto wizard = makeWizard();
        wizard->next();
        // Exactly one error box per case, the second page with no rows, and the case's log line.
        auto boxes = ui.callsOf("messageBox");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "错误提示");
        EXPECT_EQ(boxes[0].text, "取得升级信息出错！");
        EXPECT_EQ(wizard->state().page, 1);
        EXPECT_TRUE(wizard->state().rows.empty());
        EXPECT_TRUE(contains(wizard->state().log, c.logLine)) << wizard->state().log;
        // Counted over the whole log, so it stays zero only if no case fetched a file.
        EXPECT_EQ(requestsFor("HEAD").size(), 0u) << "no file of an unverified list is fetched";
        EXPECT_EQ(readFile(home / "lib.so"), "installed library");
    }
}

// A hand-signed list: a name climbing out with ..\, an absolute path, an unparsable date, a file
// absent from the site and one good file. Each bad entry fails its own row while good.txt still
// downloads.
TEST_F(UpdateSiteTest, UnsafeUndatedAndMissingEntriesFailAloneAndTheRestGoesOn) {
    siteFile("good.txt", "good");
    std::string text = "[..\\escape.txt]\r\ndatetime=2024-01-01 10:00:00\r\nsha256=" + sha256Hex("x") + "\r\n"
                       "[/etc/passwd]\r\ndatetime=2024-01-01 10:00:00\r\n"
                       "[undated.txt]\r\ndatetime=next tuesday\r\n"
                       "[missing.txt]\r\ndatetime=2024-01-01 10:00:00\r\nsha256=" + sha256Hex("x") + "\r\n"
                       "[good.txt]\r\ndatetime=2024-01-01 10:00:00\r\nsha256=" + sha256Hex("good") + "\r\n";
    writeFile(site / "lumafon.htm", text);
    auto sig = sign(key, text);
    writeFile(site / "lumafon.htm.sig", toHex(sig.data(), sig.size()));
    // escape.txt is placed where ..\escape.txt, resolved from the site's dir/ folder, would reach.
    writeFile(base.path() / "site" / "escape.txt", "outside");

    auto wizard = makeWizard();
    wizard->next();
    EXPECT_EQ(icons(*wizard), (std::vector<RowIcon>{RowIcon::Failed, RowIcon::Failed, RowIcon::Failed,
                                                    RowIcon::Failed, RowIcon::Done}));
    const auto& log = wizard->state().log;
    EXPECT_TRUE(contains(log, std::string(kLogUnsafeName) + "..\\escape.txt\r\n"));
    EXPECT_TRUE(contains(log, std::string(kLogUnsafeName) + "/etc/passwd\r\n"));
    EXPECT_TRUE(contains(log, std::string(kLogBadDateTime) + "undated.txt (next tuesday)\r\n"));
    EXPECT_EQ(wizard->state().nextCaption, "继续下载");
    EXPECT_TRUE(wizard->state().nextEnabled) << "a bad date does not leave the wizard stuck";
    EXPECT_FALSE(fs::exists(base.path() / "escape.txt"));
    // Where ..\escape.txt would land if resolved from the update folder.
    EXPECT_FALSE(fs::exists(home.parent_path() / "update" / "escape.txt"));
    EXPECT_TRUE(fs::exists(home / "update" / "good.txt"));
}

TEST_F(UpdateSiteTest, GoingBackEndsThePassAndClosingAsksFirst) {
    siteFile("big.bin", patternBytes(2 << 20, 4));
    siteFile("later.txt", "later");
    publish();
    auto wizard = makeWizard();
    ScriptedView view;
    // While the first file downloads, closing is asked about and refused, then previous ends the
    // pass, so later.txt is never requested.
    view.onProgress = [&] {
        if (wizard->state().page == 1 && wizard->state().progressPosition > 0) {
            ui.scriptAnswer(platform::Answer::No);
            EXPECT_FALSE(wizard->closeQuery());  // "no" keeps the window
            EXPECT_EQ(ui.callsOf("messageBox").back().text, "正在下载文件，要退出吗？");
            wizard->previous();
        }
    };
    wizard->setView(&view);
    wizard->next();
    const auto& s = wizard->state();
    EXPECT_EQ(s.page, 0);
    EXPECT_EQ(s.nextCaption, "下一步");
    EXPECT_TRUE(s.nextEnabled);
    EXPECT_FALSE(s.previousEnabled);
    EXPECT_EQ(requestsFor("GET /dir/later.txt").size(), 0u) << "the pass ends when the person goes back";

    // Without the callback the second pass runs through; closing then brings a different question,
    // answered No and then Yes.
    view.onProgress = nullptr;
    wizard->next();
    ASSERT_EQ(wizard->state().nextCaption, "完成升级");
    ui.scriptAnswer(platform::Answer::No);
    EXPECT_FALSE(wizard->closeQuery());
    EXPECT_EQ(ui.callsOf("messageBox").back().text, "文件下载已经完成，但并没有更新文件，要退出吗？");
    EXPECT_EQ(ui.callsOf("messageBox").back().caption, "信息提示");
    ui.scriptAnswer(platform::Answer::Yes);
    EXPECT_TRUE(wizard->closeQuery());
}

TEST_F(UpdateSiteTest, UnreachableServerShowsTheFetchError) {
    auto wizard = makeWizard();
    // The second server is loopback port 1, so fetching the list fails; one error box appears, and
    // next keeps its first-page caption and stays enabled so another try is possible.
    wizard->selectServer(1);
    wizard->next();
    auto boxes = ui.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "取得升级信息出错！");
    EXPECT_EQ(wizard->state().page, 1);
    EXPECT_EQ(wizard->state().nextCaption, "下一步");
    EXPECT_TRUE(wizard->state().nextEnabled);
}

TEST_F(UpdateSiteTest, StalledListServerTimesOutAndTheWindowStaysAlive) {
    // Promises 100 bytes of body, sends only a few, then keeps the connection open without sending
    // more.
    ScriptedServer stalled([](const std::string&, int fd, const std::atomic<bool>& stopping) {
        ScriptedServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[a.txt]\r\n");
        // Holds the connection until the client gives up or the server stops (which shuts it down).
        char buffer[256];
        // Ends when the client closes, which makes recv return 0, on a receive error, or when the
        // server is stopping.
        while (!stopping && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    });
    UpdateWizard::Options options;
    options.home = home;
    // A one-second read timeout for the list, so the stall ends quickly.
    options.listReadTimeoutMs = 1000;
    UpdateWizard wizard(options, ui, *loop);
    wizard.start();
    wizard.chooseServer(stalled.url("dir/"));
    int turns = 0;
    std::function<void()> count = [&] { ++turns; };
    // A 10 ms timer counts main-loop turns; more than zero turns shows the loop kept running while
    // next() waited on the list.
    loop->startTimer(10ms, true, count);
    auto started = std::chrono::steady_clock::now();
    wizard.next();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_GT(turns, 0) << "the main loop runs while the list is awaited";
    ASSERT_EQ(ui.callsOf("messageBox").size(), 1u);
    EXPECT_EQ(ui.callsOf("messageBox")[0].text, "取得升级信息出错！");
}

}  // namespace
}  // namespace updater_test
