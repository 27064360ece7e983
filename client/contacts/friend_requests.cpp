/*
 * Drives the friend operation dialog and the add-friend requests around it. The dialog is filled
 * by one of the prepare methods, which set its use, texts, enabled controls, group list and pixel
 * layout. The user's edits go through setNote, chooseAccept and selectGroup, which respect those
 * flags. FriendRequests checks a chosen account before opening the dialog in request mode, and
 * takes queued system messages one at a time when the user opens the alert. On confirm or cancel
 * it turns the dialog's use and choices into one friend operation record sent to the server. An
 * invitation is answered once: confirm sends accept or refuse, cancel sends refuse, and the open
 * flag blocks a second answer.
 */
#include "client/contacts/friend_requests.h"

#include "client/contacts/friend_texts.h"
#include "protocol/command_catalogue.h"

namespace orvane {
namespace {

constexpr std::string_view kHintCaption = "提示";

// Round trip through GBK so that the cut counts GBK bytes rather than UTF-8 bytes, and the result
// comes back as UTF-8.
std::string cutGbk(std::string_view utf8, std::size_t maxBytes) { return FromRecordText(ToRecordText(utf8, maxBytes)); }

}  // namespace

void FriendOperDialog::fillGroups(const std::vector<FriendGroupInfo>& list, const std::string& preset) {
    // The my-friends group always comes first, so the list is never empty and index 0 is always
    // valid.
    groups.assign(1, std::string(kMyFriendsGroup));
    for (const auto& g : list)
        if (!g.department && g.name != kMyFriendsGroup) groups.push_back(g.name);
    selectedGroup = 0;
    // With an empty preset the first entry stays selected; if the name occurs more than once, the
    // last match wins.
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (!preset.empty() && groups[i] == preset) selectedGroup = static_cast<int>(i);
}

void FriendOperDialog::layout() {
    // For example, with the lower panel shown the buttons sit at 258+10=268 and the height is
    // 268+25+20=313; without it they are 170 and 215.
    int lowest = lowerVisible ? kLowerPanelBottom : kGroupListBottom;
    buttonsTop = lowest + 10;
    clientHeight = buttonsTop + kButtonHeight + 20;
}

void FriendOperDialog::prepareRequest(const FriendPanel& who, const std::vector<FriendGroupInfo>& list) {
    use_ = Use::Request;
    upper = who;
    message = std::string(kRequestMessage);
    lowerCaption = std::string(kRequestPanelCaption);
    lowerVisible = lowerEnabled = true;
    choiceVisible = false;
    acceptTicked = false;
    noteEnabled = true;
    noteReadOnly = false;
    note.clear();
    groupListEnabled = true;
    fillGroups(list, {});
    layout();
}

void FriendOperDialog::prepareNotice(const FriendNotice& notice, const std::vector<FriendGroupInfo>& list, double oleNow) {
    const UserRecord& other = notice.other;
    upper = FriendPanel{FromRecordText(other.userNumber), FromRecordText(other.nickname),
                        std::to_string(other.shortNumber), SexText(other.sex),
                        std::to_string(AgeOf(other.birthDate, oleNow))};
    noteReadOnly = false;
    note.clear();
    switch (notice.kind) {
        case FriendNoticeKind::Invitation:
            use_ = Use::Invitation;
            lowerCaption = std::string(kAnswerPanelCaption);
            lowerVisible = lowerEnabled = true;
            choiceVisible = true;
            acceptTicked = true;
            noteEnabled = false;
            groupListEnabled = true;
            fillGroups(list, {});
            // The sender's presence text follows the prefix, and the whole message is cut to 29
            // GBK bytes.
            message = cutGbk(std::string(kInvitationMessageStart) + FromRecordText(other.presence),
                             kInvitationMessageMaxBytes);
            break;
        case FriendNoticeKind::Accepted:
            use_ = Use::Accepted;
            lowerVisible = false;
            lowerEnabled = false;
            choiceVisible = false;
            groupListEnabled = false;
            fillGroups(list, FromRecordText(other.groupName));
            // A group not in the own list is still shown as the one the friend went to.
            if (groups[selectedGroup] != FromRecordText(other.groupName) && !other.groupName.empty()) {
                groups.push_back(FromRecordText(other.groupName));
                selectedGroup = static_cast<int>(groups.size() - 1);
            }
            message = std::string(kAcceptedMessage);
            break;
        case FriendNoticeKind::Refused:
        default:
            use_ = Use::Refused;
            lowerVisible = true;
            lowerEnabled = false;
            choiceVisible = false;
            acceptTicked = false;  // "拒绝" ticked
            noteEnabled = true;
            noteReadOnly = true;
            // The refusal note arrives in the presence field and is shown read-only.
            note = FromRecordText(other.presence);
            groupListEnabled = true;
            fillGroups(list, {});
            message = std::string(kRefusedMessage);
            break;
    }
    layout();
}

void FriendOperDialog::prepareMove(const FriendPanel& who, const std::string& currentGroup,
                                   const std::vector<FriendGroupInfo>& list) {
    use_ = Use::Move;
    upper = who;
    message = std::string(kMoveMessage);
    lowerVisible = lowerEnabled = false;
    choiceVisible = false;
    groupListEnabled = true;
    fillGroups(list, currentGroup);
    layout();
}

void FriendOperDialog::setNote(std::string_view typed) {
    // Ignored when the note is disabled (accepting an invitation) or read-only (a shown refusal);
    // otherwise apostrophes are dropped and the text is cut to 20 characters.
    if (!noteEnabled || noteReadOnly) return;
    note = FieldText(typed, kFriendNoteMaxChars);
}

void FriendOperDialog::chooseAccept(bool accept) {
    if (use_ != Use::Invitation) return;
    acceptTicked = accept;
    // Accepting disables the note and refusing enables it; any text already typed is kept.
    noteEnabled = !accept;
}

void FriendOperDialog::selectGroup(int index) {
    // An out-of-range index or a disabled list leaves the choice unchanged.
    if (groupListEnabled && index >= 0 && index < static_cast<int>(groups.size())) selectedGroup = index;
}

std::string FriendOperDialog::chosenGroup() const {
    // Empty when the index is out of range.
    return selectedGroup >= 0 && selectedGroup < static_cast<int>(groups.size()) ? groups[selectedGroup] : std::string();
}

std::optional<ChatMessageRecord> FriendNoticeQueue::take() {
    // An empty queue gives nullopt, which ends the loop in openNextNotice.
    if (queue_.empty()) return std::nullopt;
    ChatMessageRecord r = queue_.front();
    queue_.pop_front();
    return r;
}

bool FriendRequests::invite() {
    std::string account = search_.selectedAccount();
    auto refuse = [&](std::string_view text) {
        ui_.messageBox(std::string(kHintCaption), std::string(text), platform::Buttons::Ok, platform::Icon::Information);
        return false;
    };
    // The checks run in order: a row selected, not oneself, not already in the friend list; the
    // first failure shows its hint and returns false.
    if (account.empty()) return refuse(kSelectUserRefused);
    if (account == directory_.ownLoginName()) return refuse(kAddSelfRefused);
    if (directory_.contactByAccount(account)) return refuse(kAlreadyFriendRefused);
    // selectedAccount was non-empty, so selected() indexes an existing row; the panel takes the
    // first five grid columns.
    const auto& row = search_.rows()[search_.selected()];
    dialog_.prepareRequest(FriendPanel{row[0], row[1], row[2], row[3], row[4]}, directory_.groups());
    dialog_.showing = true;
    return true;
}

bool FriendRequests::inviteAccount(const std::string& account, const std::string& group, const std::string& note) {
    auto refuse = [&](std::string_view text) {
        ui_.messageBox(std::string(kHintCaption), std::string(text), platform::Buttons::Ok, platform::Icon::Information);
        return false;
    };
    if (account.empty()) return refuse(kSelectUserRefused);
    if (account == directory_.ownLoginName()) return refuse(kAddSelfRefused);
    if (directory_.contactByAccount(account)) return refuse(kAlreadyFriendRefused);
    dialog_.prepareRequest(FriendPanel{account, {}, {}, {}, {}}, directory_.groups());
    // A group that is not in the list leaves the default first entry selected.
    for (std::size_t i = 0; i < dialog_.groups.size(); ++i)
        if (dialog_.groups[i] == group) dialog_.selectGroup(static_cast<int>(i));
    dialog_.setNote(note);
    dialog_.showing = true;
    // The dialog is prepared, shown and confirmed at once, so the request is sent without waiting
    // for a click.
    confirm();
    return true;
}

bool FriendRequests::openNextNotice() {
    // While the dialog is up, notices stay queued for a later call.
    if (dialog_.showing) return false;
    while (auto record = notices_.take()) {
        auto notice = FriendNotice::fromChatRecord(*record);
        // Records that are not friend notices are dropped from the queue, and the loop tries the
        // next one.
        if (!notice) continue;  // not a friend notice: nothing to show
        dialog_.prepareNotice(*notice, directory_.groups(), clock_.oleNow());
        dialog_.showing = true;
        // Only an invitation needs an answer, so only it sets the flag that confirm and cancel
        // consume.
        invitationOpen_ = dialog_.use() == FriendOperDialog::Use::Invitation;
        return true;
    }
    return false;
}

void FriendRequests::sendOp(FriendOpKind kind, const std::string& group, const std::string& note) {
    FriendOp op;
    op.kind = kind;
    op.ownName = ToRecordText(directory_.ownLoginName(), 20);
    // The account comes from the dialog's upper panel; the note is cut to 30 GBK bytes, and the
    // names and group to 20.
    op.account = ToRecordText(dialog_.account(), 20);
    op.groupName = ToRecordText(group, 20);
    op.note = ToRecordText(note, 30);
    send_(EncodePayload(CMD_FRIEND_OP, op));
}

void FriendRequests::confirm() {
    if (!dialog_.showing) return;
    dialog_.showing = false;
    switch (dialog_.use()) {
        case FriendOperDialog::Use::Request:
            sendOp(FriendOpKind::Invite, dialog_.chosenGroup(), dialog_.note);
            break;
        case FriendOperDialog::Use::Invitation:
            // Without an open invitation nothing is sent, so the invitation is answered at most
            // once.
            if (!invitationOpen_) break;
            invitationOpen_ = false;
            if (dialog_.acceptTicked) sendOp(FriendOpKind::Accept, dialog_.chosenGroup(), dialog_.note);
            else sendOp(FriendOpKind::Refuse, {}, dialog_.note);
            break;
        case FriendOperDialog::Use::Move:
            sendOp(FriendOpKind::Move, dialog_.chosenGroup(), {});
            break;
        // Accepted and Refused notices only inform the user, so confirming them sends nothing.
        default:
            break;
    }
}

void FriendRequests::cancel() {
    if (!dialog_.showing) return;
    dialog_.showing = false;
    // Closing an unanswered invitation counts as refusing it, with whatever note was typed.
    if (dialog_.use() == FriendOperDialog::Use::Invitation && invitationOpen_) {
        invitationOpen_ = false;
        sendOp(FriendOpKind::Refuse, {}, dialog_.note);
    }
}

}  // namespace orvane
