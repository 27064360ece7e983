/*
 * Turns a history file back into entries and a page. The raw bytes are read whole and converted
 * from GBK to UTF-8, then scanned as plain text for message elements rather than parsed as general
 * XML. Each element gives its date, time, sender and receiver names, style and text, with entities
 * resolved in a single pass. The page builder escapes every value again and puts a day heading
 * before each entry whose date differs from the one before it.
 */
#include "client/conversations/history_page.h"

#include <fstream>
#include <iterator>

#include "client/conversations/history_store.h"
#include "platform/gbk.h"

namespace orvane {
namespace {

// Undoes one level of escaping in a single left-to-right pass, so "&amp;lt;" becomes "&lt;" and
// not "<"; an ampersand that starts no known entity is copied as it is.
std::string unescapeXml(std::string_view s) {
    static constexpr struct {
        std::string_view entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        if (s[i] == '&') {
            for (const auto& e : kEntities)
                if (s.substr(i, e.entity.size()) == e.entity) {
                    out += e.c;
                    i += e.entity.size();
                    done = true;
                    break;
                }
        }
        if (!done) out += s[i++];
    }
    return out;
}

// The value of attribute `name` in a start tag's text.
std::string attribute(std::string_view tag, std::string_view name) {
    // The leading space keeps "Time" from matching inside "DateTime"; an absent attribute or a
    // missing closing quote gives an empty string.
    std::string key = " " + std::string(name) + "=\"";
    std::size_t at = tag.find(key);
    if (at == std::string_view::npos) return {};
    at += key.size();
    std::size_t end = tag.find('"', at);
    if (end == std::string_view::npos) return {};
    return unescapeXml(tag.substr(at, end - at));
}

// The start tag of the first `<name` element inside `element`.
std::string_view startTag(std::string_view element, std::string_view name) {
    // An absent name or closing bracket gives an empty view, so any attribute read from it comes
    // back empty.
    std::size_t at = element.find("<" + std::string(name));
    if (at == std::string_view::npos) return {};
    std::size_t end = element.find('>', at);
    if (end == std::string_view::npos) return {};
    return element.substr(at, end - at + 1);
}

}  // namespace

std::vector<HistoryEntry> ParseHistory(std::string_view xml) {
    std::vector<HistoryEntry> out;
    constexpr std::string_view kOpen = "<Message ", kClose = "</Message>";
    std::size_t pos = 0;
    while (true) {
        std::size_t start = xml.find(kOpen, pos);
        if (start == std::string_view::npos) break;
        // An element runs from its opening tag up to, but not including, the next closing tag; a
        // missing closing tag ends the scan, so a torn tail is dropped.
        std::size_t end = xml.find(kClose, start);
        if (end == std::string_view::npos) break;
        std::string_view element = xml.substr(start, end - start);
        pos = end + kClose.size();

        HistoryEntry e;
        std::string_view head = startTag(element, "Message");
        e.date = attribute(head, "Date");
        e.time = attribute(head, "Time");
        std::size_t from = element.find("<From>"), to = element.find("<To>");
        // Each name comes from the first User tag after From or To; a missing From or To leaves
        // that name empty.
        if (from != std::string_view::npos) e.from = attribute(startTag(element.substr(from), "User"), "FriendlyName");
        if (to != std::string_view::npos) e.to = attribute(startTag(element.substr(to), "User"), "FriendlyName");
        std::size_t text = element.find("<Text");
        if (text != std::string_view::npos) {
            std::string_view tag = startTag(element.substr(text), "Text");
            e.style = attribute(tag, "Style");
            // The body starts right after the Text start tag, because that tag was found at offset
            // zero of the substring that begins at text.
            std::size_t body = text + tag.size();
            std::size_t bodyEnd = element.find("</Text>", body);
            if (bodyEnd != std::string_view::npos) e.text = unescapeXml(element.substr(body, bodyEnd - body));
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<std::vector<HistoryEntry>> ReadHistoryFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a hard read error fails here; the end-of-file state left by reading to the end is
    // expected.
    if (in.bad()) return std::nullopt;
    return ParseHistory(platform::gbk::toUtf8(bytes));
}

std::string HistoryPageHtml(const std::vector<HistoryEntry>& entries) {
    std::string html =
        "<html><head><style>"
        "body { font-family: \"宋体\", sans-serif; font-size: 9pt; background: #ffffff; }"
        ".day { margin-top: 10px; margin-bottom: 4px; background-color: #e8e8e8; color: #333333; font-weight: bold; }"
        ".head { color: #545454; }"
        ".from { color: #0a5a9c; }"
        ".to { color: #7a7a7a; }"
        ".text { margin-left: 9px; margin-bottom: 4px; white-space: pre-wrap; }"
        "</style></head><body>";
    // Points into entries, which the loop never changes; with dates A, A, B, a heading goes before
    // the first and third entries only.
    const std::string* lastDate = nullptr;
    for (const auto& e : entries) {
        if (!lastDate || *lastDate != e.date) html += "<div class=\"day\">" + EscapeXml(e.date) + "</div>";
        lastDate = &e.date;
        html += "<div class=\"head\"><span class=\"from\">" + EscapeXml(e.from) + "</span> → <span class=\"to\">" +
                EscapeXml(e.to) + "</span>  " + EscapeXml(e.time) + "</div>";
        html += "<div class=\"text\" style=\"" + EscapeXml(e.style) + "\">" + EscapeXml(e.text) + "</div>";
    }
    html += "</body></html>";
    return html;
}

}  // namespace orvane
