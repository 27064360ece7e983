/*
 * Keeps one conversation's body as an HTML string and edits its elements by id with a small
 * scanner instead of a DOM. findById walks start tags from left to right, and parseStartTag
 * records the byte offsets of every attribute and of the tag's end. setAttribute and setInnerHtml
 * then splice body_ at those offsets. Every change calls notify with its kind and the fragment or
 * id, so subscribed views can follow. html wraps the body in a page whose body tag carries style_,
 * but only after setUp; before that the page has an empty body.
 */
#include "client/conversations/chat_document.h"

#include <cctype>

#include "client/conversations/message_html.h"

namespace orvane {
namespace {

// ASCII case folding byte by byte; strings of different byte length never match.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// ':' counts as a name character, so a prefixed name such as "xml:lang" reads as one name.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
}

struct Attribute {
    std::string name;
    std::string value;
    std::size_t begin = 0;  // offset of the name in the document
    std::size_t end = 0;    // one past the value (closing quote included)
};

// One start tag of the body: where it is, its name and its attributes.
struct Tag {
    std::size_t begin = 0;  // '<'
    std::size_t end = 0;    // one past '>'
    std::string name;
    std::vector<Attribute> attributes;

    // Names match without case, and when an attribute appears twice the first one wins.
    const Attribute* find(std::string_view attr) const {
        for (const auto& a : attributes)
            if (equalsIgnoreCase(a.name, attr)) return &a;
        return nullptr;
    }
};

// Parses the start tag at `at` (which holds '<'); nullopt for end tags, comments and junk.
std::optional<Tag> parseStartTag(const std::string& html, std::size_t at) {
    Tag tag;
    tag.begin = at;
    std::size_t i = at + 1;
    while (i < html.size() && isNameChar(html[i])) tag.name += html[i++];
    // "</x", "<!--" and "< x" give an empty name, so end tags, comments and stray '<' are not
    // start tags.
    if (tag.name.empty()) return std::nullopt;
    while (i < html.size()) {
        while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
        // Reaching the end of the text without '>' rejects the whole tag.
        if (i >= html.size()) return std::nullopt;
        if (html[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        // '/' is skipped so that "<br/>" and "<img ... />" parse like their plain forms.
        if (html[i] == '/') {
            ++i;
            continue;
        }
        Attribute attr;
        attr.begin = i;
        while (i < html.size() && html[i] != '=' && html[i] != '>' && !std::isspace(static_cast<unsigned char>(html[i])) &&
               html[i] != '/')
            attr.name += html[i++];
        // A character that cannot begin a name, such as a lone '=', is stepped over.
        if (attr.name.empty()) {  // stray character
            ++i;
            continue;
        }
        // j looks past spaces for '='. If none follows, i stays at the name's end, so a bare
        // attribute like "checked" keeps an empty value and ends right after its name.
        std::size_t j = i;
        while (j < html.size() && std::isspace(static_cast<unsigned char>(html[j]))) ++j;
        if (j < html.size() && html[j] == '=') {
            i = j + 1;
            while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                char quote = html[i++];
                std::size_t close = html.find(quote, i);
                // An unclosed quote rejects the whole tag rather than taking the rest of the body
                // as its value.
                if (close == std::string::npos) return std::nullopt;
                attr.value = html.substr(i, close - i);
                i = close + 1;
            } else {
                // An unquoted value runs to a space or '>', so it may hold '/', as in src=a/b.
                while (i < html.size() && html[i] != '>' && !std::isspace(static_cast<unsigned char>(html[i])))
                    attr.value += html[i++];
            }
        }
        // setAttribute replaces exactly [begin, end): the name, the '=' and the value with its
        // quotes.
        attr.end = i;
        tag.attributes.push_back(std::move(attr));
    }
    return std::nullopt;
}

std::optional<Tag> findById(const std::string& html, std::string_view id) {
    // Only the first element with the id is found, and ids are compared with case.
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        auto tag = parseStartTag(html, at);
        if (!tag) continue;
        if (const Attribute* a = tag->find("id"); a && a->value == id) return tag;
        // Jumping to the tag's end keeps a '<' inside a quoted attribute value from being read as
        // a new tag.
        at = tag->end - 1;
    }
    return std::nullopt;
}

bool isVoidElement(std::string_view name) {
    for (std::string_view v : {"img", "br", "hr", "input", "meta", "link", "area", "base", "col", "embed", "param",
                               "source", "wbr"})
        if (equalsIgnoreCase(name, v)) return true;
    return false;
}

// The range of the inner HTML of an element: from the end of its start tag to its matching end
// tag, counting nested elements of the same name. Without an end tag it runs to the end.
std::pair<std::size_t, std::size_t> innerRange(const std::string& html, const Tag& tag) {
    // A void element has no content; its range is empty and sits at the end of its tag.
    if (isVoidElement(tag.name)) return {tag.end, tag.end};
    int depth = 1;
    std::size_t i = tag.end;
    // Only elements with the same name change the depth. For <div id=a><div>x</div></div>, the
    // inner <div> raises depth to 2, the first </div> lowers it to 1, and the second ends the
    // range.
    while ((i = html.find('<', i)) != std::string::npos) {
        if (i + 1 < html.size() && html[i + 1] == '/') {
            std::size_t j = i + 2, nameEnd = j;
            while (nameEnd < html.size() && isNameChar(html[nameEnd])) ++nameEnd;
            if (equalsIgnoreCase(std::string_view(html).substr(j, nameEnd - j), tag.name) && --depth == 0)
                return {tag.end, i};
            // An end tag of another name, or a matching one that leaves depth above 0, is passed
            // over.
            ++i;
            continue;
        }
        if (auto inner = parseStartTag(html, i)) {
            if (equalsIgnoreCase(inner->name, tag.name) && !isVoidElement(inner->name)) ++depth;
            i = inner->end;
        } else {
            // A '<' that does not begin a start tag, such as a comment, moves the scan on by one
            // character.
            ++i;
        }
    }
    return {tag.end, html.size()};
}

// Sets one property of an inline style text, keeping the others in place.
std::string withStyleProperty(std::string_view style, std::string_view property, std::string_view value) {
    // Replaces every declaration with the property's name, dropping its old spacing, and copies
    // the other parts as they were. "color:red; WIDTH: 10px" with width 50% gives
    // "color:red;width:50%". "" gives "width:50%", and "a:b;" gives "a:b;width:50%".
    std::string out;
    bool replaced = false;
    std::size_t from = 0;
    // The '<=' visits the empty part after a trailing ';' so that the ';' is kept.
    while (from <= style.size()) {
        std::size_t semi = style.find(';', from);
        std::string_view part = style.substr(from, semi == std::string_view::npos ? std::string_view::npos : semi - from);
        std::size_t colon = part.find(':');
        std::string_view key = part.substr(0, colon);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
        if (colon != std::string_view::npos && equalsIgnoreCase(key, property)) {
            out += std::string(property) + ":" + std::string(value);
            replaced = true;
        } else {
            out += part;
        }
        if (semi == std::string_view::npos) break;
        out += ';';
        from = semi + 1;
    }
    if (!replaced) {
        if (!out.empty() && out.back() != ';') out += ';';
        out += std::string(property) + ":" + std::string(value);
    }
    return out;
}

// Percent-encodes '"', '<' and '>' in the background path so that these characters never appear
// inside url(...).
std::string styleSafe(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '<') out += "%3C";
        else if (c == '>') out += "%3E";
        else out += c;
    }
    return out;
}

}  // namespace

