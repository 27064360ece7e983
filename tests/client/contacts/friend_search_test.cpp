/*
 * Exercises FriendRequests and its FriendSearch. It covers search modes and field limits, result
 * rows, the checks on an invitation, and the queue of incoming friend notices that one
 * FriendOperDialog answers one at a time. Outgoing requests are read back from SentPayloads and
 * decoded, and the names in them are GBK. Refusals show up as message boxes recorded by
 * RecordingUi.
 */
#include "client/contacts/friend_requests.h"
#include "client/contacts/friend_texts.h"
#include "platform/gbk.h"
#include "protocol/command_catalogue.h"
#include "tests/support/friend_fixture.h"

namespace orvane {
namespace {

class FriendSearchTest : public ::testing::Test {
protected:
    FriendSearchTest() : requests_(ui_, clock_, directory_, sent_.sender()) {
        // The department 研发部 is never offered as a friend group. The dialog lists 我的好友 first and
        // the rest in this order.
        directory_.groupList = {{"研发部", true}, {"同学", false}, {"我的好友", false}, {"同事", false}};
    }

    platform::RecordingUi ui_;
    platform::ManualClock clock_{0, platform::toOleDate({2026, 12, 15, 12})};
    TestFriendDirectory directory_;
    SentPayloads sent_;
    FriendRequests requests_;
};

TEST_F(FriendSearchTest, ModesFieldsAndRequests) {
    FriendSearch& s = requests_.search();
    // In the starting mode the account field is disabled, so the text is dropped. A search in this
    // mode sends a one-byte payload.
    s.setField(FriendSearch::Field::Account, "x");  // disabled while searching online users
    EXPECT_EQ(s.field(FriendSearch::Field::Account), "");
    s.search();
    ASSERT_EQ(sent_.payloads.size(), 1u);
    EXPECT_EQ(sent_.payloads[0], (std::vector<std::uint8_t>{54}));

    s.setMode(FriendSearch::Mode::ByCondition);
    // In ByCondition mode apostrophes are dropped, and the short number keeps its first ten
    // characters, leading space included.
    s.setField(FriendSearch::Field::Account, "ab'c");
    s.setField(FriendSearch::Field::ShortNumber, " 1234567890123 ");
    s.setField(FriendSearch::Field::Signature, std::string(40, 's'));
    EXPECT_EQ(s.field(FriendSearch::Field::Account), "abc");
    EXPECT_EQ(s.field(FriendSearch::Field::ShortNumber), " 123456789");
    // The request carries the short number, trimmed, as its account, the signature cut to 30 and
    // unused fields empty, in an 88-byte payload.
    s.search();
    ASSERT_EQ(sent_.payloads.back().size(), 88u);
    auto request = sent_.last<SearchRequest>();
    EXPECT_EQ(request.account, "123456789");  // the short number stands in for the account
    EXPECT_EQ(request.signature, std::string(30, 's'));
    EXPECT_EQ(request.email, "");

    // Switching to All clears the fields, so the request goes out with them empty.
    s.setMode(FriendSearch::Mode::All);
    EXPECT_EQ(s.field(FriendSearch::Field::Signature), "");
    s.search();
    request = sent_.last<SearchRequest>();
    EXPECT_EQ(request.account, "");
    EXPECT_EQ(request.signature, "");
}

TEST_F(FriendSearchTest, ResultRowsFillTheEmptyRowThenAppend) {
    FriendSearch& s = requests_.search();
    // show() starts with one empty row, which the first result fills instead of adding a row.
    s.show();
    ASSERT_EQ(s.rows().size(), 1u);
    s.addResult(SearchRow("10005", "F", 1997));
    ASSERT_EQ(s.rows().size(), 1u);
    // The gender "F" appears as 女 in column 3.
    EXPECT_EQ(s.rows()[0], (FriendSearch::Row{"10005", "签名", "808", "女", "30", "北京", "简介"}));
    s.addResult(SearchRow("10006", "M", 2000));
    s.addResult(SearchRow("10007", "", 2000));
    ASSERT_EQ(s.rows().size(), 3u);
    // "M" and an empty gender both appear as 男.
    EXPECT_EQ(s.rows()[1][3], "男");
    EXPECT_EQ(s.rows()[2][3], "男");
    // A new search leaves only the single empty row again.
    s.search();
    EXPECT_EQ(s.rows().size(), 1u);
}

TEST_F(FriendSearchTest, InvitationIsCheckedThenSent) {
    // 10005 is already a contact, so inviting that account must be refused.
    directory_.contacts.push_back({5, "10005", "老朋友", "M", 0, 0, "同学", false});
    FriendSearch& s = requests_.search();
    s.addResult(SearchRow("10001", "M", 1990));  // own account
    s.addResult(SearchRow("10005", "M", 1990));  // already a friend
    s.addResult(SearchRow("10009", "F", 1990));

    // Each refused invite returns false and shows its own message: no row selected, then the own
    // account 10001, then the existing friend.
    EXPECT_FALSE(requests_.invite());
    s.select(0);
    EXPECT_FALSE(requests_.invite());
    s.select(1);
    EXPECT_FALSE(requests_.invite());
    auto boxes = ui_.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "请选定要添加的用户!");
    EXPECT_EQ(boxes[1].text, "您不能添加自己为好友!");
    EXPECT_EQ(boxes[2].text, "该用户已是您的好友!");

