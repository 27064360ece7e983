// Login, refusals, the initial lists and presence, against the real server on loopback.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>

#include "platform/gbk.h"
#include "protocol/cipher.h"
#include "protocol/command_catalogue.h"
#include "protocol/login_records.h"
#include "protocol/message_key.h"
#include "tests/support/server_process.h"
#include "tests/support/wire_client.h"

using namespace lumafon::test;
using namespace orvane;
namespace gbk = platform::gbk;

namespace {

const std::string kPassword = "123456";

bool isState(const Payload& p, std::int32_t userId, const std::string& presence) {
    return UserIdOf(p) == userId && PresenceOf(p) == presence;
}

}  // namespace

// Each test starts its own ServerProcess, so the counts checked here (four departments, eight
// members) come from a server with no other sessions.
TEST(ServerLogin, MemberReceivesDepartmentsThenUsersWithHimselfLast) {
    ServerProcess server;
    WireClient c(server.port());
    // login returns the verdict together with the group and user lists it received, and the
    // asserts below read those lists from out.
    auto out = c.login("10002", kPassword);
    ASSERT_TRUE(out.accepted) << out.reason;

    ASSERT_EQ(out.groups.size(), 4u);  // the demo's four departments, no friend groups
    for (std::size_t i = 0; i < out.groups.size(); ++i) {
        EXPECT_EQ(out.groups[i].change, GroupChange::Initial);
        // Positions count from 1 and count is the length of the whole list, so the four
        // departments carry positions 1 to 4, each with count 4.
        EXPECT_EQ(out.groups[i].position, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(out.groups[i].count, 4);
        EXPECT_TRUE(out.groups[i].record.isDepartment());
    }
    // Names travel in GBK and are turned to UTF-8 before comparing; the second department has
    // parentId 1.
    EXPECT_EQ(gbk::toUtf8(out.groups[1].record.name), "研发部");
    EXPECT_EQ(out.groups[1].record.parentId, 1);

    // The eight members, himself last, each with position and count.
    ASSERT_EQ(out.users.size(), 8u);
    // The user's own record closes the list, at position 8 of count 8.
    EXPECT_EQ(out.users.back().record.userNumber, "10002");
    EXPECT_EQ(out.users.back().position, 8);
    EXPECT_EQ(out.users.back().count, 8);
    // With no presence passed to login, the own record comes back in 联机, and it is the only record
    // whose balance is filled in.
    EXPECT_EQ(gbk::toUtf8(out.own.nickname), "王芳");
    EXPECT_EQ(gbk::toUtf8(out.own.presence), "联机");
    EXPECT_EQ(out.own.balance, 10000);
    for (const auto& u : out.users) {
        EXPECT_TRUE(u.record.isMember());
        // No one else is logged in on this fresh server, so every other member shows 断开 and a zero
        // balance.
        if (u.record.userId != out.own.userId) {
            EXPECT_EQ(gbk::toUtf8(u.record.presence), "断开");
            EXPECT_EQ(u.record.balance, 0) << "another user's balance is private";
        }
    }
}

TEST(ServerLogin, FriendListUserSeesHisFriendsInTheirGroups) {
    ServerProcess server;
    WireClient c(server.port());
    auto out = c.login("10009", kPassword);
    ASSERT_TRUE(out.accepted) << out.reason;
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(gbk::toUtf8(out.groups[0].record.name), "同学");
    EXPECT_FALSE(out.groups[0].record.isDepartment());
    ASSERT_EQ(out.users.size(), 3u);
    std::map<std::string, std::string> groupOf;
    // The map keys users by number; 10001 sits in a group that is not among out.groups, so a
    // user's groupName need not match a listed group.
    for (const auto& u : out.users) groupOf[u.record.userNumber] = gbk::toUtf8(u.record.groupName);
    EXPECT_EQ(groupOf["10010"], "同学");
    EXPECT_EQ(groupOf["10001"], "我的好友");
}

TEST(ServerLogin, RefusalsCarryTheirReason) {
    ServerProcess server;
    struct Case {
        // All three refusals expect the same reason, so the reply does not tell a wrong password
        // from an unknown number or an empty password.
        std::string number, password, reason;
    } cases[] = {
        {"10001", "wrong", "用户名或密码错误！"},
        {"99999", kPassword, "用户名或密码错误！"},
        {"10001", "", "用户名或密码错误！"},
    };
    for (const auto& c : cases) {
        WireClient client(server.port());
        auto out = client.login(c.number, c.password);
        EXPECT_FALSE(out.accepted) << c.number;
        EXPECT_EQ(out.reason, c.reason) << c.number;
    }
    // A correct login still works after the refusals.
    WireClient good(server.port());
    // Refusals leave the server able to accept a correct login for the same number.
    EXPECT_TRUE(good.login("10001", kPassword).accepted);
}

TEST(ServerLogin, LoginWithoutChallengeOrWithAReusedChallengeIsRefused) {
    ServerProcess server;
    WireClient c(server.port());
    // The challenge is requested by hand rather than through login, so that two LOGIN records can
    // be sent against one challenge.
    c.send({CMD_LOGIN_CHALLENGE});
    auto ch = DecodePayload<LoginChallenge>(*c.waitFor(CMD_LOGIN_CHALLENGE));
    ASSERT_TRUE(ch);
    LoginRequest r;
    r.userNumber = "10001";
    // The digest is the raw MD5 of the password followed by the challenge text.
    r.digest = Md5Raw(kPassword + ch->challenge);
    r.presence = gbk::fromUtf8("联机");
    r.serverToken = "";
    // A wrong first attempt uses the challenge up; the right digest for it is then refused.
    LoginRequest wrong = r;
    wrong.digest = Md5Raw("nope" + ch->challenge);
    c.sendRecord(CMD_LOGIN, wrong);
    // Waiting for the first result makes sure the server has handled the wrong digest before the
    // right one reaches it.
    ASSERT_TRUE(c.waitFor(CMD_LOGIN_RESULT));
    c.sendRecord(CMD_LOGIN, r);
    auto result = DecodePayload<LoginResult>(*c.waitFor(CMD_LOGIN_RESULT));
    ASSERT_TRUE(result);
    // The second attempt gets the invalid-request reason, not the wrong-password one, because its
    // challenge is already spent.
    EXPECT_EQ(gbk::toUtf8(result->reason), "登录请求无效，请重新登录！");
    // No user list within 300ms shows that the right digest did not log the session in.
    EXPECT_TRUE(c.nothingFor(CMD_USER_LIST, 300ms));
}

TEST(ServerLogin, ServerBindingTokenMustNameAnAcceptedHost) {
    ServerProcess server({"--demo", "--accept-host", "im.example.cn"});
    const std::string key = LoadMessageKey(server.dir());  // no lumafon.ini: the shipped default
    // The token is the hex encipherment of the host under the message key, cut to its first 50
    // characters.
    auto tokenFor = [&](const std::string& host) { return EncipherToHex(key, host).substr(0, 50); };
    {
        WireClient c(server.port());
        auto out = c.login("10001", kPassword, "联机", tokenFor("other.example.cn"));
        EXPECT_FALSE(out.accepted);
        EXPECT_EQ(out.reason, "服务器地址不符，请检查服务器设置！");
    }
    // The uppercase host is accepted as well, so the host check ignores case.
    for (const std::string host : {"im.example.cn", "IM.EXAMPLE.CN"}) {
        WireClient c(server.port());
        EXPECT_TRUE(c.login("10001", kPassword, "联机", tokenFor(host)).accepted) << host;
    }
}

TEST(ServerPresence, ChangesReachEveryoneWhoSeesTheUserAndDisconnectShowsDisconnected) {
    ServerProcess server;
    WireClient a(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    // B is held in a unique_ptr so that the test can close his connection partway through with
    // reset.
    auto b = std::make_unique<WireClient>(server.port());
    auto bLogin = b->login("10002", kPassword, "忙碌");
    ASSERT_TRUE(bLogin.accepted);
    const auto bId = b->userId();
    // A's login presence shows in B's list; B's arrives at A.
    ASSERT_TRUE(a.waitFor(CMD_STATE, 10s, [&](const Payload& p) { return isState(p, bId, "忙碌"); }));

    // B changes his presence: A and B himself hear it.
    auto state = MakeStateEntry(bLogin.own);
    state.record.presence = gbk::fromUtf8("离开");
    b->sendRecord(CMD_STATE, state);
    EXPECT_TRUE(a.waitFor(CMD_STATE, 10s, [&](const Payload& p) { return isState(p, bId, "离开"); }));
    EXPECT_TRUE(b->waitFor(CMD_STATE, 10s, [&](const Payload& p) { return isState(p, bId, "离开"); }));

    // A state naming another user changes nothing.
    auto forged = MakeStateEntry(bLogin.own);
    // The entry names A's id but is sent over B's connection.
    forged.record.userId = a.userId();
    forged.record.presence = gbk::fromUtf8("显示为脱机");
    b->sendRecord(CMD_STATE, forged);
    // Only the forged presence is filtered for, so ordinary STATE traffic seen during the 500ms
    // does not fail the check.
    EXPECT_TRUE(a.nothingFor(CMD_STATE, 500ms, [&](const Payload& p) { return PresenceOf(p) == "显示为脱机"; }));

    // The friend-list user 10010 does not see the members.
    WireClient outsider(server.port());
    ASSERT_TRUE(outsider.login("10010", kPassword).accepted);

    b.reset();  // closes the connection
    EXPECT_TRUE(a.waitFor(CMD_STATE, 10s, [&](const Payload& p) { return isState(p, bId, "断开"); }));
    // The outsider never had B in his list, so no update naming B reaches him.
    EXPECT_TRUE(outsider.nothingFor(CMD_STATE, 300ms, [&](const Payload& p) { return UserIdOf(p) == bId; }));
}

TEST(ServerPresence, SecondLoginEndsTheFirstSessionWithoutShowingDisconnected) {
    ServerProcess server;
    WireClient watcher(server.port());
    ASSERT_TRUE(watcher.login("10001", kPassword).accepted);
    WireClient first(server.port());
    ASSERT_TRUE(first.login("10003", kPassword).accepted);
    WireClient second(server.port());
    ASSERT_TRUE(second.login("10003", kPassword).accepted);
    // The server closes the first connection within 10s of the second login for the same number.
    EXPECT_TRUE(first.closedWithin(10s));
    // The user stays online through the new session, so the watcher sees no 断开 update.
    EXPECT_TRUE(watcher.nothingFor(CMD_STATE, 500ms, [&](const Payload& p) { return PresenceOf(p) == "断开"; }));
    // The new session is the one that receives.
    second.send({CMD_KEEPALIVE});
    EXPECT_TRUE(second.waitFor(CMD_KEEPALIVE));
}

TEST(ServerLifecycle, StoppingRefusesLoginsInProgressAndExitsCleanly) {
    ServerProcess server;
    WireClient loggedIn(server.port());
    ASSERT_TRUE(loggedIn.login("10001", kPassword).accepted);
    WireClient pending(server.port());
    // pending holds a challenge but never sends LOGIN, so it is a login in progress when stop
    // runs.
    pending.send({CMD_LOGIN_CHALLENGE});
    ASSERT_TRUE(pending.waitFor(CMD_LOGIN_CHALLENGE));

    // stop returns the server's exit status, which must be 0.
    EXPECT_EQ(server.stop(), 0);
    auto refusal = pending.waitFor(CMD_LOGIN_RESULT, 5s);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(gbk::toUtf8(DecodePayload<LoginResult>(*refusal)->reason), "服务器已停止！");
    // Logged-in sessions get no refusal; their connections are closed.
    EXPECT_TRUE(loggedIn.closedWithin(5s));
}

TEST(ServerLifecycle, ConfigChangedFromTheAdminCommandReachesLoggedInClients) {
    ServerProcess server;
    WireClient c(server.port());
    ASSERT_TRUE(c.login("10005", kPassword).accepted);
    // The admin command must exit with 0, and the notice then has up to 15s to reach the client.
    ASSERT_EQ(server.admin({"config-changed"}), 0);
    EXPECT_TRUE(c.waitFor(CMD_CONFIG_CHANGED, 15s));
}

TEST(ServerLifecycle, PasswordsAreNotStoredInTheClearAndTheKeyFileIsPrivate) {
    ServerProcess server({"--quiet"});
    // The account is added with its own password, so the search below looks for a string that
    // appears nowhere in the demo data.
    ASSERT_EQ(server.admin({"add-user", "30001", "--password", "pa55-secret", "--nickname", "测试"}), 0);
    WireClient c(server.port());
    ASSERT_TRUE(c.login("30001", "pa55-secret").accepted);
    server.stop();
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(server.dir())) {
        std::ifstream in(f.path(), std::ios::binary);
        // Every file in the server's folder is read as raw bytes into one string, and the password
        // must not appear in any of them.
        all.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(all.find("pa55-secret"), std::string::npos);
    // The key file is named after the database with ".key" appended, following the same rule as
    // PasswordVault::keyFileFor.
    auto key = server.db();
    key += ".key";
    auto perms = std::filesystem::status(key).permissions();
    // No bit of the group or others permission sets may be set.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}
