#include "client/pages/page_loader.h"

#include <algorithm>
#include <cctype>

#include "platform/gbk.h"

namespace orvane {
namespace {

bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else if (c >= 0x80)
            return false;
        if (i + extra >= text.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

bool declaresGbk(std::string_view body) {
    std::string head(body.substr(0, 4096));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::size_t at = head.find("charset"); at != std::string::npos; at = head.find("charset", at + 7)) {
        std::size_t v = at + 7;
        while (v < head.size() && (head[v] == ' ' || head[v] == '=' || head[v] == '"' || head[v] == '\'')) ++v;
        const std::string_view name = std::string_view(head).substr(v);
        if (name.starts_with("gb2312") || name.starts_with("gbk") || name.starts_with("gb18030")) return true;
    }
    return false;
}

}  // namespace

std::string PageTextToUtf8(std::string_view body) {
    if (declaresGbk(body) || !validUtf8(body)) return platform::gbk::toUtf8(body);
    return std::string(body);
}

bool PageLinkAllowed(std::string_view address) {
    std::string lower(address.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
}

PageLoader::PageLoader(platform::MainLoop& loop, std::shared_ptr<HttpFetcher> http)
    : loop_(loop), http_(std::move(http)) {}

PageLoader::~PageLoader() {
    alive_.reset();
    if (worker_.joinable()) worker_.join();
}

void PageLoader::load(std::string address, std::function<void(const LoadedPage&)> done) {
    Request request{std::move(address), std::move(done)};
    if (worker_.joinable()) {
        pending_ = std::move(request);
        return;
    }
    start(std::move(request));
}

void PageLoader::start(Request request) {
    std::weak_ptr<bool> alive = alive_;
    worker_ = std::thread([this, alive, http = http_, request = std::move(request)]() mutable {
        LoadedPage page{request.address, std::nullopt};
        if (auto body = http->get(request.address)) page.html = PageTextToUtf8(*body);
        // The loader is reached only on the main thread, and only while it lives.
        loop_.post([this, alive, page = std::move(page), done = std::move(request.done)]() mutable {
            if (alive.expired()) return;
            finished(std::move(page), std::move(done));
        });
    });
}

void PageLoader::finished(LoadedPage page, std::function<void(const LoadedPage&)> done) {
    if (worker_.joinable()) worker_.join();
    if (pending_) {
        // A newer request replaces this answer.
        Request next = std::move(*pending_);
        pending_.reset();
        start(std::move(next));
        return;
    }
    if (done) done(page);
}

}  // namespace orvane
