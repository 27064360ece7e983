#pragma once
// How a conversation's text becomes HTML for the chat view: message text and names through
// MessageToHtml, a chat message as a heading block and a body block in the sender's font.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// The look of a message as the sender's input box had it. The colour is a blue-green-red integer
// (red in the lowest byte).
struct FontLook {
    std::string name;  // UTF-8
    std::uint32_t colour = 0;
    std::int32_t size = 9;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

// A blue-green-red colour as six upper-case hex digits in red-green-blue order ("FF0000" for red).
std::string ColourToRgbHex(std::uint32_t bgr);

// Text to HTML: angle brackets escaped (the ampersand passes unchanged), line breaks and spaces
// kept visible, emoticon codes turned into pictures of `programFolder`/Face, http:// links made
// clickable. Codes never match inside the entities and tags this conversion itself writes.
std::string MessageToHtml(std::string_view text, std::string_view programFolder);

// "yyyy-mm-dd hh:nn:ss" of an OLE Automation date.
std::string FormatSendTime(double oleDate);

// The heading block: sender's name and send time.
std::string MessageHeadingHtml(std::string_view name, double sendTime, std::string_view programFolder);

// The body block: the text in the sender's font.
std::string MessageBodyHtml(const FontLook& look, std::string_view text, std::string_view programFolder);

// Heading block followed by body block.
std::string RenderMessageHtml(std::string_view name, double sendTime, const FontLook& look, std::string_view text,
                              std::string_view programFolder);

}  // namespace orvane
