/*
 * Fetches service pages on a worker thread and hands them back, with their pictures, on the main
 * loop. The worker converts the page to UTF-8, collects its <img> sources, resolves each against
 * the page's address and fetches the web ones. It then posts the result, and finished() joins the
 * worker and either starts the one pending request or calls the callback. A shared flag, cleared
 * by the destructor, lets posted results that arrive later be dropped. The parsers match on a
 * lower-cased copy and read values from the original at the same offsets.
 */
#include "client/pages/page_loader.h"

#include <algorithm>
#include <cctype>

#include "platform/gbk.h"

namespace orvane {
namespace {

// Lead bytes 0xC2–0xDF, 0xE0–0xEF and 0xF0–0xF4 take one, two and three continuation bytes, and
// any other byte from 0x80 up fails.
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
        // A lead byte without room for its continuations fails: "a" then 0xE4 0xB8 gives i=1 and
        // extra=2, and 3 is not below the size 3.
        if (i + extra >= text.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Only the first 4096 bytes are searched, ignoring case, and blanks, "=" and quotes after each
// "charset" are skipped, so charset="GB2312" matches.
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

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string decodeAmpersands(std::string text) {
    // The search resumes one past the kept "&", so each entity is decoded once: "&amp;amp;"
    // becomes "&amp;".
    for (std::size_t at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at + 1))
        text.erase(at + 1, 4);
    return text;
}

// The value of attribute `name` inside one tag's text (after the tag name), or nothing.
std::optional<std::string> attribute(std::string_view tag, std::string_view lowerTag, std::string_view name) {
    // Lower-casing keeps every byte in place, so an offset found in lowerTag reads the value with
    // its case intact from tag.
    std::size_t at = 0;
    while ((at = lowerTag.find(name, at)) != std::string_view::npos) {
        // The name must follow whitespace, so "data-src" does not count.
        const bool startsName = at > 0 && isSpace(lowerTag[at - 1]);
        std::size_t v = at + name.size();
        at = v;
        if (!startsName) continue;
        while (v < tag.size() && isSpace(tag[v])) ++v;
        if (v >= tag.size() || tag[v] != '=') continue;
        ++v;
        while (v < tag.size() && isSpace(tag[v])) ++v;
        if (v >= tag.size()) return std::nullopt;
        if (tag[v] == '"' || tag[v] == '\'') {
            const std::size_t end = tag.find(tag[v], v + 1);
            // The tag text ends at the first ">", so a quote that is not closed before it yields
            // nothing.
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(tag.substr(v + 1, end - v - 1));
        }
        std::size_t end = v;
        while (end < tag.size() && !isSpace(tag[end]) && tag[end] != '>') ++end;
        return std::string(tag.substr(v, end - v));
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> PagePictureSources(std::string_view html) {
    const std::string lower = lowerCase(html);
    std::vector<std::string> sources;
    for (std::size_t at = lower.find("<img"); at != std::string::npos && sources.size() < kMaxPagePictures;
         at = lower.find("<img", at + 4)) {
        const std::size_t end = lower.find('>', at);
        const std::size_t stop = end == std::string::npos ? lower.size() : end;
        // Whitespace is required right after "<img", which rules out "<img>" and "<imgx".
        if (at + 4 >= stop || !isSpace(lower[at + 4])) continue;
        const std::string_view tag = html.substr(at + 4, stop - at - 4);
        const std::string_view lowerTag = std::string_view(lower).substr(at + 4, stop - at - 4);
        auto src = attribute(tag, lowerTag, "src");
        if (!src || src->empty()) continue;
        std::string value = decodeAmpersands(std::move(*src));
        // Repeats are dropped, keeping the first position.
        if (std::find(sources.begin(), sources.end(), value) == sources.end()) sources.push_back(std::move(value));
    }
    return sources;
}

std::string ResolveAddress(std::string_view base, std::string_view reference) {
    const std::size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string_view::npos) return std::string(reference);
    // A reference with a scheme of its own stands alone.
    const std::size_t colon = reference.find(':');
    // A colon before any "/", "?" or "#" marks a scheme, as in "mailto:x"; in "a/b:c" the slash
    // comes first, so it is relative.
    if (colon != std::string_view::npos && reference.find_first_of("/?#") > colon) return std::string(reference);
    if (reference.starts_with("//")) return std::string(base.substr(0, schemeEnd + 1)) + std::string(reference);
    const std::size_t pathStart = base.find('/', schemeEnd + 3);
    const std::string_view origin = base.substr(0, pathStart);
    if (reference.starts_with("/")) return std::string(origin) + std::string(reference);
    std::string_view path = pathStart == std::string_view::npos ? std::string_view("/") : base.substr(pathStart);
    // The base's query and fragment never carry into the result.
    path = path.substr(0, path.find_first_of("?#"));
    if (reference.empty()) return std::string(origin) + std::string(path);
    if (reference.starts_with("?") || reference.starts_with("#"))
        return std::string(origin) + std::string(path) + std::string(reference);
    const std::string_view folder = path.substr(0, path.rfind('/') + 1);
    return std::string(origin) + std::string(folder) + std::string(reference);
}

std::string PageTextToUtf8(std::string_view body) {
    // A GBK declaration wins even over text that is valid UTF-8.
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
    // Clearing the flag first makes any result the worker has posted, or will post, return without
    // touching this object.
    alive_.reset();
    if (worker_.joinable()) worker_.join();
}

void PageLoader::load(std::string address, std::function<void(const LoadedPage&)> done) {
    Request request{std::move(address), std::move(done)};
    // The worker stays joinable until finished() runs, so a fetch that is done but not yet handed
    // back also counts; a newer request overwrites the pending one, whose callback is never
    // called.
    if (worker_.joinable()) {
        pending_ = std::move(request);
        return;
    }
    start(std::move(request));
}

void PageLoader::start(Request request) {
    std::weak_ptr<bool> alive = alive_;
    worker_ = std::thread([this, alive, http = http_, request = std::move(request)]() mutable {
        LoadedPage page{request.address, std::nullopt, {}};
        if (auto body = http->get(request.address)) {
            // The text is converted before the scan, so the picture keys match the text the caller
            // gets.
            page.html = PageTextToUtf8(*body);
            for (const std::string& source : PagePictureSources(*page.html)) {
                const std::string address = ResolveAddress(request.address, source);
                const std::string scheme = lowerCase(std::string_view(address).substr(0, 8));
                // Only web addresses are fetched, so a source such as "data:" is skipped.
                if (!scheme.starts_with("http://") && !scheme.starts_with("https://")) continue;
                if (auto picture = http->get(address)) page.pictures.emplace(source, std::move(*picture));
            }
        }
        // The loader is reached only on the main thread, and only while it lives.
        loop_.post([this, alive, page = std::move(page), done = std::move(request.done)]() mutable {
            if (alive.expired()) return;
            finished(page, done);
        });
    });
}

void PageLoader::finished(const LoadedPage& page, const std::function<void(const LoadedPage&)>& done) {
    // Assigning a new thread over a joinable one would end the program, so the worker is joined
    // before start() can run.
    if (worker_.joinable()) worker_.join();
    // The pending request takes over and this page's callback is dropped uncalled.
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
