/*
 * Feeds ContactLists with user and group entries and checks the text ContactTree renders from
 * them: one node per line, "+" or "-" for a collapsed or expanded group, users four spaces deeper
 * than their group, and "*" for the selection. Entries go into the lists through applyUserEntry
 * and applyGroupEntry, and the lists report to an observer. BuildContactTree or refreshUser then
 * turns the lists into nodes. No tree is built until the user whose number matches setOwnNumber
 * arrives. ContactTreeUpdater is checked separately for how it coalesces rebuild requests.
 */
#include "client/contacts/contact_tree.h"

#include <gtest/gtest.h>

#include "client/contacts/presence_texts.h"
#include "tests/client/contacts/contact_fixtures.h"

using namespace orvane;
using namespace contactfixtures;

namespace {

// Records every observer call and rebuilds the tree right away, as the list handlers do without coalescing.
struct Recorder : ContactListsObserver {
    // Each initial entry is stored as "text position/count", so the progress of a download can be
    // read back.
    std::vector<std::string> progress;
    int ownArrived = 0;
    int structural = 0;
    std::vector<std::int32_t> presence;
    std::vector<std::pair<std::int32_t, bool>> nicknames;
    void initialEntry(std::string_view text, std::int32_t position, std::int32_t count) override {
        progress.push_back(std::string(text) + " " + std::to_string(position) + "/" + std::to_string(count));
    }
    void ownRecordArrived() override { ++ownArrived; }
    // Counts every structureChanged call whatever its flags. Tests compare the count before and
    // after an entry to show that nothing structural was reported.
    void structureChanged(bool, bool) override { ++structural; }
    void presenceReceived(const UserRecord& r) override { presence.push_back(r.userId); }
    // Each pair holds the user id and whether the nickname belongs to the own user.
    void nicknameChanged(std::int32_t id, bool own) override { nicknames.emplace_back(id, own); }
};

class ContactTreeTest : public ::testing::Test {
protected:
    // The own number "1000" makes the user with that number the own record, which every tree build
    // waits for.
    ContactTreeTest() : lists(&recorder) { lists.setOwnNumber("1000"); }
    // Sends the users as Initial entries numbered 0 to n-1 out of n, like a download. The order
    // matters because users that arrive later sort ahead of earlier ones.
    void addUsers(std::vector<UserRecord> users) {
        std::int32_t i = 0, n = static_cast<std::int32_t>(users.size());
        for (auto& u : users) lists.applyUserEntry(userEntry(UserChange::Initial, u, i++, n));
    }
    // Rebuilds from the lists in the given view, Grouped by default, and returns the rendered
    // text. An empty string means no nodes.
    std::string build(ViewMode mode = ViewMode::Grouped) {
        tree.BuildContactTree(lists, mode);
        return tree.render();
    }
    Recorder recorder;
    ContactLists lists;
    ContactTree tree;
};

}  // namespace

// Bob alone gives an empty tree and no ownRecordArrived call. That call comes once, when number
// 1000 arrives, and only then does a build produce nodes.
TEST_F(ContactTreeTest, NothingIsBuiltUntilTheOwnRecordArrives) {
    addUsers({user(2, "1002", "Bob", "联机")});
    EXPECT_EQ(build(), "");
    EXPECT_EQ(recorder.ownArrived, 0);
    addUsers({user(1, "1000", "Me", "联机")});
    EXPECT_EQ(recorder.ownArrived, 1);
    EXPECT_NE(build(), "");
}

