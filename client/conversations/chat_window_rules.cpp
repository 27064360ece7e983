/*
 * Pure rules behind a chat window's layout, attention and texts: placement and minimum size,
 * splitter limits, when an append sounds and flashes, and the strings built from the listed
 * participants. Nothing here keeps state; callers pass in everything these rules read.
 */
#include "client/conversations/chat_window_rules.h"

#include <algorithm>

#include "platform/gbk.h"

namespace orvane {

Rect PlaceChatWindow(int width, int height, const Rect& workArea, const std::optional<Rect>& lastWindow) {
    Rect r{0, 0, width, height};
    if (lastWindow) {
        // Each new window cascades from the last one. If the cascaded window would leave the work
        // area, it goes to 0,0 instead.
        r.left = lastWindow->left + kChatCascadeStep;
        r.top = lastWindow->top + kChatCascadeStep;
        if (r.left < workArea.left || r.top < workArea.top || r.right() > workArea.right() ||
            r.bottom() > workArea.bottom()) {
            r.left = 0;
            r.top = 0;
        }
        return r;
    }
    // For the first window, which is centred: with a work area 1000 wide starting at 0 and a
    // window 400 wide, left is 300.
    r.left = workArea.left + (workArea.width - width) / 2;
    r.top = workArea.top + (workArea.height - height) / 2;
    return r;
}

Rect ClampChatWindowSize(Rect r) {
    r.width = std::max(r.width, kChatMinWidth);
    r.height = std::max(r.height, kChatMinHeight);
    return r;
}

std::optional<int> MoveSplitter(int splitterTop, int delta, int viewHeight, int inputHeight, int clientHeight) {
    // A move up is refused if the view would be 144 or less, a move down if the input would drop
    // below 118. The new top must also stay within 80..clientHeight-120; with a client height of
    // 600, a top of 500 is refused.
    if (delta < 0 && viewHeight + delta <= 144) return std::nullopt;
    if (delta > 0 && inputHeight - delta < 118) return std::nullopt;
    int top = splitterTop + delta;
    if (top < 80 || top > clientHeight - 120) return std::nullopt;
    return top;
}

bool ShouldNotifyOnAppend(const AttentionState& s) {
    if (s.focused || s.foreground || s.soundsOff) return false;
    // Hidden and never shown (alerted false, visible false): notify. Shown and visible but
    // unfocused: notify. Shown earlier, now hidden: no notification.
    return (!s.alerted && !s.visible) || (s.alerted && s.visible);
}

bool IsOfflineState(std::string_view stateText) {
    return stateText == kStateDisconnected || stateText == kStateAppearOffline;
}

std::string ParticipantListCaption(int count) {
    // count - 1 leaves out the own user, so three participants give 2.
    return std::string(kParticipantListCaptionStart) + std::to_string(count - 1) + std::string(kParticipantListCaptionEnd);
}

std::string ChatWindowCaption(const std::vector<ListedParticipant>& listed) {
    std::string caption;
    for (const auto& p : listed) caption += p.name + "(" + p.account + ")" + " ";
    return caption + std::string(kChatCaptionSuffix);
}

std::optional<std::string> OfflineNoticeText(const std::vector<ListedParticipant>& listed, bool twoPersonWindow) {
    std::vector<const ListedParticipant*> offline;
    for (const auto& p : listed)
        if (IsOfflineState(p.stateText)) offline.push_back(&p);
    if (offline.empty()) return std::nullopt;
    std::string who;
    if (twoPersonWindow) who = offline.front()->name;
    else who = std::string(offline.size() == 1 ? kOneOfSeveralOffline : kSomeOffline);
    return std::string(kOfflineNoticeStart) + who + std::string(kOfflineNoticeEnd);
}

std::string TypingNoticeText(std::string_view name) {
    // The cut is made on GBK bytes, then the text is converted back, so the limit counts GBK
    // bytes.
    std::string gbk = platform::gbk::fromUtf8(std::string(name) + std::string(kTypingNoticeSuffix));
    gbk.resize(platform::gbk::fittingPrefix(gbk, kTypingNoticeMaxBytes));
    return platform::gbk::toUtf8(gbk);
}

std::string CloseQuestion(int taskCount) {
    return std::string(kCloseQuestionStart) + std::to_string(taskCount) + std::string(kCloseQuestionEnd);
}

}  // namespace orvane
