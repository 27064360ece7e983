#pragma once
// One conversation: its participants, its document and the state its window shows (title,
// participant list, typing and offline notices, attention). ChatWindowList holds every open
// conversation in creation order and finds the one for a set of participants.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/conversations/chat_document.h"
#include "client/conversations/chat_links.h"
#include "client/conversations/chat_ports.h"
#include "client/conversations/chat_window_rules.h"
#include "client/conversations/contact_directory.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "protocol/chat_message_record.h"
#include "protocol/user_details_record.h"

namespace orvane {

class HistoryStore;

// What a conversation needs from the client around it.
struct ChatEnvironment {
    platform::Ui& ui;
    const platform::Clock& clock;
    const ContactDirectory& contacts;
    PeerSender& peers;
    ChatAlerts& alerts;
    const ChatSettings& settings;
    HistoryStore* history = nullptr;  // none: nothing is recorded
    ChatTasks* tasks = nullptr;       // none: windows have no tasks
    std::string messageKey;           // MESSAGE_KEY
};

// What a link of the view asks for, handed to whoever owns transfers and conversations.
class ChatLinkHandler {
public:
    virtual ~ChatLinkHandler() = default;
    virtual void handle(ChatWindow& window, const LinkRoute& route) = 0;
};

class ChatWindow {
public:
    enum class NoticeKind { None, Offline, Typing };

    ChatWindow(ChatEnvironment& env, int serial, const ChatParticipants& participants);

    int serial() const { return serial_; }
    const ChatParticipants& participants() const { return participants_; }
    ChatDocument& document() { return document_; }
    const ChatDocument& document() const { return document_; }

    // Appends a fragment, scrolls, and draws attention by the notification rule; true when it
    // played the sound and flashed.
    bool appendHtml(std::string_view fragment);
    // One message as heading and body; with `history` the record is recorded too.
    bool renderMessage(std::string_view heading, const ChatMessageRecord& record, bool history);

    // Title, participant list and notices, from the contact list as it is now.
    void rebuildParticipants();
    // Received member additions: appended in order up to 16 participants, then rebuilt.
    void addMembers(const ChatParticipants& added);

    void showTypingNotice();
    void hideTypingNotice();
    // TimerShowInputing: hides the typing notice once more than 5000 ms passed since it was shown.
    void typingTimer();

    // The view's life: shown (placement and profile request are the view's), attention state.
    void setShown(bool visible);
    void setFocus(bool focused, bool foreground);

    // Navigation attempted by the view; true when it is to be cancelled.
    bool navigate(std::string_view address, ChatLinkHandler* handler);

    // Asks before closing a window that still has tasks; false when the person keeps it open.
    bool confirmClose();

    std::string caption() const { return caption_; }
    std::string listCaption() const { return listCaption_; }
    const std::vector<ContactInfo>& listed() const { return listed_; }
    bool systemWindow() const { return systemWindow_; }
    NoticeKind noticeKind() const { return noticeKind_; }
    const std::string& noticeText() const { return noticeText_; }
    bool visible() const { return visible_; }

    bool alerted = false;
    bool audioOpen = false;
    bool videoOpen = false;
    std::uint32_t typingShownTick = 0;
    std::uint32_t typingSentTick = 0;
    bool typingSentOnce = false;
    std::optional<UserDetails> profile;  // the peer's details as last received

private:
    ChatEnvironment& env_;
    int serial_;
    ChatParticipants participants_;
    ChatDocument document_;
    std::vector<ContactInfo> listed_;
    std::string caption_;
    std::string listCaption_;
    bool systemWindow_ = false;
    bool visible_ = false;
    bool focused_ = false;
    bool foreground_ = false;
    NoticeKind noticeKind_ = NoticeKind::None;
    std::string noticeText_;
};

class ChatWindowList {
public:
    // Who follows windows coming and going (the windows of a front end).
    struct Hooks {
        std::function<void(ChatWindow&)> created;  // a window was made, still hidden
        std::function<void(ChatWindow&)> closing;  // a window is about to be dropped
    };

    explicit ChatWindowList(ChatEnvironment& env) : env_(env) {}
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // The window of a set of participants: the first with the same count whose every participant
    // occurs in `participants`, in any order. Makes sure every listed participant has a peer link.
    // With `create`, a missing window is made (hidden) and added. A count outside 1..16 gives none.
    ChatWindow* FindOrCreateChatWindow(const ChatParticipants& participants, bool create);

    // The two-person window {own, peer} if it is open.
    ChatWindow* findTwoPerson(std::int32_t peerId);

    // Closes a window (after confirmClose): ends its tasks and drops it.
    void close(ChatWindow& window);
    // Logout: drops every window, newest first.
    void closeAll();

    const std::vector<std::unique_ptr<ChatWindow>>& windows() const { return windows_; }
    ChatWindow* bySerial(int serial);

private:
    ChatEnvironment& env_;
    Hooks hooks_;
    std::vector<std::unique_ptr<ChatWindow>> windows_;
    int nextSerial_ = 1;
};

}  // namespace orvane
