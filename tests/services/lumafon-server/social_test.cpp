// Search, friend and group operations, remarks and user details, against the real server.

#include <gtest/gtest.h>

#include "platform/gbk.h"
#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/friend_records.h"
#include "protocol/user_details_record.h"
#include "tests/support/server_process.h"
#include "tests/support/wire_client.h"

using namespace lumafon::test;
using namespace orvane;
namespace gbk = platform::gbk;

namespace {

const std::string kPassword = "123456";

// The reply has no end marker: results are collected until none arrives for 700 ms. They are
// sorted so the comparisons ignore arrival order.
std::vector<std::string> accountsOf(WireClient& c) {
    std::vector<std::string> out;
    while (auto p = c.waitFor(CMD_SEARCH_RESULT, 700ms)) out.push_back(DecodePayload<UserDetailsRecord>(*p)->account);
    std::sort(out.begin(), out.end());
    return out;
}

// Friend notices arrive as chat frames. Both decodes are dereferenced without checks, so the
// payload must be such a notice.
FriendNotice noticeFrom(const Payload& p) { return *FriendNotice::fromChatRecord(*DecodePayload<ChatMessageRecord>(p)); }

}  // namespace

TEST(ServerSearch, FindsOnlineUsersAndByAccountShortNumberSignatureOrEmail) {
    ServerProcess server;
    WireClient a(server.port()), b(server.port()), hidden(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    ASSERT_TRUE(b.login("10007", kPassword).accepted);
    ASSERT_TRUE(hidden.login("10008", kPassword, "显示为脱机").accepted);

    // An empty search-result command lists users who are online. Only 10007 is expected: the
    // searcher is left out, and 10008 logged in with a presence that keeps it off this list.
    a.send({CMD_SEARCH_RESULT});
    EXPECT_EQ(accountsOf(a), std::vector<std::string>{"10007"});

    struct Case {
        SearchRequest request;
        std::vector<std::string> expected;
    } cases[] = {
        {{"10004", "", ""}, {"10004"}},
        {{"806", "", ""}, {"10006"}},                 // a short number in the account field
        {{"", gbk::fromUtf8("婷"), ""}, {"10010"}},   // part of a signature
        {{"", "%", ""}, {}},                          // pattern characters are taken literally
        {{"10004", gbk::fromUtf8("婷"), ""}, {}},     // every given condition must hold
        {{"", "", ""}, {"10002", "10003", "10004", "10005", "10006", "10007", "10008", "10009", "10010"}},
    };
    // The failure message shows the account and signature fields of the failing request. The last
    // case, with every field empty, lists every account except the searcher's own, 10001.
    for (const auto& c : cases) {
        a.sendRecord(CMD_SEARCH, c.request);
        EXPECT_EQ(accountsOf(a), c.expected) << gbk::toUtf8(c.request.account + "|" + c.request.signature);
    }
}

TEST(ServerFriends, InvitationAcceptedPutsEachInTheOthersListAndTellsTheInviter) {
    ServerProcess server;
    WireClient inviter(server.port()), invited(server.port());
    ASSERT_TRUE(inviter.login("10010", kPassword).accepted);
    ASSERT_TRUE(invited.login("10005", kPassword).accepted);

    // The fourth field is the group the inviter chose for the new friend, and the fifth is the
    // note. The acceptance notice later reports that group back to the inviter.
    inviter.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Invite, "10010", "10005", gbk::fromUtf8("同事"),
                                               gbk::fromUtf8("你好，加个好友")});
    auto invitation = invited.waitFor(CMD_CHAT);
    ASSERT_TRUE(invitation);
    auto n = noticeFrom(*invitation);
    EXPECT_EQ(n.kind, FriendNoticeKind::Invitation);
    EXPECT_EQ(n.other.userNumber, "10010");
    EXPECT_EQ(gbk::toUtf8(n.other.presence), "你好，加个好友");  // the note

    // The accepting user names a group of his own, 朋友, which he does not have yet. So a group
    // Added entry is expected before the user entry that places the inviter in it.
    invited.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Accept, "10005", "10010", gbk::fromUtf8("朋友"), ""});
    // The invited user gets his new group and the inviter in it.
    auto group = invited.waitFor(CMD_GROUP_LIST);
    ASSERT_TRUE(group);
    EXPECT_EQ(DecodePayload<GroupListEntry>(*group)->change, GroupChange::Added);
    EXPECT_EQ(gbk::toUtf8(DecodePayload<GroupListEntry>(*group)->record.name), "朋友");
    auto added = invited.waitFor(CMD_USER_LIST);
    ASSERT_TRUE(added);
    auto entry = DecodePayload<UserListEntry>(*added);
    EXPECT_EQ(entry->change, UserChange::Added);
    EXPECT_EQ(entry->record.userNumber, "10010");
    EXPECT_EQ(gbk::toUtf8(entry->record.groupName), "朋友");
    EXPECT_EQ(gbk::toUtf8(entry->record.presence), "联机");

    // The inviter hears of the acceptance, with the group he chose, and gets the new friend.
    auto accepted = inviter.waitFor(CMD_CHAT);
    ASSERT_TRUE(accepted);
    auto an = noticeFrom(*accepted);
    EXPECT_EQ(an.kind, FriendNoticeKind::Accepted);
    EXPECT_EQ(an.other.userNumber, "10005");
    EXPECT_EQ(gbk::toUtf8(an.other.groupName), "同事");
    auto theirs = inviter.waitFor(CMD_USER_LIST);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(DecodePayload<UserListEntry>(*theirs)->record.userNumber, "10005");

    // From now on each sees the other's presence.
    WireClient later(server.port());
    auto relogin = later.login("10010", kPassword);
    bool listed = false;
    for (const auto& u : relogin.users) listed |= u.record.userNumber == "10005";
    EXPECT_TRUE(listed);

    // Removing takes the friend out of both lists.
    later.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Remove, "10010", "10005", "", ""});
    // The predicate skips any user-list frame that is not a removal.
    auto removed = later.waitFor(CMD_USER_LIST, 10s, [](const Payload& p) {
        return DecodePayload<UserListEntry>(p)->change == UserChange::Removed;
    });
    ASSERT_TRUE(removed);
    EXPECT_EQ(DecodePayload<UserListEntry>(*removed)->record.userNumber, "10005");
    // The removal must also reach the other side, whose list held 10010.
    EXPECT_TRUE(invited.waitFor(CMD_USER_LIST, 10s, [](const Payload& p) {
        return DecodePayload<UserListEntry>(p)->change == UserChange::Removed;
    }));
}

