/*
 * Keeps the conversation view as a list of frames, one for each appended HTML fragment, held
 * through QPointer so that a frame gone from the document reads as null and is skipped.
 * appendFragment adds a frame at the end and returns its index, which replaceFragment and
 * fragmentText then take; after clearFragments, indexes start again at 0. Link clicks are caught
 * before Qt parses them: mouseReleaseEvent records the raw anchor, and the anchorClicked handler
 * emits that text. The view also accepts dropped local files and offers a two-entry context menu.
 */
#include "chat_view.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QCursor>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QUrl>

namespace forms {

ChatView::ChatView(QWidget* parent) : QTextBrowser(parent) {
    // The browser never follows a link itself; every click becomes linkActivated.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Files dropped on the view are offered to the peer; a read-only view would refuse them.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(2);
    QFont body(QStringLiteral("宋体"));
    body.setPointSize(9);
    document()->setDefaultFont(body);
    // A URL lower-cases the scheme and decodes escapes; the address is handed on as the page wrote it.
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // clickedAnchor_ is set only while the base mouseReleaseEvent runs, and that is when it
        // emits anchorClicked; if it is empty, the parsed URL is used instead.
        const QString address = clickedAnchor_.isEmpty() ? url.toString() : clickedAnchor_;
        clickedAnchor_.clear();
        emit linkActivated(address);
    });
    // The starting look: grey interface colour and no picture.
    setBodyStyle(QColor(0xD2, 0xD2, 0xD2), {});
}

int ChatView::appendFragment(const QString& html) {
    QScrollBar* bar = verticalScrollBar();
    QTextCursor cursor(document());
    // Each fragment gets a frame with no border, margin or padding, so fragments stack without
    // gaps and can be replaced as a unit.
    cursor.movePosition(QTextCursor::End);
    QTextFrameFormat format;
    format.setBorder(0);
    format.setMargin(0);
    format.setPadding(0);
    QTextFrame* frame = cursor.insertFrame(format);
    cursor = frame->firstCursorPosition();
    cursor.insertHtml(html);
    fragments_.append(frame);
    // The view always jumps to the bottom on an append, even if the person had scrolled up.
    bar->setValue(bar->maximum());
    // Indexes count from 0 in order of appending: the third fragment returns 2.
    return static_cast<int>(fragments_.size()) - 1;
}

void ChatView::replaceFragment(int index, const QString& html) {
    // A frame removed from the document leaves a null QPointer and is skipped.
    if (index < 0 || index >= fragments_.size() || !fragments_[index]) return;
    QTextFrame* frame = fragments_[index];
    // A view that showed its end keeps showing it when a fragment grows (a picture that arrived).
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    QTextCursor cursor = frame->firstCursorPosition();
    // Selects everything inside the frame from its first position to its last, leaving the frame
    // itself in place.
    cursor.setPosition(frame->lastPosition(), QTextCursor::KeepAnchor);
    // The edit block makes the removal and the insertion a single undo step.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.insertHtml(html);
    cursor.endEditBlock();
    if (atEnd) bar->setValue(bar->maximum());
}

QString ChatView::fragmentText(int index) const {
    if (index < 0 || index >= fragments_.size() || !fragments_[index]) return {};
    QTextFrame* frame = fragments_[index];
    QTextCursor cursor = frame->firstCursorPosition();
    cursor.setPosition(frame->lastPosition(), QTextCursor::KeepAnchor);
    return cursor.selection().toPlainText();
}

void ChatView::clearFragments() {
    // The list is emptied together with the document, so the next append returns index 0.
    fragments_.clear();
    document()->clear();
}

void ChatView::setBodyStyle(QColor colour, const QString& backgroundImage) {
    // Kept so backgroundImage() can report it.
    background_ = backgroundImage;
    // %1 is the background-picture rule or nothing, %2 is the scrollbar track
    // (colour.lighter(115)) and %3 is the handle (colour.darker(125)).
    QString sheet = QStringLiteral(
                        "QTextBrowser { background-color: white; border: 0px solid; %1 }"
                        "QScrollBar:vertical { background: %2; width: 14px; margin: 0; }"
                        "QScrollBar::handle:vertical { background: %3; min-height: 24px; border: 1px solid #ffffff;"
                        " border-radius: 3px; }"
                        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                        "QScrollBar:horizontal { background: %2; height: 14px; }"
                        "QScrollBar::handle:horizontal { background: %3; border-radius: 3px; }")
                        .arg(backgroundImage.isEmpty()
                                 ? QString()
                                 : QStringLiteral("background-image: url(\"%1\"); background-repeat: no-repeat;"
                                                  " background-position: top left; background-attachment: fixed;")
                                       .arg(backgroundImage),
                             colour.lighter(115).name(), colour.darker(125).name());
    setStyleSheet(sheet);
}

void ChatView::mouseReleaseEvent(QMouseEvent* event) {
    // The anchor is captured before the base handler, which emits anchorClicked from inside this
    // call, and cleared afterwards so an anchorClicked with no click behind it falls back to the
    // URL.
    clickedAnchor_ = anchorAt(event->position().toPoint());
    QTextBrowser::mouseReleaseEvent(event);
    clickedAnchor_.clear();
}

namespace {

// Only the first local file counts; URLs that are not local files are passed over.
QString firstLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

}  // namespace

void ChatView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag that carries no local file is refused, so the cursor shows that no drop is possible
    // here.
    if (firstLocalFile(event->mimeData()).isEmpty()) return event->ignore();
    event->acceptProposedAction();
}

void ChatView::dragMoveEvent(QDragMoveEvent* event) {
    if (firstLocalFile(event->mimeData()).isEmpty()) return event->ignore();
    event->acceptProposedAction();
}

void ChatView::dropEvent(QDropEvent* event) {
    const QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty()) return event->ignore();
    event->acceptProposedAction();
    emit fileDropped(path);
}

void ChatView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // Copy is greyed out when nothing is selected.
    QAction* copyAction = menu.addAction(QString::fromUtf8(kCopyCaption), this, &QTextBrowser::copy);
    copyAction->setEnabled(textCursor().hasSelection());
    menu.addAction(QString::fromUtf8(kSelectAllCaption), this, &QTextBrowser::selectAll);
    // openMenu_ is a QPointer to this stack menu, so it becomes null once the menu is destroyed
    // after exec returns.
    openMenu_ = &menu;
    menu.exec(event->globalPos());
}

void ChatView::showContextMenuAtCursor() {
    const QPoint global = QCursor::pos();
    // A synthetic mouse-reason event at the current cursor position, with the viewport coordinates
    // a real event would carry.
    QContextMenuEvent event(QContextMenuEvent::Mouse, viewport()->mapFromGlobal(global), global);
    contextMenuEvent(&event);
}

}  // namespace forms
