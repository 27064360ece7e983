#pragma once
// Arranging the friend list through the server: remove and move a friend, give a remark name, add,
// rename and delete friend groups, each with its refusals. The client changes nothing itself; the
// server's list updates follow.

#include <optional>
#include <string>
#include <string_view>

#include "client/contacts/friend_ports.h"
#include "client/contacts/friend_requests.h"
#include "platform/clock.h"
#include "platform/ui.h"

namespace orvane {

inline constexpr std::string_view kRemoveQuestion = "您确定要删除该用户吗?";
inline constexpr std::string_view kRemoveCaption = "确认删除";
inline constexpr std::string_view kCannotRemoveUser = "不能删除该用户！";
inline constexpr std::string_view kCannotChangeUser = "不能修改该用户！";
inline constexpr std::string_view kCannotChangeGroup = "不能修改该组！";
inline constexpr std::string_view kCannotDeleteGroup = "不能删除该组！";
inline constexpr std::string_view kRemarkMessage = "您将修改备注名";
inline constexpr std::string_view kAddGroupMessage = "您将填加组";
inline constexpr std::string_view kRenameGroupStart = "您将修改组[";
inline constexpr std::string_view kDeleteGroupStart = "您将删除组[";
inline constexpr std::string_view kGroupOpCaption = "组操作";
inline constexpr std::string_view kRemarkCaption = "好友操作";
inline constexpr std::size_t kGroupMessageMaxChars = 32;
inline constexpr std::size_t kGroupNameMaxChars = 20;
inline constexpr std::size_t kRemarkMaxChars = 20;

// TFormFriendRemark: the field keeps what was typed the previous time.
struct RemarkDialog {
    bool showing = false;
    std::string message;
    FriendPanel upper;
    std::string field;
};

// TFormGroupOp: the field keeps its previous text.
struct GroupDialog {
    enum class Op { Add, Rename, Delete };
    bool showing = false;
    Op op = Op::Add;
    std::string message;
    bool fieldEnabled = true;
    std::string field;
    std::string group;  // the group renamed or deleted
};

class FriendGroups {
public:
    FriendGroups(platform::Ui& ui, const platform::Clock& clock, const FriendDirectory& directory, ServerSend send,
                 FriendRequests& requests)
        : ui_(ui), clock_(clock), directory_(directory), send_(std::move(send)), requests_(requests) {}

    // "删除好友(&D)"
    void removeContact(const std::optional<FriendContactInfo>& selected);
    // "更换组(&A)...": the friend operation dialog in move mode; its "确定" sends the move.
    bool moveContact(const std::optional<FriendContactInfo>& selected);

    // "修改备注名"
    bool editRemark(const std::optional<FriendContactInfo>& selected);
    void setRemark(std::string_view typed);
    void confirmRemark();

    // "添加组(&S)", "修改组名(&M)", "删除组(&D)"
    void addGroup();
    bool renameGroup(const std::optional<FriendGroupInfo>& selected);
    bool deleteGroup(const std::optional<FriendGroupInfo>& selected);
    void setGroupField(std::string_view typed);
    void confirmGroup();
    void cancelGroup() { groupDialog_.showing = false; }

    const RemarkDialog& remarkDialog() const { return remarkDialog_; }
    const GroupDialog& groupDialog() const { return groupDialog_; }
    void cancelRemark() { remarkDialog_.showing = false; }

private:
    bool refuse(std::string_view text);
    bool mayChange(const FriendContactInfo& contact);
    FriendPanel panelOf(const FriendContactInfo& c) const;

    platform::Ui& ui_;
    const platform::Clock& clock_;
    const FriendDirectory& directory_;
    ServerSend send_;
    FriendRequests& requests_;
    RemarkDialog remarkDialog_;
    std::string remarkAccount_;
    GroupDialog groupDialog_;
};

}  // namespace orvane
