/*
 * Implements the command-line session view: each session callback becomes one named event on the
 * EventOutput, and the login dialog is filled from the userNumber, password and state fields and
 * confirmed without waiting for input. Two fields hold back repeated output: status_ keeps the
 * last status text and lastTreeUsers_ the last user count reported for the tree, so menuChanged
 * and treeChanged emit only when these change. loggedOut resets the tree count. listContacts is
 * the one method driven by a command rather than by the session, and it reads the user list under
 * that list's mutex.
 */
#include "client/app/cli_session_view.h"

namespace orvane::cli {

std::string_view UserChangeName(UserChange change) {
    switch (change) {
    case UserChange::Initial: return "initial";
    case UserChange::Added: return "added";
    case UserChange::Presence: return "presence";
    case UserChange::Removed: return "removed";
    case UserChange::Moved: return "moved";
    }
    // Reached only for a value outside the listed cases, such as one cast from an integer, so the
    // event word is never empty.
    return "unknown";
}

std::string_view GroupChangeName(GroupChange change) {
    switch (change) {
    case GroupChange::Initial: return "initial";
    case GroupChange::Added: return "added";
    case GroupChange::Changed: return "changed";
    case GroupChange::Deleted: return "deleted";
    }
    return "unknown";
}

void CliSessionView::runLoginDialog(TLoginForm& form) {
    out_.emit("login-dialog");
    // An empty field leaves whatever the form already holds, so only the options actually given
    // override it.
    if (!userNumber.empty()) form.userName = userNumber;
    if (!password.empty()) form.password = password;
    if (!state.empty()) form.state = state;
    form.afterShown();
    // The second check cancels a form that pressOk left open, so the call does not return with the
    // dialog still waiting for input.
    if (form.result() == TLoginForm::Result::Open) form.pressOk();
    if (form.result() == TLoginForm::Result::Open) form.cancel();
}

bool CliSessionView::runSettingsDialog(TSystemSetForm&, bool networkPage) {
    // No window to edit in: the settings come from the command line and the settings store.
    out_.emit("settings-dialog", {{"page", networkPage ? "network" : "general"}});
    // Returns false whatever page is asked for; the form is not touched.
    return false;
}

void CliSessionView::loginCancelled() { out_.emit("login-cancelled"); }

void CliSessionView::menuChanged(const SessionMenuState& menu) {
    // Repeated menu updates with the same status text emit nothing; an empty label is stored but
    // not printed, so a later non-empty text is printed again.
    if (menu.statusLabel == status_) return;
    status_ = menu.statusLabel;
    if (!status_.empty()) out_.emit("status", {{"text", status_}});
}

void CliSessionView::treeChanged(const ContactTree& tree) {
    std::size_t users = 0;
    // Counts the User nodes anywhere in the tree; the bool from the comparison adds 0 or 1.
    tree.forEach([&](const ContactNode& n, int) { users += n.kind == ContactNode::Kind::User; });
    // A rebuild that keeps the same number of users emits nothing, so the rebuild count is
    // reported only alongside a change in the user count.
    if (users == lastTreeUsers_) return;
    lastTreeUsers_ = users;
    out_.emit("tree", {{"users", std::to_string(users)}, {"rebuilds", std::to_string(tree.rebuildCount())}});
}

void CliSessionView::connected() { out_.emit("connected"); }

void CliSessionView::loginOk(const UserRecord& own) {
    out_.emit("login-ok", {{"id", std::to_string(own.userId)}, {"number", own.userNumber}, {"nickname", own.nickname}});
}

void CliSessionView::loginRefused(const std::string& reason) { out_.emit("login-refused", {{"reason", reason}}); }

void CliSessionView::loggedOut() {
    // Back to the largest size_t, a count no tree reaches, so the first tree after the next login
    // is printed even when it has as many users as the last one.
    lastTreeUsers_ = static_cast<std::size_t>(-1);
    out_.emit("logged-out");
}

void CliSessionView::presenceChanged(const UserRecord& user, const std::string& oldPresence) {
    out_.emit("presence", {{"id", std::to_string(user.userId)},
                           {"number", user.userNumber},
                           {"nickname", user.nickname},
                           {"text", user.presence},
                           {"old", oldPresence}});
}

void CliSessionView::groupListChanged(GroupChange change, const GroupRecord& group) {
    // Groups from the initial download are not announced one by one.
    if (change == GroupChange::Initial) return;
    out_.emit("group-list", {{"change", std::string(GroupChangeName(change))},
                             {"name", group.name},
                             {"department", group.isDepartment() ? "1" : "0"}});
}

void CliSessionView::userListChanged(UserChange change, const UserRecord& user) {
    // The initial download shows as the tree; presence changes as presence events.
    if (change == UserChange::Initial || change == UserChange::Presence) return;
    out_.emit("user-list", {{"change", std::string(UserChangeName(change))},
                            {"id", std::to_string(user.userId)},
                            {"number", user.userNumber},
                            {"nickname", user.nickname}});
}

void CliSessionView::nicknameChanged(const UserRecord& user) {
    out_.emit("nickname", {{"id", std::to_string(user.userId)}, {"number", user.userNumber}, {"nickname", user.nickname}});
}

void CliSessionView::meetingInvited(const std::string& inviterNumber) {
    out_.emit("meeting-invite", {{"inviter", inviterNumber}});
}

void CliSessionView::listContacts(Session& session) {
    out_.emit("contacts", {{"tree", session.tree().render()}});
    ContactLists& lists = session.lists();
    // Held for the whole loop so the list cannot change while it is walked; every contact event is
    // emitted with the lock held.
    std::lock_guard lock(lists.users().mutex());
    for (const auto& u : lists.users().items()) {
        // A member reports its department id in the group field, anyone else the name of their
        // group.
        out_.emit("contact", {{"id", std::to_string(u->userId)},
                              {"number", u->userNumber},
                              {"nickname", u->nickname},
                              {"text", u->presence},
                              {"group", u->isMember() ? std::to_string(u->departmentId) : u->groupName}});
    }
}

}  // namespace orvane::cli
