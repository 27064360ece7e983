/*
 * Turns typed face codes into inline pictures and back again. Every change to the document runs
 * replaceTypedCodes, which swaps each code in the table for an image format tagged with the face
 * number; insertFace adds the same kind of picture for a face chosen in the picker. textWithCodes
 * and faceCount walk the document's fragments and read that tag back, so only tagged images count
 * as faces. The replacing_ flag stops the edits made during a replacement from starting another
 * one, and keyPressEvent turns Enter or Ctrl+Enter into sendRequested according to sendOnEnter_.
 */
#include "chat_input.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

namespace forms {
namespace {

// The tag that marks an image as a face; an image without it is neither counted nor written back
// as a code.
constexpr int kFaceProperty = QTextFormat::UserProperty + 1;  // face number of a picture

}  // namespace

ChatInput::ChatInput(const QStringList& codes, const QString& faceDir, QWidget* parent)
    : QTextEdit(parent), codes_(codes), faceDir_(faceDir) {
    // Pasted rich text arrives as plain text.
    setAcceptRichText(false);
    // Every edit, typed or pasted, reruns the code scan; the scan's own insertions fire this
    // signal again and are stopped by replacing_.
    connect(document(), &QTextDocument::contentsChanged, this, &ChatInput::replaceTypedCodes);
}

void ChatInput::insertFace(int number) {
    // Faces are numbered from 1, and a number with no code in the table inserts nothing.
    if (number < 1 || number > codes_.size()) return;
    QTextImageFormat picture;
    picture.setName(QStringLiteral("%1/%2.gif").arg(faceDir_).arg(number));
    picture.setProperty(kFaceProperty, number);
    picture.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    const QTextCharFormat typing = currentCharFormat();
    QTextCursor cursor = textCursor();
    cursor.insertImage(picture);
    setTextCursor(cursor);
    setCurrentCharFormat(typing);  // what is typed next is text again, not part of the picture
    setFocus();
}

void ChatInput::replaceTypedCodes() {
    // insertImage below changes the document and emits contentsChanged synchronously, so without
    // this guard the scan would run inside itself.
    if (replacing_) return;
    replacing_ = true;
    QTextCharFormat typing = currentCharFormat();
    // Whatever is typed next must carry neither the face tag nor an image format; otherwise the
    // next character would become part of the picture.
    typing.clearProperty(kFaceProperty);
    if (typing.isImageFormat()) typing = QTextCharFormat();
    const QString text = toPlainText();
    // Codes are tried in table order: with ":)" as entry 1 and ":))" as a later entry, typing
    // ":))" gives face 1 followed by ")".
    for (int n = 1; n <= codes_.size(); ++n) {
        const QString& code = codes_[n - 1];
        // The cheap plain-text check skips codes that cannot match before the document search
        // runs.
        if (code.isEmpty() || !text.contains(code)) continue;
        // Pictures stand in the plain text as one object character, so positions match the document.
        QTextCursor found = document()->find(code, 0, QTextDocument::FindCaseSensitively);
        while (!found.isNull()) {
            QTextImageFormat picture;
            picture.setName(QStringLiteral("%1/%2.gif").arg(faceDir_).arg(n));
            picture.setProperty(kFaceProperty, n);
            picture.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            found.insertImage(picture);  // replaces the selected code
            setTextCursor(found);         // caret after the picture
            // The search continues from just after the inserted picture, so "a:)b:)" becomes two
            // pictures in one pass.
            found = document()->find(code, found, QTextDocument::FindCaseSensitively);
        }
        setCurrentCharFormat(typing);
    }
    replacing_ = false;
}

QString ChatInput::textWithCodes() const {
    QString out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Blocks are joined with CR LF and none goes before the first, so a single line gets no
        // line ending.
        if (block != document()->begin()) out += QStringLiteral("\r\n");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() && format.hasProperty(kFaceProperty)) {
                // This is the face number stored when the picture was inserted; codes_.value
                // yields an empty string for a number outside the table.
                const int n = format.intProperty(kFaceProperty);
                // A fragment may hold several equal pictures side by side.
                for (int i = 0; i < fragment.length(); ++i) out += codes_.value(n - 1);
            } else {
                out += fragment.text();
            }
        }
    }
    return out;
}

int ChatInput::faceCount() const {
    int count = 0;
    // Adds the length of each tagged image fragment, because equal pictures side by side can merge
    // into one fragment.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat() && it.fragment().charFormat().hasProperty(kFaceProperty))
                count += it.fragment().length();
    return count;
}

void ChatInput::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        // With sendOnEnter_ set, plain Enter sends and Ctrl+Enter does not; without it, only
        // Ctrl+Enter sends.
        if (sendOnEnter_ ? !ctrl : ctrl) {
            event->accept();
            emit sendRequested();
            return;
        }
        if (ctrl) {  // Ctrl+Enter when Enter sends: a line break as plain Enter would give
            textCursor().insertBlock();
            return;
        }
    }
    // All other keys, including plain Enter when Ctrl+Enter sends, go to QTextEdit, which inserts
    // the line break.
    QTextEdit::keyPressEvent(event);
}

}  // namespace forms
