/*
 * Checks FriendGroups, which asks the user through RecordingUi, refuses contacts or groups it may
 * not change, and sends FriendOp, FriendRemark and GroupOp payloads. The tests decode those
 * payloads from SentPayloads. Moving a contact goes through the FriendRequests dialog, so both
 * objects share the directory, clock and payload sink. Names travel in GBK, hence the conversion
 * before each comparison.
 */
#include "client/contacts/friend_groups.h"
#include "platform/gbk.h"
#include "tests/support/friend_fixture.h"

namespace orvane {
namespace {

class FriendGroupsTest : public ::testing::Test {
protected:
    // requests_ is declared before groups_, so it exists by the time groups_ takes it. The group
    // list is set in the body, after both are built.
    FriendGroupsTest()
        : requests_(ui_, clock_, directory_, sent_.sender()),
          groups_(ui_, clock_, directory_, sent_.sender(), requests_) {
        // The first group is a department (flag true); the other two are friend groups.
        directory_.groupList = {{"研发部", true}, {"我的好友", false}, {"同学", false}};
    }

    platform::RecordingUi ui_;
    platform::ManualClock clock_{0, platform::toOleDate({2026, 12, 15, 12})};
    TestFriendDirectory directory_;
    SentPayloads sent_;
    FriendRequests requests_;
    FriendGroups groups_;
    // friend_ is an ordinary friend in 同学. colleague_ has no group and the organisation flag set.
    FriendContactInfo friend_{5, "10005", "老王", "M", 0, 0, "同学", false};
    FriendContactInfo colleague_{6, "10006", "同事", "F", 0, 0, "", true};
};

TEST_F(FriendGroupsTest, RemovingAsksAndRefusesOwnAndOrganisationUsers) {
    // The scripted Cancel answers the confirmation for this first removal, so nothing is sent.
    ui_.scriptAnswer(platform::Answer::Cancel);
    groups_.removeContact(friend_);
    EXPECT_TRUE(sent_.payloads.empty());

    // Each of these two asks first and then refuses, two message boxes apiece: boxes 1 and 2 for
    // the colleague, 3 and 4 for the own user.
    groups_.removeContact(colleague_);
    groups_.removeContact(directory_.ownInfo);
    auto boxes = ui_.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].text, "您确定要删除该用户吗?");
    EXPECT_EQ(boxes[0].caption, "确认删除");
    EXPECT_EQ(boxes[2].text, "不能删除该用户！");
    EXPECT_EQ(boxes[4].text, "不能删除该用户！");
    EXPECT_TRUE(sent_.payloads.empty());

    // This third question is answered without Cancel. The removal goes out as a Remove with no
    // group name.
    groups_.removeContact(friend_);
    auto op = sent_.last<FriendOp>();
    EXPECT_EQ(op.kind, FriendOpKind::Remove);
    EXPECT_EQ(op.account, "10005");
    EXPECT_EQ(op.groupName, "");
}

TEST_F(FriendGroupsTest, OrganisationMembersMoveUnlessTheOwnUserIsOneToo) {
    // With the own user outside the organisation, an organisation member can be moved. The cancel
    // closes the dialog that opened.
    ASSERT_TRUE(groups_.moveContact(colleague_));
    requests_.cancel();
    // Once the own user is in the organisation too, moving colleague_ or editing their remark is
    // refused, and so is moving oneself.
    directory_.ownInfo.organisation = true;
    EXPECT_FALSE(groups_.moveContact(colleague_));
    EXPECT_FALSE(groups_.editRemark(colleague_));
    EXPECT_EQ(ui_.callsOf("messageBox").back().text, "不能修改该用户！");
    EXPECT_FALSE(groups_.moveContact(directory_.ownInfo));

    ASSERT_TRUE(groups_.moveContact(friend_));
    // The dialog preselects the contact's current group and hides the lower panel. Index 0 is 我的好友
    // because the department is not offered.
    FriendOperDialog& d = requests_.dialog();
    EXPECT_EQ(d.message, "修改好友组");
    EXPECT_EQ(d.chosenGroup(), "同学");
    EXPECT_FALSE(d.lowerVisible);
    d.selectGroup(0);
    requests_.confirm();
    auto op = sent_.last<FriendOp>();
    EXPECT_EQ(op.kind, FriendOpKind::Move);
    EXPECT_EQ(platform::gbk::toUtf8(op.groupName), "我的好友");
}

