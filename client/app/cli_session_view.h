#pragma once
// The session's front end in orvane-cli: the login dialog is filled from the command line (or the
// login hand-off file) and confirmed at once; everything the windows would show becomes events.

#include <string>

#include "client/app/event_output.h"
#include "client/session/session.h"

namespace orvane::cli {

// Event words of the session.
std::string_view UserChangeName(UserChange change);
std::string_view GroupChangeName(GroupChange change);

class CliSessionView : public SessionView {
public:
    explicit CliSessionView(EventOutput& out) : out_(out) {}

    // The credentials the login dialog is filled with (--user, --password, --state).
    std::string userNumber;
    std::string password;
    std::string state;

    void runLoginDialog(TLoginForm& form) override;
    bool runSettingsDialog(TSystemSetForm& form, bool networkPage) override;
    void loginCancelled() override;
    void menuChanged(const SessionMenuState& menu) override;
    void treeChanged(const ContactTree& tree) override;
    void connected() override;
    void loginOk(const UserRecord& own) override;
    void loginRefused(const std::string& reason) override;
    void loggedOut() override;
    void presenceChanged(const UserRecord& user, const std::string& oldPresence) override;
    void groupListChanged(GroupChange change, const GroupRecord& group) override;
    void userListChanged(UserChange change, const UserRecord& user) override;
    void nicknameChanged(const UserRecord& user) override;
    void meetingInvited(const std::string& inviterNumber) override;

    // The "contacts" command: the tree as text, then one event per listed user.
    void listContacts(Session& session);

private:
    EventOutput& out_;
    std::string status_;
    std::size_t lastTreeUsers_ = static_cast<std::size_t>(-1);
};

}  // namespace orvane::cli
