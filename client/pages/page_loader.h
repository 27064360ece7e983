#pragma once
// Loading the service's pages for the value-added window and the advertisement panel: the page is
// fetched over HTTP off the main thread and handed back on the main thread, as UTF-8 text.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/core/release_check.h"
#include "platform/main_loop.h"

namespace orvane {

// Shown in place of a page that could not be loaded.
inline constexpr std::string_view kPageErrorText = "无法显示该网页：服务器没有响应或网页不存在，请检查网络连接后再试。";

// A page's pictures are fetched with it, up to this many, from web addresses only.
inline constexpr std::size_t kMaxPagePictures = 24;

struct LoadedPage {
    std::string address;
    std::optional<std::string> html;  // nothing when the page could not be loaded
    // The bytes of the pictures that could be fetched, by their "src" as the page writes it.
    std::map<std::string, std::string> pictures;
};

// The "src" values of a page's <img> tags, as written (entities "&amp;" decoded), each once, in
// page order, at most kMaxPagePictures.
std::vector<std::string> PagePictureSources(std::string_view html);

// A reference of a page made absolute against the page's address: scheme, "//host", "/path" and
// relative forms. Dot segments are left for the server.
std::string ResolveAddress(std::string_view base, std::string_view reference);

// Page bytes as UTF-8: GBK when the page says it is GB2312, GBK or GB18030, or when it is not
// valid UTF-8.
std::string PageTextToUtf8(std::string_view body);

// Whether a link of a page may be handed to the desktop: web and mail addresses only, so a page
// can never make the desktop open a local file or program.
bool PageLinkAllowed(std::string_view address);

class PageLoader {
public:
    PageLoader(platform::MainLoop& loop, std::shared_ptr<HttpFetcher> http);
    // Waits for a fetch in flight (bounded by the fetcher's time-outs).
    ~PageLoader();
    PageLoader(const PageLoader&) = delete;
    PageLoader& operator=(const PageLoader&) = delete;

    // Fetches `address` and its pictures; `done` runs on the main thread. A load asked while one runs starts when
    // that one ends; of several asked meanwhile only the last runs.
    void load(std::string address, std::function<void(const LoadedPage&)> done);
    bool busy() const { return worker_.joinable(); }

private:
    struct Request {
        std::string address;
        std::function<void(const LoadedPage&)> done;
    };
    void start(Request request);
    void finished(const LoadedPage& page, const std::function<void(const LoadedPage&)>& done);

    platform::MainLoop& loop_;
    std::shared_ptr<HttpFetcher> http_;
    std::thread worker_;
    std::optional<Request> pending_;
    // Cleared by the destructor: a result posted after it is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvane
