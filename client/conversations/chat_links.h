#pragma once
// The buttons of a conversation are links inside its fragments. Every navigation the view
// attempts is routed here; the ones recognised by prefix are handled by the program and cancelled,
// the rest (web links of messages) are left to the browser.

#include <string>
#include <string_view>

namespace orvane {

enum class LinkAction {
    Browse,        // not ours: leave it to the browser
    PopMenu,       // the view's context menu
    FileCancel,    // "TFCancel": cancel the own file offer
    FileAccept,    // "TFAccept"
    FileDecline,   // "TFdecline"
    FileStop,      // "TFStop": interrupt the running transfer
    OpenFile,      // "File://": open a file or folder with the desktop
    AudioCancel,   // "AHCancel"
    AudioDecline,  // "AHdecline"
    AudioAccept,   // "AHAccept"
    VideoCancel,   // "VHCancel"
    VideoDecline,  // "VHdecline"
    VideoAccept,   // "VHAccept"
    StopMedia,     // "AHStop", "VHStop": end every audio and video conversation of the window
};

struct LinkRoute {
    LinkAction action = LinkAction::Browse;
    // The text after the link's first "_": a transfer or conversation id, or for OpenFile the path
    // with each "%20" turned into a space.
    std::string id;
    bool cancelNavigation() const { return action != LinkAction::Browse; }
};

LinkRoute RouteLink(std::string_view address);

}  // namespace orvane
