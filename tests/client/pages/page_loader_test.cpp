// Loading the service pages off the main thread: text decoding, the answer on the main thread,
// the latest request winning, and no answer after the loader is gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "client/pages/page_loader.h"
#include "platform/gbk.h"
#include "tests/support/wait.h"

namespace orvane {
namespace {

// Answers from a table; a request for "slow" waits until released.
class GatedHttp : public HttpFetcher {
public:
    std::map<std::string, std::string> pages;
    // Records every address before any wait, so asked keeps the order in which requests reached
    // the fetcher. A slow address blocks under the lock until release. An address missing from
    // pages gives nullopt, which counts as a failed fetch.
    std::optional<std::string> get(const std::string& url) override {
        std::unique_lock lock(mutex_);
        asked.push_back(url);
        if (url.find("slow") != std::string::npos) released_.wait(lock, [this] { return open_; });
        auto it = pages.find(url);
        if (it == pages.end()) return std::nullopt;
        return it->second;
    }
    // Sets open_ under the same mutex that get waits on and wakes every waiter; once released,
    // later slow requests pass straight through.
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
    std::vector<std::string> asked;

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};

// Runs the main loop's queued work between checks until the condition holds, returning false after
// 30 seconds. Answers posted to the loop arrive only while it is pumped.
template <typename Condition>
bool pumpUntil(platform::MainLoop& loop, Condition condition) {
    return testsupport::waitUntil(
        [&] {
            if (condition()) return true;
            loop.pump();
            return false;
        },
        std::chrono::seconds(30));
}

TEST(PageText, GbkPagesBecomeUtf8) {
    const std::string utf8 = "<html><body>增值服务</body></html>";
    EXPECT_EQ(PageTextToUtf8(utf8), utf8);
    // Declared, or recognisable by not being UTF-8.
    const std::string declared = "<meta http-equiv='Content-Type' content='text/html; charset=GB2312'>增值服务";
    // Text converted to GBK comes back as the same UTF-8, whether the page declares GB2312 or only
    // fails to be valid UTF-8.
    EXPECT_EQ(PageTextToUtf8(platform::gbk::fromUtf8(declared)), declared);
    EXPECT_EQ(PageTextToUtf8(platform::gbk::fromUtf8("<p>机票订购</p>")), "<p>机票订购</p>");
}

TEST(PageText, OnlyWebAndMailLinksLeaveThePage) {
    for (const char* allowed : {"http://a.example/", "https://a.example/x", "mailto:x@a.example", "HTTP://A.EXAMPLE"})
        EXPECT_TRUE(PageLinkAllowed(allowed)) << allowed;
    // The scheme check ignores case, and it refuses a bare path, an empty string, or a scheme
    // without its double slash.
    for (const char* refused : {"file:///etc/passwd", "ftp://a.example", "javascript:x", "/bin/sh", "", "http:/"})
        EXPECT_FALSE(PageLinkAllowed(refused)) << refused;
}

TEST(PageText, PicturesAreFoundInTheirTags) {
    struct Case {
        const char* html;
        std::vector<std::string> sources;
    } cases[] = {
        {"<p><IMG SRC=\"a.gif\"><img alt='x' src='/b.png' ><img src=c.jpg></p>", {"a.gif", "/b.png", "c.jpg"}},
        {"<img src=\"ad.png?w=1&amp;h=2\">", {"ad.png?w=1&h=2"}},
        {"<img src='a.gif'><img src='a.gif'>", {"a.gif"}},         // each once
        {"<img data-src='x.gif'><imgsrc='y.gif'><img>", {}},       // not an src attribute, not an img tag
        {"<img src=\"never-closed", {}},
        {"<img src=", {}},
        {"", {}},
    };
    // Sources keep their order, have &amp; unescaped, and appear once each; a tag cut off before
    // its value ends yields nothing.
    for (const auto& c : cases) EXPECT_EQ(PagePictureSources(c.html), c.sources) << c.html;
    std::string many;
    for (int i = 0; i < 40; ++i) many += "<img src='" + std::to_string(i) + ".gif'>";
    // Forty different pictures are capped at kMaxPagePictures.
    EXPECT_EQ(PagePictureSources(many).size(), kMaxPagePictures);
}

TEST(PageText, ReferencesResolveAgainstThePage) {
    const char* base = "http://w.example/site/chat/right.html?x=1";
    struct Case {
        const char* reference;
        const char* address;
    } cases[] = {
        {"ad.png", "http://w.example/site/chat/ad.png"},
        {"../tm.aspx", "http://w.example/site/chat/../tm.aspx"},
        {"/pic/a.gif", "http://w.example/pic/a.gif"},
        {"//cdn.example/a.gif", "http://cdn.example/a.gif"},
        {"https://other.example/b", "https://other.example/b"},
        {"mailto:sales@w.example", "mailto:sales@w.example"},
        {"?page=2", "http://w.example/site/chat/right.html?page=2"},
        {"file:///etc/passwd", "file:///etc/passwd"},  // kept: the callers refuse it
    };
    // Relative references drop the page's file name and query, and ".." is kept as written rather
    // than collapsed. A scheme-relative reference takes the page's scheme.
    for (const auto& c : cases) EXPECT_EQ(ResolveAddress(base, c.reference), c.address) << c.reference;
    EXPECT_EQ(ResolveAddress("http://w.example", "a.gif"), "http://w.example/a.gif");
}

TEST(PageLoader, AnswersOnTheMainThreadAndTheLatestRequestWins) {
    auto loop = platform::makeThreadMainLoop();
    auto http = std::make_shared<GatedHttp>();
    http->pages["http://w/slow"] = "old";
    http->pages["http://w/b"] = "second";
    http->pages["http://w/c"] = "third";
    PageLoader loader(*loop, http);
    std::vector<std::string> shown;
    std::thread::id answeredOn;
    auto show = [&](const LoadedPage& page) {
        answeredOn = std::this_thread::get_id();
        shown.push_back(page.address + "=" + page.html.value_or("(failed)"));
    };
    loader.load("http://w/slow", show);
    // While the slow fetch blocks the worker, b is queued and then replaced by c before it runs,
    // so b is never fetched and only c's answer is shown.
    loader.load("http://w/b", show);  // waits for the first, then is replaced
    loader.load("http://w/c", show);
    http->release();
    // Waiting until busy() is also false makes sure no further answer, such as the slow page's, is
    // still on its way.
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !shown.empty() && !loader.busy(); }));
    EXPECT_EQ(shown, std::vector<std::string>{"http://w/c=third"});
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    // The slow page was fetched, but its answer was dropped because a newer load followed it.
    EXPECT_EQ(http->asked, (std::vector<std::string>{"http://w/slow", "http://w/c"}));

    loader.load("http://w/missing", show);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return shown.size() == 2; }));
    // A fetch that fails still answers, just with no html.
    EXPECT_EQ(shown[1], "http://w/missing=(failed)");
}

