/*
 * Drives the chat widgets with Qt's test events. The message view appends and replaces HTML
 * fragments and hands clicked links to its signal. The input box turns typed emoticon codes into
 * pictures and back, and the face picker maps a grid of cells to face numbers. The tests use the
 * program folder's Face and Pic pictures and a code table where each face number is one more than
 * its index in the list.
 */
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "client/forms/chat_input.h"
#include "client/forms/chat_pickers.h"
#include "client/forms/chat_view.h"
#include "gui_test_main.h"

namespace {

const QString kProgram = QStringLiteral(LUMAFON_PROGRAM_DIR);

// Face n uses codes[n - 1], so index 30 serves face 31, as hintFor(31) below shows; 70 entries
// cover every cell of the picker.
QStringList someCodes() {
    // The first eleven and the "(S)" code at 31; the rest empty is enough for these tests.
    QStringList codes{":)", ":d", ";)", ":o", ":p", "(h)", ":@", ":s", ":$", ":(", ":'("};
    while (codes.size() < 70) codes << QString();
    codes[30] = "(S)";
    return codes;
}

TEST(ChatView, FragmentsAppendInOrderAndUpdatesTouchOnlyTheirFragment) {
    forms::ChatView view;
    view.resize(400, 300);
    view.show();
    view.appendFragment("<DIV>张三 2026-12-15 10:00:00 ：</DIV>");
    view.appendFragment("<DIV style=\"padding-left:9px\">你好 &lt;b&gt;</DIV>");
    int progress = view.appendFragment("<DIV id=\"TFProgress_1\">已传送 10%</DIV>");
    ASSERT_EQ(view.fragmentCount(), 3);
    EXPECT_EQ(view.fragmentText(0).trimmed(), "张三 2026-12-15 10:00:00 ：");
    // The escaped &lt;b&gt; reads back as the literal text <b>, not as markup.
    EXPECT_EQ(view.fragmentText(1).trimmed(), "你好 <b>");

    // A mark on the first fragment's block survives later appends and updates: nothing before them
    // is rendered again.
    QTextBlock first = view.document()->findBlock(0);
    while (first.isValid() && first.text().isEmpty()) first = first.next();
    ASSERT_TRUE(first.isValid());
    // The user state is a mark the widget has no reason to set, so it would be lost if later
    // appends or the replace rebuilt the earlier blocks.
    first.setUserState(4711);
    for (int i = 0; i < 50; ++i) view.appendFragment(QString("<DIV>消息 %1</DIV>").arg(i));
    view.replaceFragment(progress, "<DIV id=\"TFProgress_1\">已传送 55%</DIV>");
    EXPECT_EQ(first.userState(), 4711);
    EXPECT_EQ(view.fragmentText(progress).trimmed(), "已传送 55%");
    EXPECT_EQ(view.fragmentText(1).trimmed(), "你好 <b>");
    EXPECT_EQ(view.fragmentText(3).trimmed(), "消息 0");
    // An index past the last fragment is ignored, and the count stays at 3 plus the 50 appended,
    // which is 53.
    view.replaceFragment(999, "<DIV>ignored</DIV>");
    EXPECT_EQ(view.fragmentCount(), 53);
}

TEST(ChatView, ClickedLinksAreHandedOverAsWrittenAndNeverFollowed) {
    forms::ChatView view;
    view.resize(400, 200);
    view.show();
    QSignalSpy spy(&view, &forms::ChatView::linkActivated);
    view.appendFragment("<a href=\"about:TFAccept_7\">接收文件</a>");
    view.appendFragment("<a href=\"File://_/tmp/a%20b\">打开文件夹</a>");
    const QString before = view.toHtml();
    auto clickText = [&](const QString& text) {
        QTextCursor found = view.document()->find(text);
        ASSERT_FALSE(found.isNull());
        QTextCursor middle(view.document());
        // The click goes one character into the link text, at the centre of that character's
        // cursor rectangle, so it lands on the link and not on its edge.
        middle.setPosition(found.selectionStart() + 1);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(middle).center());
    };
    clickText("接收文件");
    clickText("打开文件夹");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), "about:TFAccept_7");
    EXPECT_EQ(spy[1][0].toString(), "File://_/tmp/a%20b");
    // Unchanged HTML and openLinks false show that the view neither followed a link nor rewrote
    // itself; the URLs arrive exactly as written, escapes included.
    EXPECT_EQ(view.toHtml(), before);
    EXPECT_FALSE(view.openLinks());
}

