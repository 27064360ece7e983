#pragma once
// Add-friend requests: the friend operation dialog in its uses (asking, answering an invitation,
// seeing an answer, moving a friend), the queue of friend system messages, and the controller that
// checks an invitation before asking and answers every received invitation exactly once.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/contacts/friend_ports.h"
#include "client/contacts/friend_search.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "protocol/chat_message_record.h"
#include "protocol/friend_records.h"

namespace orvane {

inline constexpr std::string_view kFriendOperCaption = "好友操作";
inline constexpr std::string_view kRequestPanelCaption = "请求操作";
inline constexpr std::string_view kAnswerPanelCaption = "接受操作";
inline constexpr std::string_view kRequestMessage = "您将添加好友";
inline constexpr std::string_view kInvitationMessageStart = "收到邀请:";
inline constexpr std::size_t kInvitationMessageMaxBytes = 29;
inline constexpr std::string_view kAcceptedMessage = "对方接受了您的邀请";
inline constexpr std::string_view kRefusedMessage = "对方拒绝了您的邀请";
inline constexpr std::string_view kMoveMessage = "修改好友组";
inline constexpr std::string_view kSelectUserRefused = "请选定要添加的用户!";
inline constexpr std::string_view kAddSelfRefused = "您不能添加自己为好友!";
inline constexpr std::string_view kAlreadyFriendRefused = "该用户已是您的好友!";
inline constexpr std::size_t kFriendNoteMaxChars = 20;

// The upper panel: who the dialog is about.
struct FriendPanel {
    std::string account;
    std::string name;  // signature (search rows, notices) or name (contacts)
    std::string shortNumber;
    std::string sex;   // "男" / "女"
    std::string age;
};

// Pixel layout of the dialog: the buttons sit 10 pixels below the lowest visible panel and the
// client area ends 20 pixels below them.
inline constexpr int kGroupListBottom = 160;
inline constexpr int kLowerPanelBottom = 258;
inline constexpr int kButtonHeight = 25;

class FriendOperDialog {
public:
    enum class Use { None, Request, Invitation, Accepted, Refused, Move };

    // Each preparation fills the group list: "我的好友" first, then every friend group of the list
    // other than it, in list order; a preset group found there is selected, else the first.
    void prepareRequest(const FriendPanel& who, const std::vector<FriendGroupInfo>& groups);
    void prepareNotice(const FriendNotice& notice, const std::vector<FriendGroupInfo>& groups, double oleNow);
    void prepareMove(const FriendPanel& who, const std::string& currentGroup, const std::vector<FriendGroupInfo>& groups);

    void setNote(std::string_view typed);
    // The "接受" / "拒绝" boxes of an invitation; the note is editable only while refusing.
    void chooseAccept(bool accept);
    void selectGroup(int index);

    Use use() const { return use_; }
    bool showing = false;
    std::string message;
    FriendPanel upper;
    std::string lowerCaption;
    bool lowerVisible = false;
    bool lowerEnabled = false;
    bool choiceVisible = false;  // the "接受" and "拒绝" boxes
    bool acceptTicked = false;
    bool noteEnabled = false;
    bool noteReadOnly = false;
    std::string note;
    bool groupListEnabled = false;
    std::vector<std::string> groups;
    int selectedGroup = 0;
    int buttonsTop = 0;
    int clientHeight = 0;

    std::string chosenGroup() const;
    // The account the dialog is about.
    std::string account() const { return upper.account; }

private:
    void fillGroups(const std::vector<FriendGroupInfo>& list, const std::string& preset);
    void layout();
    Use use_ = Use::None;
};

// Friend system messages waiting to be shown, oldest first.
class FriendNoticeQueue {
public:
    void push(const ChatMessageRecord& record) { queue_.push_back(record); }
    std::optional<ChatMessageRecord> take();
    std::size_t size() const { return queue_.size(); }
    bool empty() const { return queue_.empty(); }

private:
    std::deque<ChatMessageRecord> queue_;
};

class FriendRequests {
public:
    FriendRequests(platform::Ui& ui, const platform::Clock& clock, const FriendDirectory& directory, ServerSend send)
        : ui_(ui), clock_(clock), directory_(directory), send_(std::move(send)), search_(clock, send_) {}

    FriendSearch& search() { return search_; }
    FriendOperDialog& dialog() { return dialog_; }
    FriendNoticeQueue& notices() { return notices_; }

    // "添加好友" of the search window: checks, then the dialog in request mode.
    bool invite();

    // The same for an account named directly (orvane-cli): the checks, then the request with the
    // group (when listed) and the note.
    bool inviteAccount(const std::string& account, const std::string& group, const std::string& note);

    // A friend system message arrived (queued until the person opens its alert).
    void noticeArrived(const ChatMessageRecord& record) { notices_.push(record); }
    // The person opened the system alert: the oldest notice is shown unless the dialog is up.
    bool openNextNotice();

    // "确定" and "取消" (or closing) of the dialog.
    void confirm();
    void cancel();

private:
    void sendOp(FriendOpKind kind, const std::string& group, const std::string& note);

    platform::Ui& ui_;
    const platform::Clock& clock_;
    const FriendDirectory& directory_;
    ServerSend send_;
    FriendSearch search_;
    FriendOperDialog dialog_;
    FriendNoticeQueue notices_;
    bool invitationOpen_ = false;  // an invitation on screen not yet answered
};

}  // namespace orvane
