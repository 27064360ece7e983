#pragma once
// Chat messages between users: sending one copy per recipient, keeping each copy until its
// receipt, resending, falling back to the server relay and giving up; receiving with sender
// checks, duplicate detection and receipts; typing notices both ways; member additions.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/conversations/chat_window.h"
#include "client/conversations/message_html.h"
#include "protocol/chat_message_record.h"

namespace orvane {

inline constexpr std::string_view kEmptyMessageRefused = "消息内容不能为空！";
inline constexpr std::string_view kTooManyFacesRefused = "图标数量过多！";
inline constexpr std::string_view kFailureHeadingStart = "【以下消息没有成功发送给收件人“";
inline constexpr std::string_view kFailureHeadingEnd = "”（等待反馈超时）】";

inline constexpr std::uint32_t kResendIntervalMs = 5000;
inline constexpr std::uint32_t kRelayAfterMs = 15000;
inline constexpr std::uint32_t kGiveUpAfterMs = 30000;
// Input of this size (the input box's rich text) or more is refused.
inline constexpr std::size_t kMaxInputRichTextBytes = 100000;

// "【以下消息没有成功发送给收件人“name”（等待反馈超时）】": the part up to the name cut to 62 GBK
// bytes, the whole to 82.
std::string FailureHeading(std::string_view receiverName);

// Messages already shown, by (sender, MessageId), so a resent copy is not shown twice. Senders
// resend for 30 seconds; entries are kept for 10 minutes after they were first seen and at most
// 100,000 are held (the oldest go first), so every duplicate a well-behaved sender can produce is
// still detected while memory stays bounded.
class SeenMessages {
public:
    static constexpr std::uint32_t kKeepMs = 10 * 60 * 1000;
    static constexpr std::size_t kMaxEntries = 100000;

    bool contains(std::int32_t sender, std::uint32_t messageId) const;
    void add(std::int32_t sender, std::uint32_t messageId, std::uint32_t nowTick);
    std::size_t size() const { return order_.size(); }

private:
    static std::uint64_t key(std::int32_t sender, std::uint32_t id) {
        return (std::uint64_t(std::uint32_t(sender)) << 32) | id;
    }
    void prune(std::uint32_t nowTick);

    struct Entry {
        std::uint64_t key;
        std::uint32_t tick;
    };
    std::deque<Entry> order_;                         // oldest first
    std::unordered_map<std::uint64_t, std::uint32_t> seen_;  // key -> count of entries in order_
};

// Things the receiving side hands on beside the chat windows.
struct ChatEvents {
    std::function<void(const ChatMessageRecord&)> systemMessage;  // to the friend notice queue
    // The window, the record, its text, and whether it came on the server link.
    std::function<void(const ChatWindow&, const ChatMessageRecord&, const std::string&, bool)> messageShown;
    std::function<void(const ChatMessageRecord&)> receiptArrived;
    std::function<void(const ChatMessageRecord&, const std::string& receiverName)> sendFailed;
    std::function<void(const ChatWindow&, bool typing)> typingChanged;
};

class ChatMessages {
public:
    ChatMessages(ChatEnvironment& env, ChatWindowList& windows) : env_(env), windows_(windows) {}

    void setEvents(ChatEvents events) { events_ = std::move(events); }
    // Lets the person's interface run between recipients of a group message (10 ms wait).
    void setYield(std::function<void()> yield) { yield_ = std::move(yield); }
    // Starts MsgTimer when a copy becomes pending; the owner then calls resendPass() every 5 s.
    void setTimerStarter(std::function<void()> start) { startTimer_ = std::move(start); }

    // Sends the input of a window. `richTextBytes` is the size of the input box's rich text.
    // False when refused.
    bool send(ChatWindow& window, std::string_view text, const FontLook& look, std::size_t richTextBytes = 0);

    // MsgTimer: resend, switch to the relay, give up. Returns false when nothing is pending (the
    // timer may stop).
    bool resendPass();

    void receiveChat(const ChatMessageRecord& record, bool fromServerLink);
    void receiveReceipt(const ChatReceipt& receipt);
    void receiveTyping(const TypingNotice& notice);
    void receiveMembers(const ConversationMembers& members, bool fromServerLink);

    // The input box changed; `hasText` after emoticon replacement.
    void inputChanged(ChatWindow& window, bool hasText);

    const std::vector<ChatMessageRecord>& pending() const { return pending_; }
    const SeenMessages& seen() const { return seen_; }

private:
    std::uint32_t nextMessageId();
    void sendReceipt(const ChatMessageRecord& record, bool forceServer);

    ChatEnvironment& env_;
    ChatWindowList& windows_;
    ChatEvents events_;
    std::function<void()> yield_;
    std::function<void()> startTimer_;
    std::vector<ChatMessageRecord> pending_;  // PendingMessages, oldest first
    SeenMessages seen_;
    std::uint32_t lastMessageId_ = 0;
    bool anyIdYet_ = false;
};

}  // namespace orvane
