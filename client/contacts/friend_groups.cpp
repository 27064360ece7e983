/*
 * Turns friend-list menu actions into server commands and holds the state of the remark and group
 * dialogs that collect their input. Each action first checks the sign-in state and the selection.
 * When the contact or group may not be changed, it shows a hint box and stops. Otherwise it either
 * sends a record at once or fills a dialog, and that dialog's confirm method later builds the
 * record from the stored fields and sends it. Moving a friend is handed to the friend operation
 * dialog owned by FriendRequests, whose confirm sends the move. Nothing in the local list is
 * changed here.
 */
#include "client/contacts/friend_groups.h"

#include "client/contacts/friend_texts.h"
#include "protocol/command_catalogue.h"
#include "protocol/friend_records.h"

namespace orvane {
namespace {

constexpr std::string_view kHintCaption = "提示";

// Department groups and the fixed my-friends group may be neither renamed nor deleted.
bool fixedGroup(const FriendGroupInfo& g) { return g.department || g.name == kMyFriendsGroup; }

}  // namespace

// Always returns false, so a check can end with return refuse(...) and report the refusal to its
// caller in one step.
bool FriendGroups::refuse(std::string_view text) {
    ui_.messageBox(std::string(kHintCaption), std::string(text), platform::Buttons::Ok, platform::Icon::Information);
    return false;
}

// The age shown is computed from the birth date and the clock's current time rather than stored.
FriendPanel FriendGroups::panelOf(const FriendContactInfo& c) const {
    return FriendPanel{c.account, c.name, std::to_string(c.shortNumber), SexText(c.sex),
                       std::to_string(AgeOf(c.birthDate, clock_.oleNow()))};
}

// The own user, and organisation members when the own user is one too, are not changed.
bool FriendGroups::mayChange(const FriendContactInfo& contact) {
    // The own user is matched by id when the own record is available, and otherwise by comparing
    // the account with the login name.
    auto own = directory_.own();
    bool isOwn = own ? own->id == contact.id : contact.account == directory_.ownLoginName();
    if (isOwn || (own && own->organisation && contact.organisation)) return refuse(kCannotChangeUser);
    return true;
}

void FriendGroups::removeContact(const std::optional<FriendContactInfo>& selected) {
    // The question comes before any check, so a refused removal is reported only after the user
    // has agreed; cancelling or having no selection ends silently.
    auto answer = ui_.messageBox(std::string(kRemoveCaption), std::string(kRemoveQuestion), platform::Buttons::OkCancel,
                                 platform::Icon::Question);
    if (answer != platform::Answer::Ok || !selected) return;
    auto own = directory_.own();
    bool isOwn = own ? own->id == selected->id : selected->account == directory_.ownLoginName();
    // Unlike mayChange, any organisation member is refused here, whatever the own user is.
    if (isOwn || selected->organisation) {
        refuse(kCannotRemoveUser);
        return;
    }
    FriendOp op;
    op.kind = FriendOpKind::Remove;
    // Both names are converted to GBK and cut to 20 bytes to fit the record.
    op.ownName = ToRecordText(directory_.ownLoginName(), 20);
    op.account = ToRecordText(selected->account, 20);
    send_(EncodePayload(CMD_FRIEND_OP, op));
}

bool FriendGroups::moveContact(const std::optional<FriendContactInfo>& selected) {
    if (!directory_.signedIn() || !selected || !mayChange(*selected)) return false;
    // The move uses the shared friend operation dialog, preset to the contact's current group;
    // FriendRequests::confirm sends it.
    auto& dialog = requests_.dialog();
    dialog.prepareMove(panelOf(*selected), selected->groupName, directory_.groups());
    dialog.showing = true;
    return true;
}

bool FriendGroups::editRemark(const std::optional<FriendContactInfo>& selected) {
    if (!directory_.signedIn() || !selected || !mayChange(*selected)) return false;
    remarkDialog_.message = std::string(kRemarkMessage);
    remarkDialog_.upper = panelOf(*selected);
    remarkDialog_.showing = true;
    // The account is kept separately so that confirmRemark can send it after the user has edited
    // the field.
    remarkAccount_ = selected->account;
    return true;
}

// Cut to 20 characters here and again to 20 GBK bytes when sent; unlike the group field,
// apostrophes are kept.
void FriendGroups::setRemark(std::string_view typed) { remarkDialog_.field = FirstChars(typed, kRemarkMaxChars); }

void FriendGroups::confirmRemark() {
    if (!remarkDialog_.showing) return;
    // Hidden before sending, so a second confirm sends nothing.
    remarkDialog_.showing = false;
    FriendRemark remark;
    remark.ownName = ToRecordText(directory_.ownLoginName(), 20);
    remark.account = ToRecordText(remarkAccount_, 20);
    remark.remark = ToRecordText(remarkDialog_.field, 20);
    send_(EncodePayload(CMD_FRIEND_REMARK, remark));
}

void FriendGroups::addGroup() {
    groupDialog_.op = GroupDialog::Op::Add;
    groupDialog_.message = std::string(kAddGroupMessage);
    groupDialog_.fieldEnabled = true;
    // The field keeps its previous text; only the name of the renamed or deleted group is cleared.
    groupDialog_.group.clear();
    groupDialog_.showing = true;
}

bool FriendGroups::renameGroup(const std::optional<FriendGroupInfo>& selected) {
    if (!directory_.signedIn() || !selected) return false;
    if (fixedGroup(*selected)) return refuse(kCannotChangeGroup);
    groupDialog_.op = GroupDialog::Op::Rename;
    // The message is the prefix, the group name and a closing bracket, cut to 32 characters, so a
    // long name loses its tail.
    groupDialog_.message = FirstChars(std::string(kRenameGroupStart) + selected->name + "]", kGroupMessageMaxChars);
    groupDialog_.fieldEnabled = true;
    groupDialog_.group = selected->name;
    groupDialog_.showing = true;
    return true;
}

bool FriendGroups::deleteGroup(const std::optional<FriendGroupInfo>& selected) {
    if (!selected) return false;
    if (fixedGroup(*selected)) return refuse(kCannotDeleteGroup);
    groupDialog_.op = GroupDialog::Op::Delete;
    groupDialog_.message = FirstChars(std::string(kDeleteGroupStart) + selected->name + "]", kGroupMessageMaxChars);
    // The field shows the group name but is disabled, so setGroupField leaves it unchanged.
    groupDialog_.fieldEnabled = false;
    groupDialog_.field = selected->name;
    groupDialog_.group = selected->name;
    groupDialog_.showing = true;
    return true;
}

void FriendGroups::setGroupField(std::string_view typed) {
    if (groupDialog_.fieldEnabled) groupDialog_.field = FieldText(typed, kGroupNameMaxChars);
}

void FriendGroups::confirmGroup() {
    if (!groupDialog_.showing) return;
    // The dialog closes even when an empty name makes Add or Rename send nothing.
    groupDialog_.showing = false;
    GroupOp op;
    op.ownName = ToRecordText(directory_.ownLoginName(), 20);
    switch (groupDialog_.op) {
        case GroupDialog::Op::Add:
            if (groupDialog_.field.empty()) return;
            op.kind = GroupOpKind::Add;
            op.name = ToRecordText(groupDialog_.field, 20);
            break;
        case GroupDialog::Op::Rename:
            if (groupDialog_.field.empty()) return;
            op.kind = GroupOpKind::Rename;
            // Rename sends the old name from group and the new one from the typed field.
            op.name = ToRecordText(groupDialog_.group, 20);
            op.newName = ToRecordText(groupDialog_.field, 20);
            break;
        case GroupDialog::Op::Delete:
            op.kind = GroupOpKind::Delete;
            op.name = ToRecordText(groupDialog_.group, 20);
            break;
    }
    send_(EncodePayload(CMD_GROUP_OP, op));
}

}  // namespace orvane