TEST(PageLoader, PicturesComeWithThePageFromTheWebOnly) {
    auto loop = platform::makeThreadMainLoop();
    auto http = std::make_shared<GatedHttp>();
    http->pages["http://w/chat/right.html"] =
        "<img src='ad.png'><img src='/missing.gif'><img src='file:///etc/passwd'><img src='ftp://w/x.gif'>";
    http->pages["http://w/chat/ad.png"] = "PNGBYTES";
    PageLoader loader(*loop, http);
    std::optional<LoadedPage> shown;
    loader.load("http://w/chat/right.html", [&](const LoadedPage& page) { shown = page; });
    ASSERT_TRUE(pumpUntil(*loop, [&] { return shown.has_value(); }));
    // Only ad.png is both fetched and kept. /missing.gif is asked for but fails, and the file and
    // ftp sources are never requested.
    EXPECT_EQ(shown->pictures, (std::map<std::string, std::string>{{"ad.png", "PNGBYTES"}}));
    EXPECT_EQ(http->asked, (std::vector<std::string>{"http://w/chat/right.html", "http://w/chat/ad.png",
                                                     "http://w/missing.gif"}));
}

// Destroying the loader waits for the fetch in flight, which another thread releases after 50 ms;
// the answer it posted must not run when the loop is pumped afterwards.
TEST(PageLoader, AnAnswerAfterTheLoaderWentIsDropped) {
    auto loop = platform::makeThreadMainLoop();
    auto http = std::make_shared<GatedHttp>();
    http->pages["http://w/slow"] = "late";
    bool answered = false;
    {
        PageLoader loader(*loop, http);
        loader.load("http://w/slow", [&](const LoadedPage&) { answered = true; });
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            http->release();
        });
        release.join();
    }  // waits for the fetch; its posted answer stays queued
    // Twenty pumps give any queued answer every chance to run.
    for (int i = 0; i < 20; ++i) loop->pump();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace orvane
