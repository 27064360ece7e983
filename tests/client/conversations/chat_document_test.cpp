/*
 * Tests ChatDocument, the HTML model behind a chat view, and RouteLink, which turns a clicked
 * address into an action. The document is set up with a colour and a background, grows through
 * append() while notifying subscribers, and can be edited in place by element id. The context-menu
 * handler that html() emits navigates to PopMenu, which is one of the addresses RouteLink
 * recognises.
 */
#include <gtest/gtest.h>

#include "client/conversations/chat_document.h"
#include "client/conversations/chat_links.h"

namespace orvane {
namespace {

TEST(ChatDocument, AppendsInOrderAndTellsViews) {
    ChatDocument doc;
    std::vector<std::string> seen;
    // Subscribers receive every change; this one keeps only appends, in the order they were made.
    doc.subscribe([&](const ChatDocument::Change& c) {
        if (c.kind == ChatDocument::ChangeKind::Appended) seen.push_back(c.text);
    });
    doc.setUp(0xD2D2D2, "");
    doc.append("<p>one</p>");
    doc.append("<p>two</p>");
    EXPECT_EQ(doc.bodyHtml(), "<p>one</p><p>two</p>");
    EXPECT_EQ(seen, (std::vector<std::string>{"<p>one</p>", "<p>two</p>"}));
    EXPECT_NE(doc.html().find("oncontextmenu=\"location.href='PopMenu';return false;\""), std::string::npos);
}

TEST(ChatDocument, BodyStyleUsesInterfaceColourInRgbOrder) {
    ChatDocument doc;
    doc.setUp(0x00336699, "/pics/bg.jpg");  // blue-green-red: red 0x99, green 0x66, blue 0x33
    EXPECT_EQ(doc.bodyStyle().rfind("SCROLLBAR-FACE-COLOR:#996633;", 0), 0u);
    EXPECT_NE(doc.bodyStyle().find("SCROLLBAR-TRACK-COLOR:#996633;"), std::string::npos);
    EXPECT_NE(doc.bodyStyle().find("background-image:url(/pics/bg.jpg)"), std::string::npos);
    // restyle replaces both the colour and the background. 0x000000FF, with red alone in the low
    // byte, prints as #FF0000.
    doc.restyle(0x000000FF, "");
    EXPECT_EQ(doc.bodyStyle().rfind("SCROLLBAR-FACE-COLOR:#FF0000;", 0), 0u);
}

TEST(ChatDocument, UpdatesElementsById) {
    ChatDocument doc;
    doc.setUp(0, "");
    // The b element inside the cell must be replaced too, so setInnerHtml swaps everything between
    // the cell's own tags.
    doc.append("<table><tr><td id=\"st_1\">waiting<b>!</b></td></tr></table>");
    doc.append("<img id=\"pic_1\" src=\"a.gif\"><div id=\"bar_1\" style=\"height:4px;width:0%\"><div>x</div></div>");

    EXPECT_TRUE(doc.setInnerHtml("st_1", "done"));
    EXPECT_EQ(doc.innerHtml("st_1"), "done");
    EXPECT_TRUE(doc.setAttribute("pic_1", "src", "b.gif"));
    EXPECT_EQ(doc.attribute("pic_1", "src"), "b.gif");
    EXPECT_TRUE(doc.setStyleWidth("bar_1", "45%"));
    // Only the width declaration changes, and height keeps its place in the style.
    EXPECT_EQ(doc.attribute("bar_1", "style"), "height:4px;width:45%");
    // The nested div stays inside its parent.
    EXPECT_EQ(doc.innerHtml("bar_1"), "<div>x</div>");

    // An unknown id changes nothing and reports false.
    EXPECT_FALSE(doc.setInnerHtml("missing", "x"));
    EXPECT_FALSE(doc.setAttribute("missing", "src", "x"));
}

TEST(ChatDocument, AddsAttributesThatAreMissing) {
    ChatDocument doc;
    doc.setUp(0, "");
    // The id is unquoted and there is no style attribute, yet setStyleWidth still finds the
    // element and adds a style holding only the width.
    doc.append("<span id=s>t</span>");
    EXPECT_TRUE(doc.setStyleWidth("s", "10px"));
    EXPECT_EQ(doc.attribute("s", "style"), "width:10px");
    EXPECT_EQ(doc.innerHtml("s"), "t");
}

struct LinkCase {
    std::string address;
    LinkAction action;
    std::string id;
};

TEST(RouteLink, RoutesByPrefixAndPassesOtherLinks) {
    const LinkCase cases[] = {
        {"about:blankPopMenu", LinkAction::PopMenu, ""},
        {"about:blankTFAccept_abc123", LinkAction::FileAccept, "abc123"},
        {"tfaccept_x", LinkAction::FileAccept, "x"},
        {"TFdecline_7", LinkAction::FileDecline, "7"},
        {"TFCancel_7", LinkAction::FileCancel, "7"},
        {"TFStop_7", LinkAction::FileStop, "7"},
        {"about:File://_/home/u/My%20Files/a_b.txt", LinkAction::OpenFile, "/home/u/My Files/a_b.txt"},
        {"AHAccept_5", LinkAction::AudioAccept, "5"},
        {"AHdecline_5", LinkAction::AudioDecline, "5"},
        {"AHCancel_5", LinkAction::AudioCancel, "5"},
        {"VHAccept_5", LinkAction::VideoAccept, "5"},
        {"VHdecline_5", LinkAction::VideoDecline, "5"},
        {"VHCancel_5", LinkAction::VideoCancel, "5"},
        {"AHStop_1", LinkAction::StopMedia, "1"},
        {"VHStop_1", LinkAction::StopMedia, "1"},
        {"  about:blank  ", LinkAction::Browse, ""},
        {"http://example.org/x", LinkAction::Browse, ""},
    };
    for (const auto& c : cases) {
        LinkRoute r = RouteLink(c.address);
        EXPECT_EQ(r.action, c.action) << c.address;
        EXPECT_EQ(r.id, c.id) << c.address;
        // Every routed action cancels the browser's navigation; only Browse lets it go ahead.
        EXPECT_EQ(r.cancelNavigation(), c.action != LinkAction::Browse) << c.address;
    }
}

}  // namespace
}  // namespace orvane
