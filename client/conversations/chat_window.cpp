/*
 * Implements a conversation's behaviour and the list of open conversations. A ChatWindow appends
 * rendered message HTML to its document, asks ShouldNotifyOnAppend whether to play the sound and
 * flash, and rebuilds its caption, participant list and offline or typing notice from the contact
 * directory. setShown and addMembers both lead to that rebuild. ChatWindowList owns the windows
 * through unique_ptr, matches them by participant set, numbers them with increasing serials and
 * tells its hooks when a window is made or is about to be dropped.
 */
#include "client/conversations/chat_window.h"

#include <algorithm>

#include "client/conversations/chat_record_text.h"
#include "client/conversations/history_store.h"

namespace orvane {
namespace {

constexpr std::uint32_t kTypingNoticeMs = 5000;
// A participant with this id turns the window into the system window for good.
constexpr std::int32_t kSystemId = -1;
constexpr std::string_view kCloseCaption = "提示";

}  // namespace

ChatWindow::ChatWindow(ChatEnvironment& env, int serial, const ChatParticipants& participants)
    : env_(env), serial_(serial), participants_(participants) {
    document_.setUp(env_.settings.interfaceColour, env_.settings.backgroundImage);
}

bool ChatWindow::appendHtml(std::string_view fragment) {
    document_.append(fragment);
    // The fragment is appended first, so it stays in the document even when no attention is drawn.
    AttentionState s{focused_, foreground_, visible_, alerted, env_.settings.soundsOff};
    if (!ShouldNotifyOnAppend(s)) return false;
    env_.ui.playSound(env_.settings.soundFile());
    env_.ui.flash();
    return true;
}

bool ChatWindow::renderMessage(std::string_view heading, const ChatMessageRecord& record, bool history) {
    // The text is deciphered once for display; the history entry deciphers it again through
    // HistoryMessageOf.
    std::string text = ChatText(record, env_.messageKey);
    bool notified = appendHtml(
        RenderMessageHtml(heading, record.sendTime, LookOf(record), text, env_.settings.programFolder));
    // Recording needs both the caller's request and a history store; the returned value is the
    // notification result either way.
    if (history && env_.history) {
        HistoryMessage m = HistoryMessageOf(record, env_.messageKey);
        env_.history->append(m);
    }
    return notified;
}

void ChatWindow::rebuildParticipants() {
    // Once a window is marked as the system window, every later call returns here.
    if (systemWindow_) return;  // the system window keeps its look for life
    const std::int32_t own = env_.contacts.ownId();
    listed_.clear();
    bool system = false;
    // The loop stops at kMaxCount even if count is larger. The own id and ids missing from the
    // directory are skipped, so listed_ can be shorter than count - 1.
    for (std::int32_t i = 0; i < participants_.count && i < ChatParticipants::kMaxCount; ++i) {
        std::int32_t id = participants_.ids[i];
        if (id == kSystemId) system = true;
        if (id == own) continue;
        if (auto contact = env_.contacts.find(id)) listed_.push_back(*contact);
    }
    // Any typing notice is cleared. An offline notice is replaced further down unless this turns
    // out to be the system window.
    if (noticeKind_ == NoticeKind::Typing) hideTypingNotice();
    // Built from the raw count, so participants missing from the directory are still counted.
    listCaption_ = ParticipantListCaption(participants_.count);
    std::vector<ListedParticipant> rows;
    for (const auto& c : listed_) rows.push_back({c.name, c.account, c.stateText});
    caption_ = ChatWindowCaption(rows);
    // The system window takes a fixed caption and returns before the offline check.
    if (system) {
        systemWindow_ = true;
        caption_ = std::string(kSystemWindowCaption);
        return;
    }
    noticeKind_ = NoticeKind::None;
    noticeText_.clear();
    if (auto notice = OfflineNoticeText(rows, participants_.count == 2)) {
        noticeKind_ = NoticeKind::Offline;
        noticeText_ = *notice;
    }
}

void ChatWindow::addMembers(const ChatParticipants& added) {
    for (std::int32_t i = 0; i < added.count && i < ChatParticipants::kMaxCount; ++i) {
        if (participants_.count >= ChatParticipants::kMaxCount) break;
        participants_.ids[participants_.count++] = added.ids[i];
    }
    rebuildParticipants();
}

void ChatWindow::showTypingNotice() {
    // The notice needs a listed participant to name, and it names the first one. The tick it
    // records starts the 5000 ms limit that typingTimer checks.
    if (listed_.empty()) return;
    noticeKind_ = NoticeKind::Typing;
    noticeText_ = TypingNoticeText(listed_.front().name);
    typingShownTick = env_.clock.tickMs();
}

void ChatWindow::hideTypingNotice() {
    noticeKind_ = NoticeKind::None;
    noticeText_.clear();
}

void ChatWindow::typingTimer() {
    if (noticeKind_ == NoticeKind::Typing &&
        platform::tickElapsed(typingShownTick, env_.clock.tickMs()) > kTypingNoticeMs)
        hideTypingNotice();
}

void ChatWindow::setShown(bool visible) {
    visible_ = visible;
    if (visible) {
        // Once alerted is set, ShouldNotifyOnAppend draws attention only while the window is
        // visible. Showing also refreshes the contact states through the rebuild.
        alerted = true;  // looked at by the person
        rebuildParticipants();
    }
}

void ChatWindow::setFocus(bool focused, bool foreground) {
    focused_ = focused;
    foreground_ = foreground;
}

bool ChatWindow::navigate(std::string_view address, ChatLinkHandler* handler) {
    LinkRoute route = RouteLink(address);
    // False lets the view follow the link. An OpenFile route with an empty id is still cancelled
    // but opens nothing, and other routes are only cancelled when no handler is given.
    if (!route.cancelNavigation()) return false;
    if (route.action == LinkAction::OpenFile) {
        if (!route.id.empty()) env_.ui.openWithDesktop(route.id);
    } else if (handler) {
        handler->handle(*this, route);
    }
    return true;
}

bool ChatWindow::confirmClose() {
    // Without a task store there are no tasks, so the window closes without asking.
    int n = env_.tasks ? env_.tasks->countTasks(*this) : 0;
    if (n <= 0) return true;
    return env_.ui.messageBox(std::string(kCloseCaption), CloseQuestion(n), platform::Buttons::OkCancel,
                              platform::Icon::Question) == platform::Answer::Ok;
}

ChatWindow* ChatWindowList::FindOrCreateChatWindow(const ChatParticipants& participants, bool create) {
    // A count outside the valid range returns before any links are made.
    if (participants.count <= 0 || participants.count > ChatParticipants::kMaxCount) return nullptr;
    const std::int32_t own = env_.contacts.ownId();
    // Links are ensured for every known participant, even when an existing window is found or
    // create is false.
    for (std::int32_t i = 0; i < participants.count; ++i) {
        std::int32_t id = participants.ids[i];
        if (id != own && env_.contacts.find(id)) env_.peers.ensureLink(id);
    }
    for (auto& w : windows_) {
        const auto& p = w->participants();
        if (p.count != participants.count) continue;
        bool all = true;
        // For example, an open window {1,2,3} matches a request for {3,1,2}.
        for (std::int32_t i = 0; i < p.count && all; ++i) all = participants.contains(p.ids[i]);
        if (all) return w.get();
    }
    if (!create) return nullptr;
    // Serials start at 1 and only grow, so a closed window's serial is never given to another.
    windows_.push_back(std::make_unique<ChatWindow>(env_, nextSerial_++, participants));
    ChatWindow* made = windows_.back().get();
    // The list is known from the start, so a hidden window can show a typing notice too.
    made->rebuildParticipants();
    if (hooks_.created) hooks_.created(*made);
    return made;
}

ChatWindow* ChatWindowList::findTwoPerson(std::int32_t peerId) {
    const std::int32_t own = env_.contacts.ownId();
    for (auto& w : windows_) {
        const auto& p = w->participants();
        // Only windows with exactly two participants match; a group window that contains the peer
        // does not.
        if (p.count == 2 && p.contains(own) && p.contains(peerId)) return w.get();
    }
    return nullptr;
}

void ChatWindowList::close(ChatWindow& window) {
    // Tasks are ended and the hook is called before erase_if destroys the window; after that, the
    // reference no longer points at a live window.
    if (env_.tasks) env_.tasks->endTasks(window);
    if (hooks_.closing) hooks_.closing(window);
    std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
}

void ChatWindowList::closeAll() {
    while (!windows_.empty()) close(*windows_.back());
}

ChatWindow* ChatWindowList::bySerial(int serial) {
    for (auto& w : windows_)
        if (w->serial() == serial) return w.get();
    return nullptr;
}

}  // namespace orvane
