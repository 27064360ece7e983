#pragma once
// The rules of a chat window that need no window: placement and size, the splitter's limits, when
// an appended fragment draws attention, and the texts of its notices and questions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr std::string_view kChatCaptionSuffix = "- 对话";
inline constexpr std::string_view kSystemWindowCaption = "系统消息";
inline constexpr std::string_view kParticipantListCaptionStart = "当前对话（";
inline constexpr std::string_view kParticipantListCaptionEnd = "）";
inline constexpr std::string_view kOfflineNoticeStart = "因为没有联机，";
inline constexpr std::string_view kOfflineNoticeEnd = " 要到下次登录才能收到您的消息！";
inline constexpr std::string_view kOneOfSeveralOffline = "某个用户";
inline constexpr std::string_view kSomeOffline = "某些用户";
inline constexpr std::string_view kTypingNoticeSuffix = " 正在输入消息...";
inline constexpr std::size_t kTypingNoticeMaxBytes = 46;  // GBK bytes
inline constexpr std::string_view kCloseQuestionStart = "有 ";
inline constexpr std::string_view kCloseQuestionEnd = " 个任务在本窗口还未结束，确定要关闭吗！";
// Presence texts that count as not reachable.
inline constexpr std::string_view kStateDisconnected = "断开";
inline constexpr std::string_view kStateAppearOffline = "显示为脱机";

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    bool operator==(const Rect&) const = default;
};

inline constexpr int kChatDesignWidth = 680;
inline constexpr int kChatDesignHeight = 500;
inline constexpr int kChatMinWidth = 500;
inline constexpr int kChatMinHeight = 396;
inline constexpr int kChatCascadeStep = 20;

// Where a new chat window goes: 20 pixels right of and below the last open one (at the work
// area's origin when that would leave the work area), else centred on the work area.
Rect PlaceChatWindow(int width, int height, const Rect& workArea, const std::optional<Rect>& lastWindow);

// Every size the window takes is at least 500 x 396.
Rect ClampChatWindowSize(Rect r);

// The splitter between view and input moves by `delta` (negative: up) unless the view would shrink
// to 144 pixels or less, the input panel below 118, the splitter above 80 pixels from the top or
// within 120 pixels of the bottom of the client area. Returns the new top, or none when refused.
std::optional<int> MoveSplitter(int splitterTop, int delta, int viewHeight, int inputHeight, int clientHeight);

// Whether appending to a window plays the message sound and flashes it.
struct AttentionState {
    bool focused = false;
    bool foreground = false;
    bool visible = false;
    bool alerted = false;
    bool soundsOff = false;
};
bool ShouldNotifyOnAppend(const AttentionState& s);

bool IsOfflineState(std::string_view stateText);

// "当前对话（N）" for a window of `count` participants (own user included).
std::string ParticipantListCaption(int count);

struct ListedParticipant {
    std::string name;     // display name
    std::string account;  // account number
    std::string stateText;
};
// "name(account) name(account) - 对话".
std::string ChatWindowCaption(const std::vector<ListedParticipant>& listed);
// The offline notice, or none when every listed participant is reachable.
std::optional<std::string> OfflineNoticeText(const std::vector<ListedParticipant>& listed, bool twoPersonWindow);
// The typing notice for the first listed participant, cut to 46 GBK bytes.
std::string TypingNoticeText(std::string_view name);
std::string CloseQuestion(int taskCount);

}  // namespace orvane