TEST_F(ContactTreeTest, GroupedViewOrdersGroupsAndUsersAsTheRulesSay) {
    // The groups are applied out of order. The rendering still puts "我的好友" first and then the
    // others in the order they were added.
    for (auto& g : {friendGroup("同学"), friendGroup("我的好友"), friendGroup("同事")})
        lists.applyGroupEntry(groupEntry(GroupChange::Initial, g));
    // 离开 counts as online and its text appears in brackets. 联机 and the two offline states, 断开 and
    // 显示为脱机, add no text. So Cat (4) comes before Ann (2), and Dan (5) before Ben (3). Only the
    // group that holds the own node renders expanded.
    addUsers({
        user(1, "1000", "Me", "联机"),
        user(2, "1002", "Ann", "离开", "同学"),
        user(3, "1003", "Ben", "断开", "同学"),
        user(4, "1004", "Cat", "联机", "同学"),
        user(5, "1005", "Dan", "显示为脱机", "同学"),
        user(6, "1006", "Eve", "联机", "没有这个组"),  // no such group: under "我的好友"
        user(7, "1007", "Fay", "联机", "同事"),
    });
    // Online before offline, each in reverse order of arrival; the own node first under "我的好友".
    EXPECT_EQ(build(),
              "- 我的好友\n"
              "    Me\n"
              "    Eve\n"
              "+ 同学\n"
              "    Cat\n"
              "    Ann（离开）\n"
              "    Dan\n"
              "    Ben\n"
              "+ 同事\n"
              "    Fay\n");
    ContactNode* ann = tree.findUserNode(2);
    ASSERT_NE(ann, nullptr);
    // A 离开 user gets picture 3 and a 联机 user picture 2. User nodes have state index 2, and the
    // expanded root has 1.
    EXPECT_EQ(ann->picture, 3);
    EXPECT_EQ(tree.findUserNode(4)->picture, 2);
    EXPECT_EQ(tree.findUserNode(4)->stateIndex(), 2);
    EXPECT_EQ(tree.roots()[0]->stateIndex(), 1);
}

TEST_F(ContactTreeTest, DepartmentsNestByParentAndMembersGoToTheirDepartment) {
    // Departments nest by parentId: 11 goes under 10 and 13 under 11. 12 names parent 99, which no
    // department has, so it becomes a root. Members are placed by departmentId, and the non-member
    // Out goes to 我的好友. That group renders after the departments although no entry for it was
    // applied. The path down to Me is expanded, and a department's users follow its child
    // departments.
    for (auto& g : {department(10, 0, "总部"), department(11, 10, "研发部"), department(12, 99, "孤立部"),
                    department(13, 11, "测试组")})
        lists.applyGroupEntry(groupEntry(GroupChange::Initial, g));
    addUsers({
        user(1, "1000", "Me", "联机", "", true, 11),
        user(2, "1002", "Ann", "联机", "", true, 13),
        user(3, "1003", "Ben", "联机", "", true, 12),
        user(4, "1004", "Out", "联机", "我的好友", false, 0),  // a friend outside the organisation
    });
    // A department with an unknown parent stays a root; the own node (a member) is made visible.
    EXPECT_EQ(build(),
              "- 总部\n"
              "  - 研发部\n"
              "    + 测试组\n"
              "        Ann\n"
              "      Me\n"
              "+ 孤立部\n"
              "    Ben\n"
              "+ 我的好友\n"
              "    Out\n");
}

TEST_F(ContactTreeTest, OnlineOfflineViewSortsUsersUnderTwoRoots) {
    // Me arrives first and Ann second, so Ann leads the online root. 离开 counts as online and 断开 as
    // offline.
    addUsers({user(1, "1000", "Me", "联机"), user(2, "1002", "Ann", "离开"), user(3, "1003", "Ben", "断开")});
    EXPECT_EQ(build(ViewMode::OnlineOffline),
              "- 联机\n"
              "    Ann（离开）\n"
              "    Me\n"
              "- 没有联机\n"
              "    Ben\n");
    // A view root has no state index (-1), picture 4, bold text and kViewRootColour.
    const ContactNode& online = *tree.roots()[0];
    EXPECT_EQ(online.stateIndex(), -1);
    EXPECT_EQ(tree.PictureOf(online), 4);
    EXPECT_TRUE(tree.IsBold(online));
    EXPECT_EQ(tree.ColourOf(online), kViewRootColour);

    // A presence change moves the node to the front of the other root.
    UserRecord* ann = lists.user(2);
    // Only the stored record changes here. The test calls refreshUser instead of rebuilding, and
    // the render then shows Ann first under 没有联机, ahead of Ben.
    ann->presence = "显示为脱机";
    tree.refreshUser(lists, 2);
    EXPECT_EQ(tree.render(),
              "- 联机\n"
              "    Me\n"
              "- 没有联机\n"
              "    Ann\n"
              "    Ben\n");
}

