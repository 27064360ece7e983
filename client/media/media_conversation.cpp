/*
 * Builds the HTML lines an audio or video conversation adds to its chat window, and edits the
 * offer box already shown there, finding it by the conversation's image and action ids. Every
 * method that takes a conversation does nothing when it has no window.
 */
#include "client/media/media_conversation.h"

#include "client/conversations/message_html.h"

namespace orvane {

// Drops each tag that starts with "<a " or "</a>", in either case, up to its '>' and keeps the
// text between; e.g. `go <a href="x">here</a>!` becomes `go here!`. A link tag with no closing '>'
// ends the output there.
std::string WithoutLinks(std::string_view html) {
    std::string out;
    for (std::size_t at = 0; at < html.size();) {
        const bool open = html.compare(at, 3, "<a ") == 0 || html.compare(at, 3, "<A ") == 0;
        const bool close = html.compare(at, 4, "</a>") == 0 || html.compare(at, 4, "</A>") == 0;
        if (open || close) {
            const auto end = html.find('>', at);
            if (end == std::string_view::npos) break;
            at = end + 1;
            continue;
        }
        out += html[at++];
    }
    return out;
}

std::string ConversationLines::nameHtml(const std::string& name) const { return MessageToHtml(name, programFolder_); }

// Returns only the opening of a line: the div stays open, and each word line passed after it ends
// in "</div>".
std::string ConversationLines::iconLine(std::string_view colour, std::string_view image) const {
    return "<div style=\"color:" + std::string(colour) + "\"><img src=\"" + programFolder_ + "/Images/" +
           std::string(image) + "\" align=\"texttop\"> ";
}

void ConversationLines::append(MediaHandShake& c, const std::string& html) const {
    if (c.window) c.window->appendHtml(html);
}

void ConversationLines::markEnded(MediaHandShake& c, std::string_view mark) const {
    if (!c.window) return;
    auto& doc = c.window->document();
    // A missing element reads as empty, so the element still receives just the mark.
    const std::string now = doc.innerHtml(c.actionId()).value_or(std::string());
    doc.setInnerHtml(c.actionId(), WithoutLinks(now) + std::string(mark));
}

void ConversationLines::closeImage(MediaHandShake& c) const {
    if (c.window)
        c.window->document().setAttribute(c.imageId(), "src", programFolder_ + "/Images/" + std::string(words_.closedIcon));
}

void ConversationLines::peerAccepted(MediaHandShake& c) const {
    append(c, iconLine("#000099", words_.icon) + nameHtml(c.peerName) + std::string(words_.acceptedLine));
}

void ConversationLines::peerRefused(MediaHandShake& c) const {
    append(c, iconLine("#990000", words_.closedIcon) + nameHtml(c.peerName) + std::string(words_.refusedLine));
}

void ConversationLines::peerStopped(MediaHandShake& c) const {
    append(c, iconLine("#990000", words_.closedIcon) + nameHtml(c.peerName) + std::string(words_.stoppedLine));
}

void ConversationLines::errorLine(MediaHandShake& c, std::string_view text) const {
    append(c, iconLine("#990000", words_.closedIcon) + std::string(text));
}

}  // namespace orvane
