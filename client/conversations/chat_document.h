#pragma once
// The document of one conversation view. Fragments are appended to the end of the body; later
// work updates elements of those fragments by id (a picture's src, a progress bar's width, a
// status cell's inner HTML). The Qt view renders this document and the tests read it, so both
// see the same text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr std::string_view kBlankAddress = "about:blank";
// The body as the view writes it after navigating to the blank page; the context-menu handler
// routes through the link interception as "PopMenu".
inline constexpr std::string_view kChatBodyOpenTag = "<body oncontextmenu=\"location.href='PopMenu';return false;\">";
inline constexpr std::string_view kChatFontFamily = "宋体";

// An attribute value in double quotes, its quotes written as "&quot;" (as the document writes
// the attributes it sets).
std::string QuotedAttribute(std::string_view value);

// The style of the body for an interface colour (blue-green-red) and a background picture.
std::string ChatBodyStyle(std::uint32_t interfaceColour, std::string_view backgroundImage);

class ChatDocument {
public:
    enum class ChangeKind { Appended, Restyled, ElementChanged };
    struct Change {
        ChangeKind kind;
        std::string text;  // the fragment (Appended) or the element id (ElementChanged)
    };
    using Listener = std::function<void(const Change&)>;

    // Writes the body and its style; before this the document is blank.
    void setUp(std::uint32_t interfaceColour, std::string_view backgroundImage);
    // Applies the style again after the colour or the background changed.
    void restyle(std::uint32_t interfaceColour, std::string_view backgroundImage);
    bool isSetUp() const { return setUp_; }

    void append(std::string_view fragment);

    // Element updates by id; false when no element has that id.
    bool setAttribute(std::string_view id, std::string_view name, std::string_view value);
    bool setInnerHtml(std::string_view id, std::string_view html);
    bool setStyleWidth(std::string_view id, std::string_view width);

    std::optional<std::string> attribute(std::string_view id, std::string_view name) const;
    std::optional<std::string> innerHtml(std::string_view id) const;

    const std::string& bodyHtml() const { return body_; }
    const std::string& bodyStyle() const { return style_; }
    // The whole page for a renderer.
    std::string html() const;

    // Views subscribe to follow the document (append, restyle, element updates).
    void subscribe(Listener listener) { listeners_.push_back(std::move(listener)); }

private:
    void notify(ChangeKind kind, std::string text);

    bool setUp_ = false;
    std::string body_;
    std::string style_;
    std::vector<Listener> listeners_;
};

}  // namespace orvane