// Step one: 10009 invites 10006, who is offline, and then disconnects. 10006 then logs in,
// receives the stored invitation and refuses it. 10009 must receive the refusal at its next login.
TEST(ServerFriends, RefusalReachesAnOfflineInviterAtHisNextLoginAndNeedsAnInvitation) {
    ServerProcess server;
    {
        WireClient inviter(server.port());
        ASSERT_TRUE(inviter.login("10009", kPassword).accepted);
        inviter.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Invite, "10009", "10006", "", "hi"});
        // The keep-alive reply comes after the invite was sent, so the connection closes at the
        // block's end only after the server has read the invite.
        inviter.send({CMD_KEEPALIVE});
        ASSERT_TRUE(inviter.waitFor(CMD_KEEPALIVE));
    }
    WireClient invited(server.port());
    ASSERT_TRUE(invited.login("10006", kPassword).accepted);
    ASSERT_TRUE(invited.waitFor(CMD_CHAT));  // the invitation, stored while he was away
    // Refusing an invitation that was never made does nothing; the real one is refused.
    invited.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Refuse, "10006", "10010", "", "no"});
    invited.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Refuse, "10006", "10009", "", gbk::fromUtf8("不认识")});
    // Acting in another user's name is ignored.
    invited.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Invite, "10001", "10009", "", "forged"});
    // The round trip marks the point by which the three operations above were sent, before 10009
    // logs back in.
    invited.send({CMD_KEEPALIVE});
    ASSERT_TRUE(invited.waitFor(CMD_KEEPALIVE));

    WireClient inviter(server.port());
    ASSERT_TRUE(inviter.login("10009", kPassword).accepted);
    auto refusal = inviter.waitFor(CMD_CHAT);
    ASSERT_TRUE(refusal);
    auto n = noticeFrom(*refusal);
    EXPECT_EQ(n.kind, FriendNoticeKind::Refused);
    EXPECT_EQ(gbk::toUtf8(n.other.presence), "不认识");
    // Neither the refusal aimed at 10010 nor the invite forged in 10001's name may produce a
    // second notice for 10009.
    EXPECT_TRUE(inviter.nothingFor(CMD_CHAT, 500ms));
}