TEST_F(FriendGroupsTest, RemarkIsCutToItsFieldAndEmptyIsSentToo) {
    // The 25-character remark goes out cut to 20, in a 96-byte payload.
    ASSERT_TRUE(groups_.editRemark(friend_));
    EXPECT_EQ(groups_.remarkDialog().message, "您将修改备注名");
    groups_.setRemark(std::string(25, 'r'));
    groups_.confirmRemark();
    auto remark = sent_.last<FriendRemark>();
    EXPECT_EQ(remark.remark, std::string(20, 'r'));
    EXPECT_EQ(remark.account, "10005");
    EXPECT_EQ(sent_.payloads.back().size(), 96u);

    // Reopening shows the remark last confirmed. An empty remark is still sent.
    ASSERT_TRUE(groups_.editRemark(friend_));
    EXPECT_EQ(groups_.remarkDialog().field, std::string(20, 'r'));  // kept from last time
    groups_.setRemark("");
    groups_.confirmRemark();
    EXPECT_EQ(sent_.last<FriendRemark>().remark, "");
}

TEST_F(FriendGroupsTest, GroupOperationsAndTheirRefusals) {
    FriendGroupInfo mine{"我的好友", false}, department{"研发部", true}, classmates{"同学", false};
    // Neither 我的好友 nor the department can be renamed or deleted. Each refusal shows one message
    // box, "不能修改该组！" for a rename and "不能删除该组！" for a delete.
    EXPECT_FALSE(groups_.renameGroup(mine));
    EXPECT_FALSE(groups_.renameGroup(department));
    EXPECT_FALSE(groups_.deleteGroup(mine));
    EXPECT_FALSE(groups_.deleteGroup(department));
    auto boxes = ui_.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "不能修改该组！");
    EXPECT_EQ(boxes[3].text, "不能删除该组！");

    groups_.addGroup();
    EXPECT_EQ(groups_.groupDialog().message, "您将填加组");
    // Confirming with an empty field sends nothing. On the next add, the apostrophe is dropped
    // from the name and the GroupOp payload is 65 bytes.
    groups_.confirmGroup();  // empty field: nothing sent
    EXPECT_TRUE(sent_.payloads.empty());
    groups_.addGroup();
    groups_.setGroupField("新'组");
    groups_.confirmGroup();
    auto op = sent_.last<GroupOp>();
    EXPECT_EQ(op.kind, GroupOpKind::Add);
    EXPECT_EQ(platform::gbk::toUtf8(op.name), "新组");
    EXPECT_EQ(sent_.payloads.back().size(), 65u);

    ASSERT_TRUE(groups_.renameGroup(classmates));
    // A rename puts the old name in the message and sends both the old name and the new one.
    EXPECT_EQ(groups_.groupDialog().message, "您将修改组[同学]");
    groups_.setGroupField("老同学");
    groups_.confirmGroup();
    op = sent_.last<GroupOp>();
    EXPECT_EQ(op.kind, GroupOpKind::Rename);
    EXPECT_EQ(platform::gbk::toUtf8(op.name), "同学");
    EXPECT_EQ(platform::gbk::toUtf8(op.newName), "老同学");

    ASSERT_TRUE(groups_.deleteGroup(classmates));
    // A delete disables the field, so the typed text is not sent and newName stays empty.
    EXPECT_FALSE(groups_.groupDialog().fieldEnabled);
    groups_.setGroupField("ignored");
    groups_.confirmGroup();
    op = sent_.last<GroupOp>();
    EXPECT_EQ(op.kind, GroupOpKind::Delete);
    EXPECT_EQ(platform::gbk::toUtf8(op.name), "同学");
    EXPECT_EQ(op.newName, "");
}

}  // namespace
}  // namespace orvane
