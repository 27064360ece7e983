// The friend windows driven through their widgets against the friend models: what is typed and
// clicked becomes the right request or refusal, and what the models hold is what is shown.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "client/contacts/friend_groups.h"
#include "client/contacts/friend_texts.h"
#include "client/forms/dialog_helpers.h"
#include "client/forms/friend_oper_form.h"
#include "client/forms/friend_remark_form.h"
#include "client/forms/group_op_form.h"
#include "client/forms/input_box.h"
#include "client/forms/search_friend_form.h"
#include "gui_test_main.h"
#include "platform/gbk.h"
#include "protocol/command_catalogue.h"
#include "protocol/friend_records.h"
#include "tests/support/friend_fixture.h"

namespace orvane {
namespace {

using forms::qs;

// Returns the first push button under parent whose text equals text, or null; it finds the buttons
// of a QDialogButtonBox by label.
QPushButton* buttonNamed(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Both models share the recording UI, the manual clock, the directory and one recorder of sent
// payloads; groups_ also takes requests_, so it is declared after it.
class FriendWindowsTest : public ::testing::Test {
protected:
    FriendWindowsTest()
        : requests_(ui_, clock_, directory_, sent_.sender()), groups_(ui_, clock_, directory_, sent_.sender(), requests_) {
        // The entry flagged true is not offered as a group in the request dialog, which lists
        // three of these four.
        directory_.groupList = {{"研发部", true}, {"同学", false}, {"我的好友", false}, {"同事", false}};
        // Makes 10005 an existing contact in "同学", which the add and move tests rely on.
        directory_.contacts.push_back({5, "10005", "老朋友", "F", 321, 0, "同学", false});
    }

    platform::RecordingUi ui_;
    // A manual clock keeps every result independent of the real time.
    platform::ManualClock clock_{0, platform::toOleDate({2026, 12, 15, 12})};
    TestFriendDirectory directory_;
    // Records each payload sent; last<T> decodes the most recent one as T.
    SentPayloads sent_;
    FriendRequests requests_;
    FriendGroups groups_;
};

// Online mode is preset and leaves the fields disabled; condition mode enables them, and All
// clears and disables them again.
TEST_F(FriendWindowsTest, SearchModesFieldsAndRequestsFromTheWidgets) {
    forms::TFormSearchFriend form(requests_);
    form.show();
    QLineEdit* account = form.field(FriendSearch::Field::Account);
    QLineEdit* shortNumber = form.field(FriendSearch::Field::ShortNumber);
    EXPECT_EQ(form.windowTitle(), "添加好友");
    EXPECT_TRUE(form.modeButton(FriendSearch::Mode::Online)->isChecked());
    EXPECT_FALSE(account->isEnabled());

    QTest::mouseClick(form.searchButton(), Qt::LeftButton);
    ASSERT_EQ(sent_.payloads.size(), 1u);
    // An online search sends just the one command byte.
    EXPECT_EQ(sent_.payloads[0], (std::vector<std::uint8_t>{CMD_SEARCH_RESULT}));

    form.modeButton(FriendSearch::Mode::ByCondition)->click();
    ASSERT_TRUE(account->isEnabled());
    guitest::typeText(account, "ab'c");
    // The field drops the apostrophe as it is typed, so "ab'c" ends up as "abc".
    EXPECT_EQ(account->text(), "abc");  // the apostrophe never reaches the field
    guitest::typeText(shortNumber, "8080");
    guitest::typeText(form.field(FriendSearch::Field::Email), "a@b.cn");
    QTest::mouseClick(form.searchButton(), Qt::LeftButton);
    auto request = sent_.last<SearchRequest>();
    EXPECT_EQ(request.account, "8080");  // the short number stands in for the account
    EXPECT_EQ(request.email, "a@b.cn");

    form.modeButton(FriendSearch::Mode::All)->click();
    EXPECT_EQ(account->text(), "");
    EXPECT_EQ(shortNumber->text(), "");
    EXPECT_FALSE(shortNumber->isEnabled());
    QTest::mouseClick(form.searchButton(), Qt::LeftButton);
    request = sent_.last<SearchRequest>();
    EXPECT_EQ(request.account, "");
    EXPECT_EQ(request.email, "");
}

// The grid starts with one empty row; the first result fills that row instead of adding one, so
// one result gives one row and three give three.
TEST_F(FriendWindowsTest, ResultRowsAreShownAndASearchEmptiesTheGrid) {
    forms::TFormSearchFriend form(requests_);
    form.show();
    QTableWidget* grid = form.grid();
    ASSERT_EQ(grid->columnCount(), 7);
    EXPECT_EQ(grid->horizontalHeaderItem(6)->text(), "个人简介");
    EXPECT_EQ(grid->rowCount(), 1);
    requests_.search().addResult(SearchRow("10030", "F", 1997));
    form.showRows();
    ASSERT_EQ(grid->rowCount(), 1);  // the empty first row is filled
    requests_.search().addResult(SearchRow("10031", "M", 1997));
    requests_.search().addResult(SearchRow("10032", "", 1997));
    form.showRows();
    ASSERT_EQ(grid->rowCount(), 3);
    // Account and sex come from the SearchRow arguments; the other columns come from what
    // SearchRow fills in itself.
    const QStringList first = {"10030", "签名", "808", "女", "30", "北京", "简介"};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(grid->item(0, c)->text(), first[c]) << c;
    EXPECT_EQ(grid->item(1, 3)->text(), "男");
    // An empty sex is shown like "M".
    EXPECT_EQ(grid->item(2, 3)->text(), "男");

    // A new search empties the grid back to one blank row.
    QTest::mouseClick(form.searchButton(), Qt::LeftButton);
    EXPECT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->text(), "");
    QTest::mouseClick(form.exitButton(), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

// Rows hold 10001, 10005 and 10040: no selection, the own account and an existing contact are each
// refused with one message box, and only 10040 prepares a request.
TEST_F(FriendWindowsTest, AddFriendRefusesOrPreparesTheRequest) {
    forms::TFormSearchFriend form(requests_);
    form.show();
    for (const char* account : {"10001", "10005", "10040"}) requests_.search().addResult(SearchRow(account, "F", 1997));
    form.showRows();
    int ready = 0;
    form.inviteReady = [&] { ++ready; };

    struct Case {
        int row;
        const char* refusal;
    } cases[] = {{-1, "请选定要添加的用户!"}, {0, "您不能添加自己为好友!"}, {1, "该用户已是您的好友!"}};
    for (const Case& c : cases) {
        // Cleared per case so exactly one message box is expected each time.
        ui_.clear();
        form.grid()->setCurrentCell(c.row, 0);
        QTest::mouseClick(form.addButton(), Qt::LeftButton);
        auto boxes = ui_.callsOf("messageBox");
        ASSERT_EQ(boxes.size(), 1u) << c.refusal;
        EXPECT_EQ(boxes[0].text, c.refusal);
    }
    EXPECT_EQ(ready, 0);
    form.grid()->setCurrentCell(2, 0);
    QTest::mouseClick(form.addButton(), Qt::LeftButton);
    // inviteReady fires once, only for the accepted row.
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(requests_.dialog().use(), FriendOperDialog::Use::Request);
    EXPECT_EQ(requests_.dialog().account(), "10040");
}

TEST_F(FriendWindowsTest, RequestDialogSendsTheChosenGroupAndNote) {
    requests_.search().addResult(SearchRow("10040", "F", 1997));
    requests_.search().select(0);
    ASSERT_TRUE(requests_.invite());
    forms::TFormFriendOper form(requests_);
    form.present();
    EXPECT_EQ(form.windowTitle(), "好友操作");
    EXPECT_EQ(form.message()->text(), "您将添加好友");
    EXPECT_EQ(form.upper()->account(), "10040");
    EXPECT_EQ(form.upper()->sex(), "女");
    EXPECT_EQ(form.lowerPanel()->title(), "请求操作");
    EXPECT_TRUE(form.lowerPanel()->isVisible());
    EXPECT_FALSE(form.acceptBox()->isVisible());
    // Count 3: "我的好友", then "同学" and "同事" in directory order; the flagged "研发部" is left out.
    ASSERT_EQ(form.groupList()->count(), 3);  // "我的好友", then the friend groups; no department
    EXPECT_EQ(form.groupList()->itemText(0), "我的好友");
    EXPECT_EQ(form.groupList()->itemText(2), "同事");
    // Buttons 10 pixels below the lower panel, the window 20 below them.
    EXPECT_EQ(form.okButton()->y(), kLowerPanelBottom + 10);
    // QRect::bottom() is top + height - 1, so adding 1 gives the first pixel below the panel.
    EXPECT_EQ(form.lowerPanel()->geometry().bottom() + 1, kLowerPanelBottom);
    EXPECT_EQ(form.height(), form.okButton()->geometry().bottom() + 1 + 20);

    form.groupList()->setCurrentIndex(2);
    // The apostrophe is dropped from the note as well, so "你好呀" is sent.
    guitest::typeText(form.noteEdit(), "你好'呀");
    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(sent_.payloads.size(), 1u);
    auto op = sent_.last<FriendOp>();
    EXPECT_EQ(op.kind, FriendOpKind::Invite);
    EXPECT_EQ(op.account, "10040");
    // Names and notes go out in GBK, so they are converted back before comparing.
    EXPECT_EQ(platform::gbk::toUtf8(op.groupName), "同事");
    EXPECT_EQ(platform::gbk::toUtf8(op.note), "你好呀");
}

// Each invitation is answered once: closing the window refuses it, and a later OK sends nothing
// more.
TEST_F(FriendWindowsTest, InvitationIsAnsweredOnceWhicheverWayTheWindowGoes) {
    requests_.noticeArrived(FriendNoticeRecord(FriendNoticeKind::Invitation, "10020", "我是小张"));
    requests_.noticeArrived(FriendNoticeRecord(FriendNoticeKind::Invitation, "10021", "加我"));
    forms::TFormFriendOper form(requests_);
    ASSERT_TRUE(requests_.openNextNotice());
    form.present();
    EXPECT_EQ(form.message()->text(), "收到邀请:我是小张");
    EXPECT_EQ(form.lowerPanel()->title(), "接受操作");
    EXPECT_TRUE(form.acceptBox()->isChecked());
    EXPECT_FALSE(form.noteEdit()->isEnabled());
    form.refuseBox()->click();
    ASSERT_TRUE(form.noteEdit()->isEnabled());
    guitest::typeText(form.noteEdit(), "不认识");
    // The refusal carries the typed note and an empty group name.
    form.close();  // closing refuses
    ASSERT_EQ(sent_.payloads.size(), 1u);
    auto op = sent_.last<FriendOp>();
    EXPECT_EQ(op.kind, FriendOpKind::Refuse);
    EXPECT_EQ(op.account, "10020");
    EXPECT_EQ(op.groupName, "");
    EXPECT_EQ(platform::gbk::toUtf8(op.note), "不认识");
    QTest::mouseClick(form.okButton(), Qt::LeftButton);  // answered already
    EXPECT_EQ(sent_.payloads.size(), 1u);

    // The second invitation waited in the queue; accepting sends the chosen group.
    ASSERT_TRUE(requests_.openNextNotice());
    form.present();
    EXPECT_EQ(form.upper()->account(), "10021");
    // Index 1 is "同学", because the list holds "我的好友", "同学", "同事".
    form.groupList()->setCurrentIndex(1);
    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    ASSERT_EQ(sent_.payloads.size(), 2u);
    op = sent_.last<FriendOp>();
    EXPECT_EQ(op.kind, FriendOpKind::Accept);
    EXPECT_EQ(op.account, "10021");
    EXPECT_EQ(platform::gbk::toUtf8(op.groupName), "同学");
    form.close();
    EXPECT_EQ(sent_.payloads.size(), 2u);
}

// Answers to the client's own invitations only show what arrived; closing or clicking OK sends
// nothing.
TEST_F(FriendWindowsTest, AnswersToOwnInvitationsAreShownAndSendNothing) {
    forms::TFormFriendOper form(requests_);
    requests_.noticeArrived(FriendNoticeRecord(FriendNoticeKind::Accepted, "10022", "", "同事"));
    requests_.noticeArrived(FriendNoticeRecord(FriendNoticeKind::Refused, "10023", "没空"));

    ASSERT_TRUE(requests_.openNextNotice());
    form.present();
    EXPECT_EQ(form.message()->text(), "对方接受了您的邀请");
    EXPECT_FALSE(form.lowerPanel()->isVisible());
    EXPECT_FALSE(form.groupList()->isEnabled());
    EXPECT_EQ(form.groupList()->currentText(), "同事");
    // With the lower panel hidden the buttons move up to 10 pixels below the group list, and the
    // window ends 20 pixels below them.
    EXPECT_EQ(form.okButton()->y(), kGroupListBottom + 10);  // below the group list now
    EXPECT_EQ(form.height(), kGroupListBottom + 10 + kButtonHeight + 20);
    QTest::mouseClick(form.okButton(), Qt::LeftButton);

    ASSERT_TRUE(requests_.openNextNotice());
    form.present();
    EXPECT_EQ(form.message()->text(), "对方拒绝了您的邀请");
    EXPECT_TRUE(form.lowerPanel()->isVisible());
    // A refusal shows its note in a disabled panel with a read-only field and the refuse box
    // checked.
    EXPECT_FALSE(form.lowerPanel()->isEnabled());
    EXPECT_FALSE(form.acceptBox()->isVisible());
    EXPECT_TRUE(form.refuseBox()->isChecked());
    EXPECT_EQ(form.noteEdit()->text(), "没空");
    EXPECT_TRUE(form.noteEdit()->isReadOnly());
    form.close();
    EXPECT_TRUE(sent_.payloads.empty());
}

TEST_F(FriendWindowsTest, MovingAFriendSendsTheNewGroup) {
    FriendContactInfo friendInfo{5, "10005", "老朋友", "F", 321, 0, "同学", false};
    ASSERT_TRUE(groups_.moveContact(friendInfo));
    forms::TFormFriendOper form(requests_);
    form.present();
    EXPECT_EQ(form.message()->text(), "修改好友组");
    EXPECT_FALSE(form.lowerPanel()->isVisible());
    // The friend's current group is preset in the list.
    EXPECT_EQ(form.groupList()->currentText(), "同学");  // the current group preset
    EXPECT_EQ(form.upper()->name(), "老朋友");
    EXPECT_EQ(form.upper()->shortNumber(), "321");
    form.groupList()->setCurrentIndex(form.groupList()->findText("同事"));
    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    auto op = sent_.last<FriendOp>();
    EXPECT_EQ(op.kind, FriendOpKind::Move);
    EXPECT_EQ(op.account, "10005");
    EXPECT_EQ(platform::gbk::toUtf8(op.groupName), "同事");
}

TEST_F(FriendWindowsTest, RemarkNameIsCutToTwentyAndKeptForNextTime) {
    FriendContactInfo friendInfo{5, "10005", "老朋友", "F", 321, 0, "同学", false};
    ASSERT_TRUE(groups_.editRemark(friendInfo));
    forms::TFormFriendRemark form(groups_);
    form.present();
    EXPECT_EQ(form.windowTitle(), "好友操作");
    EXPECT_EQ(form.message()->text(), "您将修改备注名");
    EXPECT_EQ(form.upper()->account(), "10005");
    guitest::typeText(form.remarkEdit(), "abcdefghijklmnopqrstuvwxy");
    // The field keeps 20 of the 25 typed letters.
    EXPECT_EQ(form.remarkEdit()->text(), "abcdefghijklmnopqrst");
    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    auto remark = sent_.last<FriendRemark>();
    EXPECT_EQ(remark.account, "10005");
    EXPECT_EQ(remark.remark, "abcdefghijklmnopqrst");

    ASSERT_TRUE(groups_.editRemark(friendInfo));
    form.present();
    // A second edit shows the remark sent last time.
    EXPECT_EQ(form.remarkEdit()->text(), "abcdefghijklmnopqrst");  // what was typed last time
}

TEST_F(FriendWindowsTest, GroupDialogAddsRenamesAndDeletes) {
    forms::TFormGroupOp form(groups_);
    groups_.addGroup();
    form.present();
    EXPECT_EQ(form.windowTitle(), "组操作");
    EXPECT_EQ(form.message()->text(), "您将填加组");
    guitest::typeText(form.nameEdit(), "朋'友");
    EXPECT_EQ(form.nameEdit()->text(), "朋友");
    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    auto op = sent_.last<GroupOp>();
    EXPECT_EQ(op.kind, GroupOpKind::Add);
    EXPECT_EQ(platform::gbk::toUtf8(op.name), "朋友");

    ASSERT_TRUE(groups_.renameGroup(FriendGroupInfo{"同学", false}));
    form.present();
    EXPECT_EQ(form.message()->text(), "您将修改组[同学]");
    // Renaming keeps the field's text from the earlier add; the message names the group being
    // renamed.
    EXPECT_EQ(form.nameEdit()->text(), "朋友");  // the field keeps its text
    form.nameEdit()->clear();
    guitest::typeText(form.nameEdit(), "老同学");
    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    op = sent_.last<GroupOp>();
    EXPECT_EQ(op.kind, GroupOpKind::Rename);
    // A rename sends the old name and the new name.
    EXPECT_EQ(platform::gbk::toUtf8(op.name), "同学");
    EXPECT_EQ(platform::gbk::toUtf8(op.newName), "老同学");

    ASSERT_TRUE(groups_.deleteGroup(FriendGroupInfo{"同事", false}));
    form.present();
    EXPECT_FALSE(form.nameEdit()->isEnabled());
    EXPECT_EQ(form.nameEdit()->text(), "同事");
    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    op = sent_.last<GroupOp>();
    EXPECT_EQ(op.kind, GroupOpKind::Delete);
    EXPECT_EQ(platform::gbk::toUtf8(op.name), "同事");

    // An empty name is not sent; cancelling sends nothing.
    const auto before = sent_.payloads.size();
    groups_.addGroup();
    form.present();
    form.nameEdit()->clear();
    // Both the widget and the model's group field are empty, so OK sends nothing.
    groups_.setGroupField("");
    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    groups_.addGroup();
    form.present();
    form.close();
    EXPECT_EQ(sent_.payloads.size(), before);
}

// Cases: padded text is trimmed on OK, cancel gives an empty presence, and spaces only give an
// empty presence even on OK.
TEST(InputBox, GivesTheTypedTextOnOkOnlyAndTakesNoMoreThanTheLimit) {
    struct Case {
        const char* typed;
        bool ok;
        std::string presence;
    } cases[] = {{"  开会中  ", true, "开会中"}, {"开会中", false, ""}, {"   ", true, ""}};
    for (const Case& c : cases) {
        InputBoxModel box = OtherPresenceInputBox();
        forms::InputBox dialog(box);
        EXPECT_EQ(dialog.windowTitle(), "输入");
        EXPECT_EQ(dialog.prompt()->text(), "您要将当前的状态更改为：");
        // The zero timer runs inside exec()'s modal loop, so typing and the click happen while the
        // dialog is open.
        QTimer::singleShot(0, &dialog, [&] {
            guitest::typeText(dialog.edit(), QString::fromUtf8(c.typed));
            QDialogButtonBox* buttons = dialog.findChild<QDialogButtonBox*>();
            QTest::mouseClick(buttonNamed(buttons, c.ok ? "确定" : "取消"), Qt::LeftButton);
        });
        const bool accepted = dialog.exec() == QDialog::Accepted;
        EXPECT_EQ(accepted, c.ok);
        EXPECT_EQ(PresenceFromInputBox(accepted, box), c.presence) << c.typed;
    }

    InputBoxModel box = OtherPresenceInputBox();
    forms::InputBox dialog(box);
    dialog.show();
    // 25 characters are typed and 20 kept; each "忙" is three UTF-8 bytes, so Utf8Length returning
    // 20 for the model text shows it counts characters, not 60 bytes.
    guitest::typeText(dialog.edit(), QString(25, QChar(u'忙')));
    EXPECT_EQ(dialog.edit()->text().size(), 20);
    EXPECT_EQ(Utf8Length(box.text), 20u);
}

}  // namespace
}  // namespace orvane
