// The details and history windows driven through their widgets against their models.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/contacts/friend_texts.h"
#include "client/contacts/user_details.h"
#include "client/conversations/history_store.h"
#include "client/conversations/history_window.h"
#include "client/forms/history_form.h"
#include "client/forms/user_info_form.h"
#include "gui_test_main.h"
#include "platform/gbk.h"
#include "protocol/command_catalogue.h"
#include "tests/support/friend_fixture.h"
#include "tests/support/test_contacts.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Field = UserDetailsWindow::Field;

// Gives each test a folder under the googletest temp folder, named by prefix and test name and
// emptied first so files from an earlier run cannot affect it.
fs::path testFolder(const char* prefix) {
    fs::path folder = fs::path(::testing::TempDir()) /
                      (prefix + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Builds the details window model on a recording UI, a manual clock and a payload recorder. It
// also puts a gray 36 by 36 nopic.bmp in the folder the form reads its default photo from.
class DetailsWindowTest : public ::testing::Test {
protected:
    // model_ is declared after ui_, clock_ and sent_, so they are built before the model that
    // takes them; moving it up would hand it unbuilt members.
    DetailsWindowTest() : folder_(testFolder("details_window_")), model_(ui_, clock_, sent_.sender()) {
        QImage nopic(36, 36, QImage::Format_RGB32);
        nopic.fill(Qt::gray);
        nopic.save(QString::fromStdString((folder_ / "nopic.bmp").string()), "BMP");
    }
    ~DetailsWindowTest() override { fs::remove_all(folder_); }

    // Returns a filled details block for account; raw[80] gets a byte that no field covers, so the
    // sent block shows whether unknown bytes survive an edit.
    UserDetails block(const std::string& account) {
        UserDetails d;
        d.record.userId = 1;
        d.record.account = account;
        d.record.signature = platform::gbk::fromUtf8("天天向上");
        d.record.sex = "M";
        d.record.shortNumber = 801;
        d.record.birthDate = static_cast<std::int32_t>(platform::toOleDate({1990, 5, 5}));
        d.record.city = platform::gbk::fromUtf8("上海");
        d.record.introduction = platform::gbk::fromUtf8("我的简介");
        d.record.raw[80] = 0x5A;  // a byte no field names
        return d;
    }

    QString dir() const { return QString::fromStdString(folder_.string()); }

    fs::path folder_;
    platform::RecordingUi ui_;
    // The manual clock fixes the current date, so the age shown does not depend on the day the
    // test runs.
    platform::ManualClock clock_{0, platform::toOleDate({2026, 12, 15, 12})};
    SentPayloads sent_;
    UserDetailsWindow model_;
};

TEST_F(DetailsWindowTest, OwnDetailsAreEditedWithANewPhotoAndSent) {
    forms::TFormUserInfo form(model_, dir());
    std::optional<UserDetails> kept;
    form.saved = [&](const UserDetails& d) { kept = d; };
    form.present(block("10001"), "10001");
    EXPECT_EQ(form.windowTitle(), "用户详细资料");
    EXPECT_EQ(form.accountEdit()->text(), "10001");
    EXPECT_EQ(form.shortNumberEdit()->text(), "801");
    EXPECT_TRUE(form.accountEdit()->isReadOnly());
    EXPECT_EQ(form.field(Field::Signature)->text(), "天天向上");
    // 37 is one more than the difference between the clock's year and the birth year.
    EXPECT_EQ(form.field(Field::Age)->text(), "37");
    EXPECT_TRUE(form.maleBox()->isChecked());
    // OK stays disabled until something is edited.
    EXPECT_FALSE(form.okButton()->isEnabled());
    ASSERT_FALSE(form.photo()->pixmap().isNull());  // "nopic.bmp" for a block without photo

    QLineEdit* sign = form.field(Field::Signature);
    sign->clear();
    guitest::typeText(sign, "好好'学习");
    // The apostrophe typed into the signature is not kept.
    EXPECT_EQ(sign->text(), "好好学习");
    EXPECT_TRUE(form.okButton()->isEnabled());
    form.field(Field::Age)->clear();
    guitest::typeText(form.field(Field::Age), "30");
    form.femaleBox()->click();

    // A large picture chosen from a file becomes the 36 x 36 photo.
    QImage big(800, 600, QImage::Format_RGB32);
    QPainter painter(&big);
    painter.fillRect(big.rect(), QLinearGradient(0, 0, 800, 600));
    painter.fillRect(100, 100, 300, 200, Qt::red);
    painter.end();
    const QString jpg = dir() + "/我的照片.JPG";
    ASSERT_TRUE(big.save(jpg, "JPG"));
    // The scripted file is what the recording UI's file dialog returns when the photo is clicked;
    // the upper-case extension and non-ASCII name raise no message box.
    ui_.scriptFile(jpg.toStdString());
    QTest::mouseClick(form.photo(), Qt::LeftButton);
    ASSERT_FALSE(model_.photo().empty());
    EXPECT_EQ(ui_.callsOf("messageBox").size(), 0u);

    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(sent_.payloads.size(), 1u);
    ASSERT_EQ(sent_.payloads[0][0], CMD_USER_INFO_UPDATE);
    auto sent = sent_.last<UserDetails>();
    EXPECT_EQ(platform::gbk::toUtf8(sent.record.signature), "好好学习");
    EXPECT_EQ(sent.record.sex, "F");
    // The typed age 30 comes back as a birth date whose year gives 30 under the same count as the
    // 37 above.
    EXPECT_EQ(sent.record.birthDate, static_cast<std::int32_t>(platform::toOleDate({1997, 1, 1})));
    // The untouched byte at raw[80] is sent back as it came in.
    EXPECT_EQ(sent.record.raw[80], 0x5A);
    EXPECT_EQ(sent.photo, model_.photo());
    QImage photo;
    ASSERT_TRUE(photo.loadFromData(sent.photo.data(), static_cast<int>(sent.photo.size()), "JPG"));
    // The 800 by 600 picture is scaled to the 36 by 36 photo and encoded as JPG.
    EXPECT_EQ(photo.size(), QSize(36, 36));
    ASSERT_TRUE(kept);
    // saved receives the same edited block that was sent.
    EXPECT_EQ(kept->record.sex, "F");
}

// An account other than the owner's makes every field read-only and the sex boxes disabled.
TEST_F(DetailsWindowTest, SomebodyElsesDetailsAreReadOnly) {
    forms::TFormUserInfo form(model_, dir());
    form.present(block("10002"), "10001");
    for (std::size_t i = 0; i < UserDetailsWindow::kFieldCount; ++i)
        EXPECT_TRUE(form.field(static_cast<Field>(i))->isReadOnly()) << i;
    EXPECT_FALSE(form.femaleBox()->isEnabled());
    guitest::typeText(form.field(Field::City), "北京");
    QTest::mouseClick(form.photo(), Qt::LeftButton);
    EXPECT_EQ(form.field(Field::City)->text(), "上海");
    EXPECT_FALSE(form.okButton()->isEnabled());
    // Clicking the photo opens no file dialog, and the recording UI saw no call at all.
    EXPECT_TRUE(ui_.calls().empty());  // no file dialog
    // pressOk runs the OK handling directly, since the disabled button cannot be clicked, and it
    // still sends nothing.
    form.pressOk();
    EXPECT_TRUE(sent_.payloads.empty());
}

TEST_F(DetailsWindowTest, AnAgeThatIsNoWholeNumberSendsNothingAndAnEmptyBlockShowsNothing) {
    forms::TFormUserInfo form(model_, dir());
    form.present(block("10001"), "10001");
    form.field(Field::Age)->clear();
    guitest::typeText(form.field(Field::Age), "3x");
    // 3x is not a whole number, so one message box appears, nothing is sent and the form stays
    // open.
    QTest::mouseClick(form.okButton(), Qt::LeftButton);
    EXPECT_TRUE(sent_.payloads.empty());
    EXPECT_EQ(ui_.callsOf("messageBox").size(), 1u);
    EXPECT_TRUE(form.isVisible());

    // An empty block clears every field and, unlike the filled block without a photo, shows no
    // default picture either.
    form.present(UserDetails{}, "10001");
    EXPECT_EQ(form.accountEdit()->text(), "");
    EXPECT_EQ(form.field(Field::Signature)->text(), "");
    EXPECT_TRUE(form.photo()->pixmap().isNull());
}

// Sets up a history store in its own folder, with the owner 100 and the peer 200 as contacts; the
// window model reads that store.
class HistoryFormTest : public ::testing::Test {
protected:
    // Members are declared in the order the initialisers need: folder_ and contacts_ before
    // store_, and ui_ and store_ before model_.
    HistoryFormTest() : folder_(testFolder("history_form_")), store_(folder_, contacts_), model_(ui_, store_) {
        contacts_.setOwn(100, "10100", "我");
        contacts_.add(Contact(200, "10200", "小王"));
    }
    ~HistoryFormTest() override { fs::remove_all(folder_); }

    // Every message gets the same send time, so the order in the window can come only from the
    // order of appends. An ASSERT in this void helper ends only the helper, not the test.
    void append(std::int32_t from, std::int32_t to, const std::string& text) {
        HistoryMessage m;
        m.senderId = from;
        m.receiverId = to;
        m.sendTime = platform::toOleDate({2026, 12, 15, 10, 30, 0});
        m.look = FontLook{"宋体", 0xFF, 10};
        m.text = text;
        ASSERT_TRUE(store_.append(m));
    }

    fs::path folder_;
    TestContacts contacts_;
    HistoryStore store_;
    platform::RecordingUi ui_;
    HistoryWindow model_;
};

TEST_F(HistoryFormTest, ShowsThePeersMessagesFindsAndCopies) {
    append(100, 200, "你好 <b>小王</b> & \"朋友\"");
    append(200, 100, "收到");
    QPointer<forms::THistoryForm> form = new forms::THistoryForm(model_);
    ASSERT_TRUE(form->openPeer(200, "小王"));
    form->show();
    EXPECT_EQ(form->windowTitle(), "小王 的历史记录");
    const QString text = form->browser()->toPlainText();
    // Markup in a message shows as literal text, not as formatting.
    EXPECT_TRUE(text.contains("你好 <b>小王</b> & \"朋友\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("收到"));
    // The header line names sender and receiver by their contact names.
    EXPECT_TRUE(text.contains("我 → 小王"));
    EXPECT_LT(text.indexOf("你好"), text.indexOf("收到"));
    for (const char* caption : {"复制", "查找", "打印", "清除记录"}) EXPECT_TRUE(form->action(caption)) << caption;

    ASSERT_TRUE(form->findText("收到"));
    // Copy takes the text selected by the last find.
    form->action("复制")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "收到");
    EXPECT_FALSE(form->findText("不存在的字"));

    form->close();
    // The window deletes itself when it closes, and the model is closed with it.
    EXPECT_TRUE(guitest::waitFor([&] { return form.isNull(); }));
    EXPECT_FALSE(model_.isOpen());
}

TEST_F(HistoryFormTest, APeerWithoutHistoryGetsTheMessageAndNoWindow) {
    forms::THistoryForm form(model_);
    // With no stored history for the peer, openPeer returns false after one message box and the
    // window is never shown.
    EXPECT_FALSE(form.openPeer(200, "小王"));
    auto boxes = ui_.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "没有找到任何与 小王 有关的对话历史记录！");
    EXPECT_FALSE(form.isVisible());
}

TEST_F(HistoryFormTest, ClearingDeletesTheFileAfterTheQuestionAndClosesTheWindow) {
    append(100, 200, "要删除的话");
    QPointer<forms::THistoryForm> form = new forms::THistoryForm(model_);
    ASSERT_TRUE(form->openPeer(200, "小王"));
    form->show();

    // The scripted answer is what the recording UI returns to the confirmation question; Cancel
    // keeps both the file and the window.
    ui_.scriptAnswer(platform::Answer::Cancel);
    form->action("清除记录")->trigger();
    EXPECT_TRUE(fs::exists(store_.fileOf(200)));
    EXPECT_FALSE(form.isNull());

    // Clearing the recorded calls first means the two boxes below belong to the second attempt
    // alone: the question and the confirmation.
    ui_.clear();
    ui_.scriptAnswer(platform::Answer::Ok);
    form->action("清除记录")->trigger();
    EXPECT_FALSE(fs::exists(store_.fileOf(200)));
    auto boxes = ui_.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "确定要删除与 小王 的对话历史记录吗？");
    EXPECT_EQ(boxes[1].text, "历史记录已被删除！");
    // After the deletion the window closes and deletes itself.
    EXPECT_TRUE(guitest::waitFor([&] { return form.isNull(); }));
}

}  // namespace
}  // namespace orvane
