/*
 * Routes fetched user details. ask sends CMD_USER_INFO carrying the own login name and the
 * account, each cut to a 20-byte record field. windowShown asks for the peer of a newly shown
 * two-person chat, and onDetails files the answer.
 */
#include "client/session/profiles.h"

#include "client/contacts/friend_texts.h"
#include "protocol/command_catalogue.h"
#include "protocol/record_codec.h"

namespace orvane {

void Profiles::ask(std::string_view account) {
    UserInfoRequest request;
    request.ownName = ToRecordText(directory_.ownLoginName(), 20);
    request.account = ToRecordText(account, 20);
    send_(EncodePayload(CMD_USER_INFO, request));
}

void Profiles::windowShown(const ChatWindow& window, const ContactDirectory& contacts) {
    const auto& p = window.participants();
    if (p.count != 2) return;
    std::int32_t peer = p.ids[0] == contacts.ownId() ? p.ids[1] : p.ids[0];
    if (auto contact = contacts.find(peer)) ask(contact->account);
}

// Answers that arrive while signed out are dropped. So is an answer for a user with no open
// two-person window.
void Profiles::onDetails(const UserDetails& details) {
    if (!directory_.signedIn()) return;
    if (FromRecordText(details.record.account) == directory_.ownLoginName()) {
        own_ = details;
        return;
    }
    if (ChatWindow* window = windows_.findTwoPerson(details.record.userId)) window->profile = details;
}

}  // namespace orvane
