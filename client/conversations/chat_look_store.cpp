/*
 * Reads and writes one user's chat settings under the keys "\<user>\Font",
 * "\<user>\ChatingFormStore" and "\<user>\Init". font writes a default value wherever one is
 * missing; the other readers only read and fall back to defaults. Each multi-value setter attempts
 * every write and returns false if any of them failed.
 */
#include "client/conversations/chat_look_store.h"

#include <charconv>

namespace orvane {
namespace {

constexpr std::string_view kFontKey = "\\Font";
constexpr std::string_view kFormKey = "\\ChatingFormStore";
constexpr std::string_view kInitKey = "\\Init";
constexpr std::string_view kSendOnEnter = "Enter";
constexpr std::string_view kSendOnCtrlEnter = "CtrlEnter";

// The whole text must be an integer; from_chars takes a leading '-' but not '+', spaces or
// trailing characters.
std::optional<long long> number(const std::string& text) {
    long long v = 0;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || at != end || text.empty()) return std::nullopt;
    return v;
}

// Accepts 1 to 100000; zero, negative, larger or unreadable values give none.
std::optional<int> positive(const std::string& text) {
    auto v = number(text);
    if (!v || *v <= 0 || *v > 100000) return std::nullopt;
    return static_cast<int>(*v);
}

const char* flag(bool on) { return on ? "1" : "0"; }

}  // namespace

FontLook ChatLookStore::font() {
    const std::string k = key(kFontKey);
    FontLook look;
    look.name = store_.valueOrWriteDefault(k, "Name", "宋体");
    auto colour = number(store_.valueOrWriteDefault(k, "Color", "0"));
    // An unreadable value or one outside 0 to 0xFFFFFF falls back to black; for example "16777216"
    // gives 0.
    look.colour = colour && *colour >= 0 && *colour <= 0xFFFFFF ? static_cast<std::uint32_t>(*colour) : 0;
    auto size = positive(store_.valueOrWriteDefault(k, "Size", "9"));
    // Sizes outside 1 to 72 fall back to 9; for example "0" and "80" both give 9.
    look.size = size && *size <= 72 ? *size : 9;
    // Only the exact text "1" turns a style on.
    look.bold = store_.valueOrWriteDefault(k, "fsBold", "0") == "1";
    look.italic = store_.valueOrWriteDefault(k, "fsItalic", "0") == "1";
    look.underline = store_.valueOrWriteDefault(k, "fsUnderline", "0") == "1";
    look.strikeOut = store_.valueOrWriteDefault(k, "fsStrikeOut", "0") == "1";
    return look;
}

bool ChatLookStore::setFont(const FontLook& look) {
    const std::string k = key(kFontKey);
    bool ok = store_.set(k, "Name", look.name);
    // set is called before '&& ok', so a failed earlier write does not skip the later ones.
    ok = store_.set(k, "Color", std::to_string(look.colour)) && ok;
    ok = store_.set(k, "Size", std::to_string(look.size)) && ok;
    ok = store_.set(k, "fsBold", flag(look.bold)) && ok;
    ok = store_.set(k, "fsItalic", flag(look.italic)) && ok;
    ok = store_.set(k, "fsUnderline", flag(look.underline)) && ok;
    ok = store_.set(k, "fsStrikeOut", flag(look.strikeOut)) && ok;
    return ok;
}

ChatFormLayout ChatLookStore::layout() const {
    const std::string k = key(kFormKey);
    ChatFormLayout l;
    // A missing or non-positive width or height keeps the design size.
    if (auto w = positive(store_.value(k, "Width"))) l.width = *w;
    if (auto h = positive(store_.value(k, "Height"))) l.height = *h;
    l.splitTop = positive(store_.value(k, "SpplitTop"));
    // Only the exact text "Enter" selects Enter; "CtrlEnter", an empty value or anything else
    // means Ctrl+Enter.
    l.sendOnEnter = store_.value(k, "SendType") == kSendOnEnter;
    return l;
}

bool ChatLookStore::setBounds(int left, int top, int width, int height, std::optional<int> splitTop) {
    const std::string k = key(kFormKey);
    bool ok = store_.set(k, "Left", std::to_string(left));
    ok = store_.set(k, "Top", std::to_string(top)) && ok;
    ok = store_.set(k, "Width", std::to_string(width)) && ok;
    ok = store_.set(k, "Height", std::to_string(height)) && ok;
    // Without a splitter position, the stored SpplitTop is left as it was.
    if (splitTop) ok = store_.set(k, "SpplitTop", std::to_string(*splitTop)) && ok;
    return ok;
}

bool ChatLookStore::setSendOnEnter(bool enter) {
    return store_.set(key(kFormKey), "SendType", enter ? kSendOnEnter : kSendOnCtrlEnter);
}

std::string ChatLookStore::background() const { return store_.value(key(kFormKey), "BackGroundImage"); }

bool ChatLookStore::setBackground(const std::string& path) { return store_.set(key(kFormKey), "BackGroundImage", path); }

std::optional<std::uint32_t> ChatLookStore::colour() const {
    auto v = number(store_.value(key(kInitKey), "CustomColor"));
    // The empty text that setColour(nullopt) stores fails to parse, so it reads back as none.
    if (!v || *v < 0 || *v > 0xFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

bool ChatLookStore::setColour(std::optional<std::uint32_t> bgr) {
    return store_.set(key(kInitKey), "CustomColor", bgr ? std::to_string(*bgr) : std::string());
}

}  // namespace orvane
