#pragma once
// Where fetched user details go: the own block, or the open two-person chat window with that user.
// It joins the details model of the contacts to the chat windows of the conversations.

#include <string_view>
#include <utility>

#include "client/contacts/friend_ports.h"
#include "client/conversations/chat_window.h"
#include "client/conversations/contact_directory.h"
#include "protocol/user_details_record.h"

namespace orvane {

class Profiles {
public:
    Profiles(const FriendDirectory& directory, ChatWindowList& windows, ServerSend send)
        : directory_(directory), windows_(windows), send_(std::move(send)) {}

    // CMD_USER_INFO for an account.
    void ask(std::string_view account);
    // A two-person window was shown: ask for the peer's details.
    void windowShown(const ChatWindow& window, const ContactDirectory& contacts);
    // The answer: into the own block, or the block of the open two-person window with that user.
    void onDetails(const UserDetails& details);
    // A saved update becomes the own block.
    void setOwn(const UserDetails& details) { own_ = details; }
    void logout() { own_ = UserDetails{}; }

    const UserDetails& own() const { return own_; }

private:
    const FriendDirectory& directory_;
    ChatWindowList& windows_;
    ServerSend send_;
    UserDetails own_;
};

}  // namespace orvane