TEST_F(ContactTreeTest, RebuildKeepsExpansionAndSelection) {
    for (auto& g : {friendGroup("同学"), friendGroup("同事")}) lists.applyGroupEntry(groupEntry(GroupChange::Initial, g));
    addUsers({user(1, "1000", "Me", "联机"), user(2, "1002", "Ann", "联机", "同学"),
              user(3, "1003", "Ben", "联机", "同事")});
    build();
    // After the first build 同事 is collapsed, so toggle expands it. It is roots()[2] by the group
    // order shown above.
    tree.toggle(tree.roots()[2].get());  // 同事 expanded
    tree.select(tree.findUserNode(2));
    // A selected user node turns the contact actions on.
    EXPECT_TRUE(tree.contactActionsEnabled());
    // Cid is added after the build and appears only in the rebuild below, ahead of Ben. The
    // expansion of 同事 and the selection of Ann ("*") both survive. 同学, which holds the selected
    // node, renders expanded.
    lists.applyUserEntry(userEntry(UserChange::Added, user(4, "1004", "Cid", "联机", "同事")));
    EXPECT_EQ(build(),
              "- 我的好友\n"
              "    Me\n"
              "- 同学\n"
              "    *Ann\n"
              "- 同事\n"
              "    Cid\n"
              "    Ben\n");
    // A selected group stays selected; group selection disables the contact actions.
    tree.select(tree.roots()[2].get());
    build();
    // After another rebuild the selection is still the 同事 group node. With a group selected, the
    // contact actions are off and the node takes kSelectedTextColour.
    ASSERT_NE(tree.selected(), nullptr);
    EXPECT_EQ(tree.selected()->text, "同事");
    EXPECT_FALSE(tree.contactActionsEnabled());
    EXPECT_EQ(tree.ColourOf(*tree.selected()), kSelectedTextColour);
}

TEST_F(ContactTreeTest, FriendGroupRenameAndDeleteCarryTheirUsers) {
    lists.applyGroupEntry(groupEntry(GroupChange::Initial, friendGroup("同学")));
    addUsers({user(1, "1000", "Me", "联机"), user(2, "1002", "Ann", "联机", "同学")});
    // A Changed entry with a newName renames the group in the list and moves its user to the new
    // name. Deleting the renamed group sends that user back to 我的好友 and leaves the group list
    // empty.
    lists.applyGroupEntry(groupEntry(GroupChange::Changed, friendGroup("同学", "老同学")));
    EXPECT_EQ(lists.user(2)->groupName, "老同学");
    EXPECT_EQ(lists.groups().items()[0]->name, "老同学");
    lists.applyGroupEntry(groupEntry(GroupChange::Deleted, friendGroup("老同学")));
    EXPECT_EQ(lists.user(2)->groupName, "我的好友");
    EXPECT_EQ(lists.groups().size(), 0u);
    EXPECT_EQ(build(), "- 我的好友\n    Me\n    Ann\n");
    // Changes naming unknown groups change nothing.
    int before = recorder.structural;
    // Neither deleting an unknown friend group nor a Changed entry for department 77, which was
    // never listed, reports a structural change.
    lists.applyGroupEntry(groupEntry(GroupChange::Deleted, friendGroup("没有")));
    lists.applyGroupEntry(groupEntry(GroupChange::Changed, department(77, 0, "x")));
    EXPECT_EQ(recorder.structural, before);
}