TEST(ChatView, FacePicturesOfTheProgramFolderLoad) {
    forms::ChatView view;
    const QString src = kProgram + "/Face/1.gif";
    view.appendFragment("<img src=\"" + src + "\" align=\"absMiddle\" hspace=\"1\" >");
    QVariant picture = view.document()->resource(QTextDocument::ImageResource, QUrl(src));
    // The picture may not be cached in the document, so the view's own loader is asked for the
    // same file as a local-file URL.
    if (!picture.isValid()) picture = view.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(src));
    EXPECT_TRUE(picture.isValid());
}

TEST(ChatInput, TypedCodesBecomePicturesAndGoOutAsCodes) {
    forms::ChatInput input(someCodes(), kProgram + "/Face");
    input.show();
    QTest::keyClicks(&input, "hi :)");
    EXPECT_EQ(input.faceCount(), 1);
    // The picture counts as one character, so the plain text has four.
    EXPECT_EQ(input.toPlainText().size(), 4);  // "hi " and one picture
    QTest::keyClicks(&input, " (S):s:s");
    EXPECT_EQ(input.faceCount(), 4) << input.textWithCodes().toStdString();
    EXPECT_EQ(input.textWithCodes(), "hi :) (S):s:s");
    input.insertFace(10);
    // insertFace takes the face number, so 10 appends codes[9].
    EXPECT_EQ(input.textWithCodes(), "hi :) (S):s:s:(");
}

TEST(ChatInput, EnterOrCtrlEnterSendsAsChosen) {
    struct Case {
        bool sendOnEnter;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    };
    const Case cases[] = {{true, Qt::NoModifier, true},
                          {true, Qt::ControlModifier, false},
                          {false, Qt::NoModifier, false},
                          {false, Qt::ControlModifier, true}};
    for (const auto& c : cases) {
        forms::ChatInput input(someCodes(), kProgram + "/Face");
        input.setSendOnEnter(c.sendOnEnter);
        QSignalSpy spy(&input, &forms::ChatInput::sendRequested);
        QTest::keyClicks(&input, "abc");
        QTest::keyClick(&input, Qt::Key_Return, c.modifiers);
        EXPECT_EQ(spy.count(), c.sends ? 1 : 0) << c.sendOnEnter << " " << int(c.modifiers);
        // A Return that does not send stays in the text and comes out as CR LF.
        EXPECT_EQ(input.textWithCodes(), c.sends ? "abc" : "abc\r\n");
    }
}

TEST(FacePicker, CellUnderTheMouseAndItsHint) {
    const std::pair<QPoint, int> cases[] = {
        {{0, 0}, 1}, {{29, 29}, 1}, {{30, 0}, 2}, {{0, 30}, 11}, {{299, 209}, 70}, {{150, 215}, 0}, {{-1, 5}, 0}};
    for (auto [point, face] : cases) EXPECT_EQ(forms::TSelFaceForm::faceAt(point), face) << point.x() << "," << point.y();
    forms::TSelFaceForm picker(kProgram + "/Pic/Faces.bmp", someCodes());
    EXPECT_EQ(picker.hintFor(1), "笑脸 :)");
    EXPECT_EQ(picker.hintFor(31), "沉睡的弯月 (S)");
    // Ten by seven cells of 30 pixels make 300 by 210, and the form is two pixels larger each way.
    EXPECT_EQ(picker.size(), QSize(302, 212));
}

TEST(FacePicker, AClickChoosesTheFaceAndCloses) {
    auto* picker = new forms::TSelFaceForm(kProgram + "/Pic/Faces.bmp", someCodes());
    QPointer<forms::TSelFaceForm> watch(picker);
    QSignalSpy spy(picker, &forms::TSelFaceForm::faceChosen);
    picker->show();
    // (45, 15) lies in row 0, column 1, which is face 2; the move comes first so a cell is under
    // the mouse before the click.
    QTest::mouseMove(picker, QPoint(45, 15));
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(45, 15));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 2);
    // The picker closes and deletes itself after the choice, which the QPointer turning null
    // shows.
    ASSERT_TRUE(guitest::waitFor([&] { return watch.isNull(); }));
}

}  // namespace
