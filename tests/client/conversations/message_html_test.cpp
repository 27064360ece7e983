/*
 * Checks how message text becomes HTML for the conversation view: markup characters, spaces and
 * breaks, face codes turned into images under the install folder, and links. It also checks how a
 * message's heading and font-styled body are rendered. Expected output is built with the face and
 * link helpers, so each case states only what differs.
 */
#include <gtest/gtest.h>

#include "client/conversations/face_codes.h"
#include "client/conversations/message_html.h"

namespace orvane {
namespace {

const std::string kFolder = "/opt/lumafon";

// The tag MessageToHtml must emit for face n, counted from 1, under kFolder.
std::string face(int n) {
    return "<img src=\"/opt/lumafon/Face/" + std::to_string(n) + ".gif\" align=\"absMiddle\" hspace=\"1\" >";
}

std::string link(const std::string& url) {
    return "<a href=\"" + url + "\" target=\"_blank\"><font color=\"#0000ff\">" + url + "</font></a>";
}

struct Case {
    const char* name;
    std::string text;
    std::string html;
};

TEST(MessageToHtml, ConvertsTextAsTheViewShowsIt) {
    // Each case gives a name, the input and the expected output. In text only angle brackets are
    // escaped, while a quote inside a link is escaped in the href alone. A link runs to the first
    // space or the end of the text, and where face codes overlap, the one earlier in the table
    // wins.
    const Case cases[] = {
        {"angle brackets shown, ampersand passes", "a<b>&c", "a&lt;b&gt;&c"},
        {"two spaces become two nbsp", "a  b", "a&nbsp;&nbsp;b"},
        {"carriage return breaks, line feed stays", "a\r\nb", "a&nbsp;<br>\nb"},
        {"smiley code becomes its picture", "hi:)", "hi" + face(1)},
        {"codes are case-sensitive", "(S):s", face(31) + face(8)},
        {"table order decides overlaps", ":'(", face(11)},
        {"last code of the table", "($)(he)", face(69) + face(70)},
        {"link ends at the first space", "see http://a.b/c d", "see&nbsp;" + link("http://a.b/c") + "&nbsp;d"},
        {"link at the end runs to the end", "x http://a.b", "x&nbsp;" + link("http://a.b")},
        {"two links", "http://a http://b", link("http://a") + "&nbsp;" + link("http://b")},
        {"space before a parenthesis is no wink", "(a )", "(a&nbsp;)"},
        {"less-than before a parenthesis is no wink", "<)", "&lt;)"},
        {"quote in a link cannot leave the attribute", "http://x\"y",
         "<a href=\"http://x&quot;y\" target=\"_blank\"><font color=\"#0000ff\">http://x\"y</font></a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageToHtml(c.text, kFolder), c.html) << c.name;
}

TEST(MessageToHtml, EveryFaceCodeAloneGivesItsOwnPicture) {
    // FaceCodes counts from zero while pictures start at 1, so code n-1 must give n.gif.
    for (std::size_t n = 1; n <= kFaceCount; ++n) {
        std::string code(FaceCodes[n - 1]);
        std::string expected = face(static_cast<int>(n));
        // Codes holding an angle bracket never occur; every code is plain text.
        EXPECT_EQ(MessageToHtml(code, kFolder), expected) << code;
    }
}

TEST(RenderMessage, HeadingAndBodyCarryNameTimeAndFont) {
    FontLook look{"宋体", 0x0000FF, 12, true, true, true, true};
    double time = 46000.5 + 1.0 / 86400;  // 2025-12-09 12:00:01
    // The heading joins name, date and time with nbsp; the body style lists family, colour, size,
    // bold, italic and both decorations, and the text gets a trailing space.
    std::string html = RenderMessageHtml("张三", time, look, "你好", kFolder);
    EXPECT_EQ(html,
              "<DIV style=\"padding-bottom:2px;color:#545454\">张三&nbsp;2025-12-09&nbsp;12:00:01&nbsp;：</DIV>"
              "<DIV style=\"padding-left:9px;padding-bottom:2px;;font-family:宋体;color:#FF0000;font-size:12pt"
              ";font-weight:bold;font-style:italic;text-decoration: underline  line-through \">你好 </DIV>");
}

TEST(RenderMessage, PlainFontEndsWithEmptyDecoration) {
    // 0xFF0000 comes out as #0000FF: the colour's low byte is written first.
    FontLook look{"Arial", 0xFF0000, 9};
    std::string body = MessageBodyHtml(look, "x", kFolder);
    EXPECT_NE(body.find(";color:#0000FF;font-size:9pt;text-decoration:\">x </DIV>"), std::string::npos) << body;
}

TEST(RenderMessage, FontNameFromAPeerCannotCloseTheStyle) {
    // A quote in the font name must not end the style attribute and let a tag through.
    FontLook look{"a\"><b>", 0, 9};
    std::string body = MessageBodyHtml(look, "x", kFolder);
    EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
}

}  // namespace
}  // namespace orvane