TEST(ServerGroups, AddRenameMoveAndDeleteAFriendGroupWithRemarks) {
    ServerProcess server;
    WireClient c(server.port());
    ASSERT_TRUE(c.login("10009", kPassword).accepted);
    // On a timeout this returns an empty entry, so the checks that follow fail instead of
    // dereferencing nothing.
    auto nextGroup = [&] {
        auto p = c.waitFor(CMD_GROUP_LIST);
        return p ? *DecodePayload<GroupListEntry>(*p) : GroupListEntry{};
    };
    const std::string work = gbk::fromUtf8("工作"), team = gbk::fromUtf8("团队");

    c.sendRecord(CMD_GROUP_OP, GroupOp{GroupOpKind::Add, "10009", work, ""});
    auto g = nextGroup();
    EXPECT_EQ(g.change, GroupChange::Added);
    EXPECT_EQ(g.record.name, work);

    c.sendRecord(CMD_FRIEND_OP, FriendOp{FriendOpKind::Move, "10009", "10010", work, ""});
    auto moved = c.waitFor(CMD_USER_LIST);
    ASSERT_TRUE(moved);
    EXPECT_EQ(DecodePayload<UserListEntry>(*moved)->change, UserChange::Moved);
    EXPECT_EQ(DecodePayload<UserListEntry>(*moved)->record.groupName, work);

    // A rename reports the old name in name and the new one in newName.
    c.sendRecord(CMD_GROUP_OP, GroupOp{GroupOpKind::Rename, "10009", work, team});
    g = nextGroup();
    EXPECT_EQ(g.change, GroupChange::Changed);
    EXPECT_EQ(g.record.name, work);
    EXPECT_EQ(g.record.newName, team);

    // The default group can be neither renamed nor deleted.
    c.sendRecord(CMD_GROUP_OP, GroupOp{GroupOpKind::Delete, "10009", gbk::fromUtf8("我的好友"), ""});
    c.sendRecord(CMD_GROUP_OP, GroupOp{GroupOpKind::Delete, "10009", team, ""});
    // The refused Delete of the default group sends no group frame, so the next one must be for
    // team.
    g = nextGroup();
    EXPECT_EQ(g.change, GroupChange::Deleted);
    EXPECT_EQ(g.record.name, team);

    c.sendRecord(CMD_FRIEND_REMARK, FriendRemark{"10009", "10010", gbk::fromUtf8("老同学")});
    // A remark is answered with a CMD_NICKNAME frame carrying a user-list entry whose nickname is
    // the remark.
    auto nick = c.waitFor(CMD_NICKNAME);
    ASSERT_TRUE(nick);
    EXPECT_EQ(gbk::toUtf8(DecodePayload<UserListEntry>(*nick)->record.nickname), "老同学");

    // After a new login the deleted group's friend is in the default group, under his remark.
    WireClient again(server.port());
    auto out = again.login("10009", kPassword);
    ASSERT_EQ(out.groups.size(), 1u);  // "同学" only
    for (const auto& u : out.users) {
        if (u.record.userNumber != "10010") continue;
        EXPECT_EQ(gbk::toUtf8(u.record.groupName), "我的好友");
        EXPECT_EQ(gbk::toUtf8(u.record.nickname), "老同学");
    }
}

TEST(ServerDetails, UpdateIsStoredWithPhotoAndUnusedBytesAndShownToOthers) {
    ServerProcess server;
    WireClient owner(server.port()), viewer(server.port());
    auto login = owner.login("10003", kPassword);
    ASSERT_TRUE(login.accepted);
    ASSERT_TRUE(viewer.login("10004", kPassword).accepted);

    // Sends the requester's own account and the account to look up. Returns nullopt if no reply
    // arrives.
    auto ask = [&](WireClient& c, const std::string& own, const std::string& account) {
        c.sendRecord(CMD_USER_INFO, UserInfoRequest{own, account});
        auto p = c.waitFor(CMD_USER_INFO);
        return p ? DecodePayload<UserDetails>(*p) : std::nullopt;
    };
    auto before = ask(owner, "10003", "10003");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->record.userId, login.own.userId);
    EXPECT_EQ(gbk::toUtf8(before->record.signature), "李娜");

    // The update starts from the stored details, so every field not changed here is sent back as
    // it was. The photo is filled to exactly the size limit, to show the limit itself is accepted.
    UserDetails update = *before;
    update.record.introduction = gbk::fromUtf8("喜欢爬山");
    update.record.city = gbk::fromUtf8("杭州");
    update.record.sex = "M";
    update.record.raw[422] = 0x42;  // a byte the client does not use comes back unchanged
    update.photo.assign(UserDetailsRecord::kMaxPhotoSize, 0xD8);
    owner.sendRecord(CMD_USER_INFO_UPDATE, update);
    // Sex travels in the contact records: the viewer hears of the change.
    EXPECT_TRUE(viewer.waitFor(CMD_STATE, 10s, [&](const Payload& p) { return UserIdOf(p) == login.own.userId; }));

    auto after = ask(viewer, "10004", "10003");
    ASSERT_TRUE(after);
    EXPECT_EQ(gbk::toUtf8(after->record.introduction), "喜欢爬山");
    EXPECT_EQ(gbk::toUtf8(after->record.city), "杭州");
    EXPECT_EQ(after->record.raw[422], 0x42);
    EXPECT_EQ(after->photo, update.photo);

    // Another user's details and an oversize photo are refused.
    UserDetails forged = *after;
    forged.record.introduction = "forged";
    viewer.sendRecord(CMD_USER_INFO_UPDATE, forged);
    UserDetails big = update;
    big.photo.assign(UserDetailsRecord::kMaxPhotoSize + 1, 1);
    owner.sendRecord(CMD_USER_INFO_UPDATE, big);
    auto last = ask(owner, "10003", "10003");
    ASSERT_TRUE(last);
    // Neither refused update changed anything: the earlier introduction and the full-size photo
    // remain.
    EXPECT_EQ(gbk::toUtf8(last->record.introduction), "喜欢爬山");
    EXPECT_EQ(last->photo.size(), UserDetailsRecord::kMaxPhotoSize);
}
