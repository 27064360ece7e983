// The hub's answers to search, friend and group operations, remarks and user details.

#include <set>

#include "platform/gbk.h"
#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/friend_records.h"
#include "services/lumafon-server/message_hub.h"

namespace lumafon::server {

using namespace orvane;
namespace gbk = platform::gbk;

namespace {

// True when the login name inside a request is the session's own: a user acts only as himself.
bool isSelf(const PeerState& st, const std::string& ownNameGbk) { return gbk::toUtf8(ownNameGbk) == st.number; }

// An empty name counts as the default group, so both map to kDefaultFriendGroup and neither can be
// added, renamed or deleted.
bool isDefaultGroup(const std::string& name) { return name.empty() || name == kDefaultFriendGroup; }

}  // namespace

// Starts from the stored raw record when it has exactly kSize bytes and decodes, so fields not set
// below keep what the user last saved. The account and the separately stored text then overwrite
// the rest, converted from UTF-8 to GBK.
UserDetails MessageHub::detailsOf(const Account& account, bool withPhoto) {
    StoredDetails d = store_.details(account.id);
    UserDetails out;
    auto& r = out.record;
    if (d.raw.size() == UserDetailsRecord::kSize) {
        if (auto kept = DecodeData<UserDetailsRecord>(d.raw)) r = *kept;
    }
    r.userId = account.id;
    r.account = gbk::fromUtf8(account.number);
    // An empty stored signature falls back to the account's nickname.
    r.signature = gbk::fromUtf8(d.signature.empty() ? account.nickname : d.signature);
    r.sex = gbk::fromUtf8(account.sex);
    r.shortNumber = account.shortNumber;
    r.birthDate = account.birthDate;
    r.telephone = gbk::fromUtf8(d.telephone);
    r.introduction = gbk::fromUtf8(d.introduction);
    r.idCard = gbk::fromUtf8(d.idCard);
    r.email = gbk::fromUtf8(d.email);
    r.city = gbk::fromUtf8(d.city);
    r.address = gbk::fromUtf8(d.address);
    r.company = gbk::fromUtf8(d.company);
    r.position = gbk::fromUtf8(d.position);
    r.hobby = gbk::fromUtf8(d.hobby);
    r.homePage = gbk::fromUtf8(d.homePage);
    // The photo is sent only when asked for and no larger than kMaxPhotoSize; otherwise it stays
    // empty and photoSize is 0.
    if (withPhoto && d.photo.size() <= UserDetailsRecord::kMaxPhotoSize) out.photo = std::move(d.photo);
    r.photoSize = static_cast<std::uint32_t>(out.photo.size());
    return out;
}

void MessageHub::onSearchOnline(const PeerPtr& peer) {
    // Users who appear offline are not listed as online.
    const std::string appearOffline = gbk::fromUtf8(kPresenceAppearOffline);
    std::size_t rows = 0;
    // Users of every node.
    std::set<std::int32_t> ids;
    // The local and remote lists go into one sorted set, so a user known both locally and remotely
    // is listed once.
    for (const auto& [id, other] : online_)
        if (other->state.presence != appearOffline) ids.insert(id);
    for (const auto& [id, other] : remote_)
        if (other.presence.text != appearOffline) ids.insert(id);
    for (auto id : ids) {
        if (id == peer->state.userId) continue;
        // rows counts the ids tried, the caller's own excluded, so at most kMaxSearchRows ids are
        // looked up; an id with no account still uses up a row.
        if (rows++ == AccountStore::kMaxSearchRows) break;
        if (auto account = store_.findById(id)) sendRecord(peer, CMD_SEARCH_RESULT, detailsOf(*account, false).record);
    }
}

// The account, signature and email fields go from GBK to UTF-8 for the store, and the searcher's
// own account is left out of the results.
void MessageHub::onSearch(const PeerPtr& peer, std::span<const std::uint8_t> payload) {
    auto request = DecodePayload<SearchRequest>(payload);
    if (!request) return;
    SearchCondition condition{gbk::toUtf8(request->account), gbk::toUtf8(request->signature),
                              gbk::toUtf8(request->email)};
    for (const auto& account : store_.search(condition)) {
        if (account.id == peer->state.userId) continue;
        sendRecord(peer, CMD_SEARCH_RESULT, detailsOf(account, false).record);
    }
}

// Returns the group name to store. Default names become kDefaultFriendGroup; a missing group is
// created and its owner is notified with an Added group entry.
std::string MessageHub::ensureFriendGroup(std::int32_t userId, const std::string& name) {
    if (isDefaultGroup(name)) return std::string(kDefaultFriendGroup);
    if (!store_.hasFriendGroup(userId, name)) {
        store_.addFriendGroup(userId, name);
        GroupRecord g;
        g.name = gbk::fromUtf8(name);
        notify(userId, EncodePayload(CMD_GROUP_LIST, GroupListEntry{GroupChange::Added, 0, 0, g}));
    }
    return name;
}

void MessageHub::onFriendOp(const PeerPtr& peer, std::span<const std::uint8_t> payload) {
    auto op = DecodePayload<FriendOp>(payload);
    const auto& st = peer->state;
    if (!op || !isSelf(st, op->ownName)) return;
    auto me = store_.findById(st.userId);
    auto other = store_.findByNumber(gbk::toUtf8(op->account));
    // Both accounts must exist and differ; an operation on oneself is ignored.
    if (!me || !other || other->id == me->id) return;
    const std::string group = gbk::toUtf8(op->groupName);

    // A friend system message about `about` for `to`.
    auto notice = [&](FriendNoticeKind kind, const Account& about, std::int32_t to, const std::string& noteGbk,
                      const std::string& groupName) {
        // The note travels in the record's presence field, and the group name only when one is
        // given. The notice goes to deliverOrStore as a chat payload.
        FriendNotice n{kind, recordFor(about, to)};
        n.other.presence = noteGbk;
        if (!groupName.empty()) n.other.groupName = gbk::fromUtf8(groupName);
        deliverOrStore(to, EncodeChatPayload(n.toChatRecord(to), true));
    };
    auto sendUserChange = [&](std::int32_t to, UserChange change, const Account& about) {
        notify(to, EncodePayload(CMD_USER_LIST, UserListEntry{change, 0, 0, recordFor(about, to)}));
    };

    switch (op->kind) {
        case FriendOpKind::Invite:
            // Already friends: no request is stored and no invitation is sent.
            if (store_.friendship(me->id, other->id)) return;
            store_.putRequest({me->id, other->id, isDefaultGroup(group) ? std::string(kDefaultFriendGroup) : group,
                               gbk::toUtf8(op->note)});
            notice(FriendNoticeKind::Invitation, *me, other->id, op->note, {});
            log(peer->describe() + " user " + me->number + " invites " + other->number);
            return;
        case FriendOpKind::Accept: {
            // Only a pending request from the other user to this one can be accepted; takeRequest
            // consumes it, so a second accept finds none.
            auto request = store_.takeRequest(other->id, me->id);
            if (!request) return;
            std::string myGroup = ensureFriendGroup(me->id, group);
            // Each side ends up in a group of its own choosing: this user's from the accept, the
            // other's from his invitation, each created on demand.
            std::string theirGroup = ensureFriendGroup(other->id, request->groupName);
            store_.putFriendship(me->id, other->id, myGroup);
            store_.putFriendship(other->id, me->id, theirGroup);
            sendUserChange(me->id, UserChange::Added, *other);
            notice(FriendNoticeKind::Accepted, *me, other->id, {}, theirGroup);
            sendUserChange(other->id, UserChange::Added, *me);
            return;
        }
        case FriendOpKind::Refuse:
            // Refusing also consumes the request, and the inviter is told only when there was one.
            if (!store_.takeRequest(other->id, me->id)) return;
            notice(FriendNoticeKind::Refused, *me, other->id, op->note, {});
            return;
        case FriendOpKind::Move: {
            if (!store_.friendship(me->id, other->id)) return;
            std::string target = ensureFriendGroup(me->id, group);
            // Only this user's side of the friendship moves; the other user's grouping is
            // untouched.
            store_.setFriendGroup(me->id, other->id, target);
            sendUserChange(me->id, UserChange::Moved, *other);
            return;
        }
        case FriendOpKind::Remove:
            if (!store_.friendship(me->id, other->id)) return;
            // Both directions go, even though only one user asked.
            store_.removeFriendship(me->id, other->id);
            store_.removeFriendship(other->id, me->id);
            // Organisation members keep seeing each other; only a contact that left a list goes.
            if (!sees(*me, *other)) sendUserChange(me->id, UserChange::Removed, *other);
            if (!sees(*other, *me)) sendUserChange(other->id, UserChange::Removed, *me);
            return;
    }
}

void MessageHub::onGroupOp(const PeerPtr& peer, std::span<const std::uint8_t> payload) {
    auto op = DecodePayload<GroupOp>(payload);
    const auto& st = peer->state;
    if (!op || !isSelf(st, op->ownName)) return;
    const std::string name = gbk::toUtf8(op->name);
    const std::string newName = gbk::toUtf8(op->newName);
    GroupRecord g;
    // The record keeps the request's GBK bytes, so the reply echoes exactly what the client sent.
    g.name = op->name;
    switch (op->kind) {
        case GroupOpKind::Add:
            if (isDefaultGroup(name) || store_.hasFriendGroup(st.userId, name)) return;
            store_.addFriendGroup(st.userId, name);
            // Unlike ensureFriendGroup, these replies go only to the requesting session.
            sendRecord(peer, CMD_GROUP_LIST, GroupListEntry{GroupChange::Added, 0, 0, g});
            return;
        case GroupOpKind::Rename:
            // A rename needs an existing, non-default old name and an unused, non-default new one.
            if (isDefaultGroup(name) || isDefaultGroup(newName) || !store_.hasFriendGroup(st.userId, name) ||
                store_.hasFriendGroup(st.userId, newName))
                return;
            store_.renameFriendGroup(st.userId, name, newName);
            g.newName = op->newName;
            sendRecord(peer, CMD_GROUP_LIST, GroupListEntry{GroupChange::Changed, 0, 0, g});
            return;
        case GroupOpKind::Delete:
            if (isDefaultGroup(name) || !store_.hasFriendGroup(st.userId, name)) return;
            store_.deleteFriendGroup(st.userId, name);
            sendRecord(peer, CMD_GROUP_LIST, GroupListEntry{GroupChange::Deleted, 0, 0, g});
            return;
    }
}

void MessageHub::onRemark(const PeerPtr& peer, std::span<const std::uint8_t> payload) {
    auto remark = DecodePayload<FriendRemark>(payload);
    const auto& st = peer->state;
    if (!remark || !isSelf(st, remark->ownName)) return;
    auto other = store_.findByNumber(gbk::toUtf8(remark->account));
    // A remark can only be set on a current friend.
    if (!other || !store_.friendship(st.userId, other->id)) return;
    store_.setRemark(st.userId, other->id, gbk::toUtf8(remark->remark));
    // The friend's nickname as this user sees it is now the remark (his own nickname when cleared).
    sendRecord(peer, CMD_NICKNAME, UserListEntry{UserChange::Presence, 0, 0, recordFor(*other, st.userId)});
}

void MessageHub::onUserInfo(const PeerPtr& peer, std::span<const std::uint8_t> payload) {
    auto request = DecodePayload<UserInfoRequest>(payload);
    if (!request || !isSelf(peer->state, request->ownName)) return;
    auto account = store_.findByNumber(gbk::toUtf8(request->account));
    if (!account) return;
    // Any account can be looked up by number, and the answer includes the photo.
    sendRecord(peer, CMD_USER_INFO, detailsOf(*account, true));
}

void MessageHub::onUserInfoUpdate(const PeerPtr& peer, std::span<const std::uint8_t> payload) {
    auto details = DecodePayload<UserDetails>(payload);
    const auto& st = peer->state;
    // Only the user's own details, and only with a photo that fits.
    if (!details || details->record.userId != st.userId || gbk::toUtf8(details->record.account) != st.number) return;
    const auto& r = details->record;
    StoredDetails d;
    d.signature = gbk::toUtf8(r.signature);
    d.telephone = gbk::toUtf8(r.telephone);
    d.introduction = gbk::toUtf8(r.introduction);
    d.idCard = gbk::toUtf8(r.idCard);
    d.email = gbk::toUtf8(r.email);
    d.city = gbk::toUtf8(r.city);
    d.address = gbk::toUtf8(r.address);
    d.company = gbk::toUtf8(r.company);
    d.position = gbk::toUtf8(r.position);
    d.hobby = gbk::toUtf8(r.hobby);
    d.homePage = gbk::toUtf8(r.homePage);
    // The whole record is kept encoded, so detailsOf can give back the fields that have no stored
    // column.
    wire::Writer w;
    r.encode(w);
    d.raw = w.take();
    d.photo = details->photo;
    store_.setDetails(st.userId, d);
    // Any value other than "F" is stored as "M".
    const std::string sex = r.sex == "F" ? "F" : "M";
    store_.setSexAndBirthDate(st.userId, sex, r.birthDate);
    // Sex and birth date travel in the contact records: let everyone who sees the user know.
    if (auto me = store_.findById(st.userId)) broadcastState(*me, true);
}

}  // namespace lumafon::server
