#include "client/conversations/message_html.h"

#include <cstdio>
#include <vector>

#include "client/conversations/face_codes.h"
#include "platform/clock.h"

namespace orvane {
namespace {

// Pieces of the converted text. Entities and tags that the conversion writes are `fixed`: later
// steps never look for emoticon codes inside them (a space followed by ")" must not turn the
// ";" of "&nbsp;" into a wink).
struct Piece {
    std::string text;
    bool fixed;
};

void appendFree(std::vector<Piece>& pieces, char c) {
    // Consecutive ordinary characters share one free piece; a new one starts after a fixed piece,
    // so entities stay separate.
    if (pieces.empty() || pieces.back().fixed) pieces.push_back({std::string(), false});
    pieces.back().text.push_back(c);
}

std::string faceTag(std::size_t n, std::string_view programFolder) {
    std::string tag = "<img src=\"";
    tag += programFolder;
    tag += "/Face/";
    tag += std::to_string(n);
    tag += ".gif\" align=\"absMiddle\" hspace=\"1\" >";
    return tag;
}

void replaceFaces(std::vector<Piece>& pieces, std::string_view programFolder) {
    // Codes are tried in table order and each pass rebuilds the list, so an image tag written for
    // an earlier code cannot be matched by a later code.
    for (std::size_t n = 1; n <= kFaceCount; ++n) {
        std::string_view code = FaceCodes[n - 1];
        std::vector<Piece> next;
        next.reserve(pieces.size());
        for (auto& piece : pieces) {
            if (piece.fixed || piece.text.find(code) == std::string::npos) {
                next.push_back(std::move(piece));
                continue;
            }
            std::size_t from = 0;
            // Each match emits the free text before it and then a fixed image tag; from jumps past
            // the code, so matches never overlap.
            for (std::size_t at; (at = piece.text.find(code, from)) != std::string::npos; from = at + code.size()) {
                if (at > from) next.push_back({piece.text.substr(from, at - from), false});
                next.push_back({faceTag(n, programFolder), true});
            }
            if (from < piece.text.size()) next.push_back({piece.text.substr(from), false});
        }
        pieces = std::move(next);
    }
}

// The address goes into a quoted attribute; a double quote in it must not end the attribute.
std::string attributeSafe(std::string_view link) {
    std::string out;
    for (char c : link) {
        if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

void makeLinks(std::string& html) {
    static constexpr std::string_view kScheme = "http://";
    static constexpr std::string_view kEnd = "&nbsp;";
    std::size_t from = 0;
    for (std::size_t at; (at = html.find(kScheme, from)) != std::string::npos;) {
        std::size_t end = html.find(kEnd, at);
        if (end == std::string::npos) end = html.size();
        std::string link = html.substr(at, end - at);
        std::string anchor = "<a href=\"" + attributeSafe(link) + "\" target=\"_blank\"><font color=\"#0000ff\">" + link +
                             "</font></a>";
        html.replace(at, end - at, anchor);
        from = at + anchor.size();
    }
}

// A font name from a peer's record goes into a style attribute.
std::string styleSafe(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string ColourToRgbHex(std::uint32_t bgr) {
    char buffer[8];
    // Red is the lowest byte, so it is printed first: 0x0000FF gives "FF0000". Each masked byte
    // prints as two digits, so the six digits and the terminator fit in the buffer.
    std::snprintf(buffer, sizeof buffer, "%02X%02X%02X", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    return buffer;
}

std::string MessageToHtml(std::string_view text, std::string_view programFolder) {
    std::vector<Piece> pieces;
    for (char c : text) {
        switch (c) {
            case '<': pieces.push_back({"&lt;", true}); break;
            case '>': pieces.push_back({"&gt;", true}); break;
            case '\r': pieces.push_back({"&nbsp;<br>", true}); break;
            case ' ': pieces.push_back({"&nbsp;", true}); break;
            default: appendFree(pieces, c);
        }
    }
    replaceFaces(pieces, programFolder);
    std::string html;
    for (const auto& piece : pieces) html += piece.text;
    makeLinks(html);
    return html;
}

std::string FormatSendTime(double oleDate) {
    platform::CivilTime t = platform::fromOleDate(oleDate);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buffer;
}

std::string MessageHeadingHtml(std::string_view name, double sendTime, std::string_view programFolder) {
    // The heading goes through MessageToHtml, so brackets in the name are escaped and its spaces
    // become &nbsp;.
    std::string line = std::string(name) + " " + FormatSendTime(sendTime) + " ：";
    return "<DIV style=\"padding-bottom:2px;color:#545454\">" + MessageToHtml(line, programFolder) + "</DIV>";
}

std::string MessageBodyHtml(const FontLook& look, std::string_view text, std::string_view programFolder) {
    std::string html = "<DIV style=\"padding-left:9px;padding-bottom:2px;";
    // The font name is escaped so that a quote in it cannot end the style attribute.
    html += ";font-family:" + styleSafe(look.name);
    html += ";color:#" + ColourToRgbHex(look.colour);
    html += ";font-size:" + std::to_string(look.size) + "pt";
    if (look.bold) html += ";font-weight:bold";
    if (look.italic) html += ";font-style:italic";
    // With neither underline nor strike-out set, the property is left with an empty value.
    html += ";text-decoration:";
    if (look.underline) html += " underline ";
    if (look.strikeOut) html += " line-through ";
    html += "\">";
    html += MessageToHtml(text, programFolder);
    html += " </DIV>";
    return html;
}

std::string RenderMessageHtml(std::string_view name, double sendTime, const FontLook& look, std::string_view text,
                              std::string_view programFolder) {
    return MessageHeadingHtml(name, sendTime, programFolder) + MessageBodyHtml(look, text, programFolder);
}

}  // namespace orvane
