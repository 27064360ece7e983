#pragma once
// The alerts behind the tray icon: chat windows that received a message while hidden, and empty
// entries standing for pending system messages. While alerts wait the tray picture cycles every
// 400 ms through the chat-alert or system-alert pictures (by the first entry); opening from the
// tray takes the first entry. Main thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/main_loop.h"
#include "platform/ui.h"

namespace orvane {

using ChatWindowKey = std::uint64_t;

inline constexpr std::chrono::milliseconds kTrayCycleInterval{400};
inline constexpr std::string_view kChatAlertPictures[] = {"chat-alert-1", "chat-alert-2"};
inline constexpr std::string_view kSystemAlertPictures[] = {"system-alert-1", "system-alert-2"};

// What opening an alert does in the windows.
class AlertQueueHost {
public:
    virtual ~AlertQueueHost() = default;
    // Empty queue: show and restore the main window and hide the tray menu's open item.
    virtual void showMainWindowFromTray() = 0;
    // Show, restore and bring forward a chat window.
    virtual void showChatWindow(ChatWindowKey key) = 0;
    // Cycling ended: the tray shows the own presence again.
    virtual void showPresenceIcon() = 0;
    // An empty entry was opened: when the friend-operation window is not open and a system message
    // is pending, open the answer to the oldest one.
    virtual void openPendingSystemMessage() = 0;
};

class AlertQueue {
public:
    AlertQueue(platform::MainLoop& loop, platform::Ui& ui, AlertQueueHost& host) : loop_(loop), ui_(ui), host_(host) {}
    ~AlertQueue() { stopCycling(); }
    AlertQueue(const AlertQueue&) = delete;
    AlertQueue& operator=(const AlertQueue&) = delete;

    // A hidden chat window received a message; it is queued once.
    void chatWhileHidden(ChatWindowKey key);
    // A system message arrived; plays the message sound unless the user turned it off.
    void systemMessage(bool dontPlaySound, const std::string& soundPath);
    // Double-click on the tray icon or "打开主窗体(&O)".
    void openFromTray();
    // A queued chat window closed.
    void removeChat(ChatWindowKey key);
    // Takes the oldest system-message entry (its message is shown some other way, e.g. where
    // there is no tray to open it from); false when none waits.
    bool takeSystemMessage();
    // Logout: stop cycling and forget every alert.
    void clear();

    std::size_t size() const { return entries_.size(); }
    bool cycling() const { return timer_.has_value(); }
    bool queued(ChatWindowKey key) const;

private:
    void restartCycling();
    void stopCycling();
    // Cycling after an entry left: stopped when none is left, restarted when the first changed.
    void afterRemoval(bool wasFirst);
    void showNextPicture();

    platform::MainLoop& loop_;
    platform::Ui& ui_;
    AlertQueueHost& host_;
    std::deque<std::optional<ChatWindowKey>> entries_;  // empty optional: a system message
    std::optional<platform::MainLoop::TimerId> timer_;
    std::size_t picture_ = 0;
};

}  // namespace orvane