// Only '"' is escaped: a"b becomes "a&quot;b", while '&', '<' and '>' stay as they are.
std::string QuotedAttribute(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += "&quot;";
        else out += c;
    }
    return out + "\"";
}

std::string ChatBodyStyle(std::uint32_t interfaceColour, std::string_view backgroundImage) {
    std::string c = "#" + ColourToRgbHex(interfaceColour);
    // The interface colour fills the scrollbar's face, 3D light, track and dark shadow; its
    // highlight and shadow use the system button colours.
    std::string style = "SCROLLBAR-FACE-COLOR:" + c + ";" + "SCROLLBAR-HIGHLIGHT-COLOR: ButtonHighLight;" +
                        "SCROLLBAR-SHADOW-COLOR:ButtonShadow;" + "SCROLLBAR-ARROW-COLOR: #333333;" +
                        "SCROLLBAR-3DLIGHT-COLOR:" + c + ";" + "SCROLLBAR-TRACK-COLOR:" + c + ";" +
                        "SCROLLBAR-DARKSHADOW-COLOR:" + c + ";" + "word-break:break-all;" +
                        "background-attachment: fixed;" + "background-repeat: no-repeat;" +
                        "background-position: left top;";
    style += "overflow:auto;border:0px solid;margin:2px;font-family:";
    style += kChatFontFamily;
    style += ";font-size:9pt;background-image:url(" + styleSafe(backgroundImage) + ")";
    return style;
}

