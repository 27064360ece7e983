/*
 * Sends and receives chat messages between peers. send shows the own message once, then sends one
 * copy to each other participant, each with its own MessageId, and keeps it in pending_ until a
 * matching receipt removes it. resendPass, driven by a timer, resends old copies, switches to the
 * relay and finally reports the failure in the window. receiveChat filters incoming messages,
 * answers each with a receipt, drops duplicates through SeenMessages and shows the rest. Typing
 * notices and membership changes are applied only to conversations that are already open.
 */
#include "client/conversations/chat_messages.h"

#include <algorithm>

#include "client/conversations/chat_record_text.h"
#include "platform/gbk.h"
#include "protocol/command_catalogue.h"

namespace orvane {
namespace {

constexpr std::string_view kHintCaption = "提示";
constexpr std::size_t kFailureNamePartBytes = 62;
constexpr std::size_t kFailureHeadingBytes = 82;
constexpr std::uint32_t kTypingRepeatMs = 5001;

// Lengths count GBK bytes; fittingPrefix cuts at a character boundary before the text is turned
// back into UTF-8.
std::string cutGbk(std::string_view utf8, std::size_t maxBytes) {
    std::string gbk = platform::gbk::fromUtf8(utf8);
    gbk.resize(platform::gbk::fittingPrefix(gbk, maxBytes));
    return platform::gbk::toUtf8(gbk);
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Age of a copy on the wrapping tick; a MessageId a little ahead of the clock counts as new.
std::uint32_t ageOf(std::uint32_t messageId, std::uint32_t now) {
    std::uint32_t age = platform::tickElapsed(messageId, now);
    // An elapsed value above 0x80000000 is taken as an id ahead of the tick and gives 0, as for a
    // brand-new copy.
    return age > 0x80000000u ? 0 : age;
}

}  // namespace

std::string FailureHeading(std::string_view receiverName) {
    // Cutting the start and the name to 62 bytes first leaves up to 20 of the 82 bytes for the
    // ending, so a long name is shortened rather than the ending being dropped.
    std::string head = cutGbk(std::string(kFailureHeadingStart) + std::string(receiverName), kFailureNamePartBytes);
    return cutGbk(head + std::string(kFailureHeadingEnd), kFailureHeadingBytes);
}

bool SeenMessages::contains(std::int32_t sender, std::uint32_t messageId) const {
    return seen_.count(key(sender, messageId)) > 0;
}

void SeenMessages::add(std::int32_t sender, std::uint32_t messageId, std::uint32_t nowTick) {
    prune(nowTick);
    std::uint64_t k = key(sender, messageId);
    order_.push_back({k, nowTick});
    // A count per key lets the same key sit in order_ more than once; it stays seen until all its
    // entries have been pruned.
    ++seen_[k];
}

void SeenMessages::prune(std::uint32_t nowTick) {
    // The oldest entries go while the list is full, leaving room for the one being added, or while
    // they are older than kKeepMs.
    while (!order_.empty() &&
           (order_.size() >= kMaxEntries || platform::tickElapsed(order_.front().tick, nowTick) > kKeepMs)) {
        auto it = seen_.find(order_.front().key);
        if (it != seen_.end() && --it->second == 0) seen_.erase(it);
        order_.pop_front();
    }
}

std::uint32_t ChatMessages::nextMessageId() {
    // The tick names the copy; two copies to the same peer in one millisecond must still differ,
    // or the second would be taken for a duplicate. 0 means "no receipt wanted" and is skipped.
    std::uint32_t id = env_.clock.tickMs();
    // When the new tick is not past the last id, the next number is used. With a last id of 5000
    // and a tick of 5000 the id is 5001; another copy in the same millisecond, with the last id
    // now 5001, gets 5002.
    if (anyIdYet_ && ageOf(lastMessageId_, id) == 0) id = lastMessageId_ + 1;
    if (id == 0) id = 1;
    lastMessageId_ = id;
    anyIdYet_ = true;
    return id;
}

bool ChatMessages::send(ChatWindow& window, std::string_view text, const FontLook& look, std::size_t richTextBytes) {
    if (richTextBytes >= kMaxInputRichTextBytes) {
        env_.ui.messageBox(std::string(kHintCaption), std::string(kTooManyFacesRefused), platform::Buttons::Ok,
                           platform::Icon::Information);
        return false;
    }
    if (blank(text)) {
        env_.ui.messageBox(std::string(kHintCaption), std::string(kEmptyMessageRefused), platform::Buttons::Ok,
                           platform::Icon::Information);
        return false;
    }
    const std::int32_t own = env_.contacts.ownId();
    ChatMessageRecord record;
    record.kind = 0;
    record.senderId = own;
    record.sendTime = env_.clock.oleNow();
    SetLook(record, look);
    record.participants = window.participants();
    SetChatText(record, text, env_.messageKey);

    // The sender sees the message once, however many participants receive a copy.
    window.renderMessage(env_.contacts.ownName(), record, false);

    const auto participants = window.participants();
    for (std::int32_t i = 0; i < participants.count && i < ChatParticipants::kMaxCount; ++i) {
        const std::int32_t id = participants.ids[i];
        if (id == own) continue;
        record.receiverId = id;
        // The id is drawn before the contact check, so a participant skipped below still uses up
        // an id.
        record.messageId = nextMessageId();
        if (!env_.contacts.find(id)) continue;
        env_.peers.ensureLink(id);
        env_.peers.sendToPeer(id, EncodeChatPayload(record, false), false);
        if (participants.count > 2 && yield_) yield_();
        // Each queued copy carries its own receiver and id, which a receipt must match exactly.
        pending_.push_back(record);
        if (startTimer_) startTimer_();
        if (env_.history) env_.history->append(HistoryMessageOf(record, env_.messageKey));
    }
    return true;
}

bool ChatMessages::resendPass() {
    if (pending_.empty()) return false;
    // While the server is disconnected nothing is resent, but ages keep growing from the ids.
    // After reconnecting, old copies may therefore go straight to the give-up branch.
    if (!env_.peers.serverConnected()) return true;
    const std::uint32_t now = env_.clock.tickMs();
    // Walking backwards lets erase remove the current entry without shifting entries not yet
    // visited.
    for (std::size_t i = pending_.size(); i-- > 0;) {
        const std::uint32_t age = ageOf(pending_[i].messageId, now);
        // Age is measured from the id, not from the last resend, so once past the interval a copy
        // is resent on every pass.
        if (age <= kResendIntervalMs) continue;
        ChatMessageRecord record = pending_[i];
        ChatWindow* window = windows_.FindOrCreateChatWindow(record.participants, true);
        auto receiver = env_.contacts.find(record.receiverId);
        // A copy whose window or receiver is missing stays pending and is tried again on the next
        // pass.
        if (!window || !receiver) continue;
        env_.peers.ensureLink(record.receiverId);
        if (age > kGiveUpAfterMs) {
            window->renderMessage(FailureHeading(receiver->name), record, true);
            if (!window->alerted) {
                window->alerted = true;
                env_.alerts.queueWindow(*window);
            }
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            if (events_.sendFailed) events_.sendFailed(record, receiver->name);
            continue;
        }
        // After kRelayAfterMs the peer is switched to the relay before the copy is resent, flagged
        // as a resend.
        if (age > kRelayAfterMs) env_.peers.setRelay(record.receiverId);
        env_.peers.sendToPeer(record.receiverId, EncodeChatPayload(record, true), false);
    }
    return !pending_.empty();
}

void ChatMessages::sendReceipt(const ChatMessageRecord& record, bool forceServer) {
    ChatReceipt receipt;
    receipt.senderId = record.senderId;
    receipt.receiverId = record.receiverId;
    receipt.textLength = record.textLength;
    receipt.messageId = record.messageId;
    env_.peers.ensureLink(record.senderId);
    // Copying these four fields lets receiveReceipt match the sender's pending copy; a duplicate's
    // receipt is sent with forceServer set.
    env_.peers.sendToPeer(record.senderId, EncodePayload(CMD_CHAT_RECEIPT, receipt), forceServer);
}

void ChatMessages::receiveChat(const ChatMessageRecord& record, bool fromServerLink) {
    const std::int32_t own = env_.contacts.ownId();
    const bool system = record.kind == ChatMessageRecord::kSystemMessage;
    if (system) {
        // System messages skip the receiver and contact checks, but only those that arrive over
        // the server link are accepted.
        if (!fromServerLink) return;  // only the server speaks for the system
    } else if (record.receiverId != own || record.senderId == own || !env_.contacts.find(record.senderId)) {
        return;
    }
    const bool duplicate = record.messageId != 0 && seen_.contains(record.senderId, record.messageId);
    // A duplicate is still answered, so the sender can stop resending a copy whose first receipt
    // was lost; MessageId 0 asks for no receipt and is never treated as a duplicate.
    if (!system && record.messageId != 0) sendReceipt(record, duplicate);
    if (duplicate) return;
    if (system) {
        // System messages are never added to seen_.
        env_.alerts.queueSystemMessage();
        if (events_.systemMessage) events_.systemMessage(record);
        return;
    }
    seen_.add(record.senderId, record.messageId, env_.clock.tickMs());

    // A message is shown in a conversation its sender takes part in; a block that leaves him out
    // goes to the two-person conversation with him instead.
    ChatParticipants participants = record.participants;
    if (!participants.valid() || !participants.contains(record.senderId))
        participants = ChatParticipants::pair(own, record.senderId);
    ChatWindow* window = windows_.FindOrCreateChatWindow(participants, true);
    if (!window) return;
    auto sender = env_.contacts.find(record.senderId);
    std::string name = sender ? sender->name : std::string();
    // renderMessage reports whether it already alerted the user.
    bool notified = window->renderMessage(name, record, true);
    // The append's attention rule may have played the sound already; once is enough.
    if (!notified && !env_.settings.soundsOff) env_.ui.playSound(env_.settings.soundFile());
    if (!window->alerted) {
        window->alerted = true;
        env_.alerts.queueWindow(*window);
    }
    if (events_.messageShown) events_.messageShown(*window, record, ChatText(record, env_.messageKey), fromServerLink);
}

void ChatMessages::receiveReceipt(const ChatReceipt& receipt) {
    // All four fields must match; a receipt with no matching copy, such as a second receipt for
    // the same copy, is ignored.
    for (std::size_t i = pending_.size(); i-- > 0;) {
        const auto& p = pending_[i];
        if (p.senderId == receipt.senderId && p.receiverId == receipt.receiverId &&
            p.textLength == receipt.textLength && p.messageId == receipt.messageId) {
            ChatMessageRecord done = p;
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            if (events_.receiptArrived) events_.receiptArrived(done);
            return;
        }
    }
}

void ChatMessages::receiveTyping(const TypingNotice& notice) {
    // Only the notice of someone in that conversation, addressed to us, changes it.
    if (notice.receiverId != env_.contacts.ownId()) return;
    // false: a notice for a conversation that has no window is dropped rather than opening one.
    ChatWindow* window = windows_.FindOrCreateChatWindow(notice.participants, false);
    if (!window || !window->participants().contains(notice.senderId)) return;
    if (notice.typing == 1) window->showTypingNotice();
    else window->hideTypingNotice();
    if (events_.typingChanged) events_.typingChanged(*window, notice.typing == 1);
}

void ChatMessages::receiveMembers(const ConversationMembers& members, bool fromServerLink) {
    if (!fromServerLink || members.receiverId != env_.contacts.ownId()) return;
    ChatWindow* window = windows_.FindOrCreateChatWindow(members.before, false);
    if (!window) return;
    ChatParticipants added = members.added;
    // The count is clamped before use, so a bad count cannot reach past the ids array.
    added.count = std::clamp(added.count, 0, ChatParticipants::kMaxCount);
    window->addMembers(added);
}

void ChatMessages::inputChanged(ChatWindow& window, bool hasText) {
    const std::uint32_t now = env_.clock.tickMs();
    const auto& listed = window.listed();
    if (hasText) {
        // A typing notice goes out at most once per kTypingRepeatMs. After a notice at tick 0,
        // text at 3000 sends nothing and text at 5001 sends again.
        if (window.typingSentOnce && platform::tickElapsed(window.typingSentTick, now) < kTypingRepeatMs) return;
        // Typing is announced only in a one-to-one window with no audio or video open and a peer
        // who is not offline; the stop notice has none of these conditions.
        if (listed.size() != 1 || window.audioOpen || window.videoOpen) return;
        if (IsOfflineState(listed.front().stateText)) return;
    }
    if (listed.empty()) return;
    TypingNotice notice;
    notice.receiverId = listed.front().id;
    notice.senderId = env_.contacts.ownId();
    notice.typing = hasText ? 1 : 0;
    notice.participants = window.participants();
    env_.peers.ensureLink(notice.receiverId);
    env_.peers.sendToPeer(notice.receiverId, EncodePayload(CMD_TYPING, notice), false);
    // The stop notice also resets the clock, so typing again within kTypingRepeatMs of a stop
    // sends no new notice.
    window.typingSentTick = now;
    window.typingSentOnce = true;
}

}  // namespace orvane