    // A valid invitation opens the dialog without the accept/refuse choice. The buttons sit 10
    // below the lower panel and the client area ends 20 below the buttons.
    s.select(2);
    ASSERT_TRUE(requests_.invite());
    FriendOperDialog& d = requests_.dialog();
    EXPECT_EQ(d.message, "您将添加好友");
    EXPECT_EQ(d.lowerCaption, "请求操作");
    EXPECT_FALSE(d.choiceVisible);
    EXPECT_EQ(d.groups, (std::vector<std::string>{"我的好友", "同学", "同事"}));
    EXPECT_EQ(d.buttonsTop, kLowerPanelBottom + 10);
    EXPECT_EQ(d.clientHeight, d.buttonsTop + kButtonHeight + 20);
    // Index 2 is 同事. The note loses its apostrophe, and the Invite carries the own login name, the
    // invited account, the group and the note in 96 bytes.
    d.selectGroup(2);
    d.setNote("你好'呀");
    requests_.confirm();
    auto op = sent_.last<FriendOp>();
    EXPECT_EQ(op.kind, FriendOpKind::Invite);
    EXPECT_EQ(op.ownName, "10001");
    EXPECT_EQ(op.account, "10009");
    EXPECT_EQ(platform::gbk::toUtf8(op.groupName), "同事");
    EXPECT_EQ(platform::gbk::toUtf8(op.note), "你好呀");
    EXPECT_EQ(sent_.payloads.back().size(), 96u);
}

TEST_F(FriendSearchTest, EveryInvitationIsAnsweredExactlyOnceInArrivalOrder) {
    // Notices queue in arrival order. Only one dialog is open at a time, so the second open fails
    // until the first notice is answered.
    requests_.noticeArrived(FriendNoticeRecord(FriendNoticeKind::Invitation, "10020", "我是小张，加个好友吧谢谢啦"));
    requests_.noticeArrived(FriendNoticeRecord(FriendNoticeKind::Invitation, "10021", "hi"));
    ASSERT_TRUE(requests_.openNextNotice());
    EXPECT_FALSE(requests_.openNextNotice());  // the dialog is up: the second waits
    FriendOperDialog& d = requests_.dialog();
    EXPECT_EQ(d.account(), "10020");
    // The dialog message holds at most 29 GBK bytes and starts with "收到邀请:" followed by the
    // invitation's text.
    EXPECT_LE(platform::gbk::fromUtf8(d.message).size(), 29u);
    EXPECT_EQ(d.message.rfind("收到邀请:我是小张", 0), 0u);
    EXPECT_FALSE(d.noteEnabled);
    // Accepting sends Accept with the preselected group 我的好友, the first one offered. The later
    // cancel sends nothing more.
    d.chooseAccept(true);
    requests_.confirm();
    auto op = sent_.last<FriendOp>();
    EXPECT_EQ(op.kind, FriendOpKind::Accept);
    EXPECT_EQ(platform::gbk::toUtf8(op.groupName), "我的好友");
    requests_.cancel();  // already answered
    EXPECT_EQ(sent_.payloads.size(), 1u);

    ASSERT_TRUE(requests_.openNextNotice());
    EXPECT_EQ(requests_.dialog().account(), "10021");
    requests_.cancel();  // closing refuses, with an empty reason
    // The refusal names the inviter and carries no note and no group.
    op = sent_.last<FriendOp>();
    EXPECT_EQ(op.kind, FriendOpKind::Refuse);
    EXPECT_EQ(op.account, "10021");
    EXPECT_EQ(op.note, "");
    EXPECT_EQ(op.groupName, "");
    EXPECT_EQ(sent_.payloads.size(), 2u);
}

TEST_F(FriendSearchTest, AnswersToOwnInvitationsAreShownAndSendNothing) {
    // Answers to the own invitations only inform. An accept shows the group named in the notice,
    // with the list disabled, no lower panel and the buttons 10 below the group list.
    requests_.noticeArrived(FriendNoticeRecord(FriendNoticeKind::Accepted, "10030", "", "同事"));
    requests_.noticeArrived(FriendNoticeRecord(FriendNoticeKind::Refused, "10031", "不认识"));
    ASSERT_TRUE(requests_.openNextNotice());
    FriendOperDialog& d = requests_.dialog();
    EXPECT_EQ(d.message, "对方接受了您的邀请");
    EXPECT_FALSE(d.lowerVisible);
    EXPECT_FALSE(d.groupListEnabled);
    EXPECT_EQ(d.chosenGroup(), "同事");
    EXPECT_EQ(d.buttonsTop, kGroupListBottom + 10);
    requests_.confirm();
    ASSERT_TRUE(requests_.openNextNotice());
    // d is the same dialog object, reused for the next notice. A refusal shows its reason
    // read-only, with the lower panel disabled.
    EXPECT_EQ(d.message, "对方拒绝了您的邀请");
    EXPECT_EQ(d.note, "不认识");
    EXPECT_TRUE(d.noteReadOnly);
    EXPECT_FALSE(d.lowerEnabled);
    requests_.cancel();
    // Neither confirm nor cancel sends anything for these notices.
    EXPECT_TRUE(sent_.payloads.empty());
}

}  // namespace
}  // namespace orvane