void ChatDocument::setUp(std::uint32_t interfaceColour, std::string_view backgroundImage) {
    // Later calls are ignored even when given other colours; restyle is the way to change the
    // style afterwards.
    if (setUp_) return;  // the blank page completes once
    setUp_ = true;
    style_ = ChatBodyStyle(interfaceColour, backgroundImage);
    notify(ChangeKind::Restyled, {});
}

void ChatDocument::restyle(std::uint32_t interfaceColour, std::string_view backgroundImage) {
    // The style is stored even before setUp, but html shows it only once the document is set up.
    style_ = ChatBodyStyle(interfaceColour, backgroundImage);
    notify(ChangeKind::Restyled, {});
}

void ChatDocument::append(std::string_view fragment) {
    body_ += fragment;
    notify(ChangeKind::Appended, std::string(fragment));
}

bool ChatDocument::setAttribute(std::string_view id, std::string_view name, std::string_view value) {
    auto tag = findById(body_, id);
    if (!tag) return false;
    if (const Attribute* a = tag->find(name)) {
        // The attribute keeps the case of its name as written in the body; only the value is
        // rewritten.
        body_.replace(a->begin, a->end - a->begin, a->name + "=" + QuotedAttribute(value));
    } else {
        std::size_t close = tag->end - 1;
        // For "<img id=\"x\"/>", close moves back onto the '/', so the new attribute goes before
        // "/>" and the tag stays self-closing.
        if (close > tag->begin && body_[close - 1] == '/') --close;
        body_.insert(close, " " + std::string(name) + "=" + QuotedAttribute(value));
    }
    notify(ChangeKind::ElementChanged, std::string(id));
    return true;
}

bool ChatDocument::setInnerHtml(std::string_view id, std::string_view html) {
    auto tag = findById(body_, id);
    // Void elements are refused here because they have no inner HTML to replace.
    if (!tag || isVoidElement(tag->name)) return false;
    auto [begin, end] = innerRange(body_, *tag);
    // With no matching end tag, the replacement runs to the end of the body.
    body_.replace(begin, end - begin, html);
    notify(ChangeKind::ElementChanged, std::string(id));
    return true;
}

bool ChatDocument::setStyleWidth(std::string_view id, std::string_view width) {
    auto tag = findById(body_, id);
    if (!tag) return false;
    const Attribute* style = tag->find("style");
    // A missing style attribute starts from empty, which produces just "width:<value>".
    return setAttribute(id, "style", withStyleProperty(style ? style->value : std::string(), "width", width));
}

std::optional<std::string> ChatDocument::attribute(std::string_view id, std::string_view name) const {
    auto tag = findById(body_, id);
    if (!tag) return std::nullopt;
    const Attribute* a = tag->find(name);
    if (!a) return std::nullopt;
    // The value is returned as it stands in the body, so a quote that was set comes back as
    // "&quot;".
    return a->value;
}

std::optional<std::string> ChatDocument::innerHtml(std::string_view id) const {
    auto tag = findById(body_, id);
    if (!tag) return std::nullopt;
    // A void element gives an empty string here, not nullopt.
    auto [begin, end] = innerRange(body_, *tag);
    return body_.substr(begin, end - begin);
}

std::string ChatDocument::html() const {
    std::string page = "<html><head><meta charset=\"utf-8\"></head>";
    if (!setUp_) return page + "<body></body></html>";
    std::string open(kChatBodyOpenTag);
    // The style is inserted just before the final '>' of the open tag, after its oncontextmenu
    // attribute.
    open.insert(open.size() - 1, " style=" + QuotedAttribute(style_));
    return page + open + body_ + "</body></html>";
}

void ChatDocument::notify(ChangeKind kind, std::string text) {
    Change change{kind, std::move(text)};
    // Listeners run at once, in the order they subscribed, after body_ or style_ already holds the
    // change.
    for (auto& listener : listeners_) listener(change);
}

}  // namespace orvane
