/*
 * Implements the main-window view for the console: each request the main code makes of a window
 * becomes one named event, and nothing is shown. The chat key is printed with std::to_string, so
 * ChatWindowKey must be a type that function accepts.
 */
#pragma once
// The main window of orvane-cli: what a window would show becomes event lines.

#include "client/app/event_output.h"
#include "client/core/orvane_main.h"

namespace orvane::cli {

class ConsoleView : public MainWindowView {
public:
    explicit ConsoleView(EventOutput& out) : out_(out) {}

    void bringForward() override { out_.emit("bring-forward"); }
    void activateTray() override { out_.emit("tray-active"); }
    void showReleaseNotice(const std::string& text) override { out_.emit("release-notice", {{"text", text}}); }
    void showMainWindowFromTray() override { out_.emit("show-main-window"); }
    void showChatWindow(ChatWindowKey key) override { out_.emit("show-chat", {{"key", std::to_string(key)}}); }
    void openPendingSystemMessage() override { out_.emit("open-system-message"); }

private:
    EventOutput& out_;
};

}  // namespace orvane::cli