TEST_F(ContactTreeTest, UserChangeKinds) {
    addUsers({user(1, "1000", "Me", "联机"), user(2, "1002", "Ann", "联机", "同学")});
    // Added for a listed user is a presence change and adds no second copy.
    lists.applyUserEntry(userEntry(UserChange::Added, user(2, "1002", "Ann", "离开")));
    EXPECT_EQ(lists.users().size(), 2u);
    EXPECT_EQ(recorder.presence, std::vector<std::int32_t>{2});
    lists.applyUserEntry(userEntry(UserChange::Presence, user(2, "1002", "Ann", "忙碌")));
    EXPECT_EQ(recorder.presence.size(), 2u);
    // Moved takes the group name over; the same group is no change.
    int before = recorder.structural;
    // Moving her to the group she is already in reports nothing. A different group name is taken
    // over.
    lists.applyUserEntry(userEntry(UserChange::Moved, user(2, "1002", "Ann", "", "同学")));
    EXPECT_EQ(recorder.structural, before);
    lists.applyUserEntry(userEntry(UserChange::Moved, user(2, "1002", "Ann", "", "同事")));
    EXPECT_EQ(lists.user(2)->groupName, "同事");
    // The own record is never removed; others are.
    lists.applyUserEntry(userEntry(UserChange::Removed, user(1, "1000", "", "")));
    EXPECT_NE(lists.OwnRecord(), nullptr);
    lists.applyUserEntry(userEntry(UserChange::Removed, user(2, "", "", "")));
    EXPECT_EQ(lists.users().size(), 1u);
    EXPECT_FALSE(lists.FindUser(2));
    EXPECT_FALSE(lists.FindUser(-1));
    // Nicknames: known users only, the own one flagged.
    lists.applyNickname(userEntry(UserChange::Presence, user(1, "", "新名字", "")));
    lists.applyNickname(userEntry(UserChange::Presence, user(55, "", "x", "")));
    EXPECT_EQ(lists.OwnRecord()->nickname, "新名字");
    ASSERT_EQ(recorder.nicknames.size(), 1u);
    EXPECT_TRUE(recorder.nicknames[0].second);
}

TEST_F(ContactTreeTest, MoveBeforeTheOwnRecordIsIgnored) {
    // Without the own record, an Added entry is still stored, but the Moved entry after it leaves
    // her group as it was.
    lists.applyUserEntry(userEntry(UserChange::Added, user(2, "1002", "Ann", "联机", "同学")));
    lists.applyUserEntry(userEntry(UserChange::Moved, user(2, "1002", "Ann", "", "同事")));
    EXPECT_EQ(lists.user(2)->groupName, "同学");
}

TEST_F(ContactTreeTest, LongPresenceTextsAreCutByGbkBytes) {
    // Thirty one-byte characters, plus full-width brackets of two GBK bytes each. The presence
    // text is cut by its GBK length and never inside a two-byte character.
    std::string nickname(30, 'n');
    addUsers({user(1, "1000", "Me", "联机"), user(2, "1002", nickname, "自定义的一个很长的状态文字")});
    build();
    // 30 + 2 ("（") + 20 (cut at 52, whole characters) + 2 ("）").
    EXPECT_EQ(tree.findUserNode(2)->text, nickname + "（自定义的一个很长的状）");
}

TEST_F(ContactTreeTest, UpdaterRebuildsOncePerTurnAndOncePerDownload) {
    // The updater gets the tree, the lists and a null third argument. The lists get no observer,
    // so only the explicit structureChanged calls below ask for rebuilds.
    ContactTreeUpdater updater(tree, lists, nullptr);
    lists.setObserver(nullptr);
    lists.applyUserEntry(userEntry(UserChange::Initial, user(1, "1000", "Me", "联机"), 0, 3));
    // Calls whose second flag is false only mark a rebuild as pending, however many arrive. A call
    // with true rebuilds at once and clears the pending mark.
    updater.structureChanged(true, false);
    updater.structureChanged(true, false);
    EXPECT_EQ(tree.rebuildCount(), 0u);
    EXPECT_TRUE(updater.pending());
    updater.structureChanged(true, true);
    EXPECT_EQ(tree.rebuildCount(), 1u);
    EXPECT_FALSE(updater.pending());
    updater.structureChanged(true, false);
    // flushInitial carries out the rebuild left pending by the call before it, for two rebuilds in
    // all.
    updater.flushInitial();
    EXPECT_EQ(tree.rebuildCount(), 2u);
}

TEST(ViewStyle, NamesMapToModes) {
    EXPECT_EQ(ViewModeOfStyle("Tree"), ViewMode::Grouped);
    EXPECT_EQ(ViewModeOfStyle("Group"), ViewMode::Grouped);
    EXPECT_EQ(ViewModeOfStyle("onorOFF"), ViewMode::OnlineOffline);
}
