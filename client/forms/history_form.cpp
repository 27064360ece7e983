/*
 * Window showing one peer's message history. openPeer or showOpen renders the history file the
 * model points at into a read-only browser. The tool bar copies, finds, prints or clears that
 * history. Closing hands the close to the model unless detach() was called. The window deletes
 * itself on close, so it is created on the heap and is not used after closing.
 */
#include "history_form.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>

#include "client/conversations/history_page.h"
#include "dialog_helpers.h"

namespace forms {

THistoryForm::THistoryForm(orvane::HistoryWindow& model, QWidget* parent) : QMainWindow(parent), model_(model) {
    setObjectName("THistoryForm");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* bar = addToolBar(QStringLiteral("History"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    browser_ = new QTextBrowser(this);
    browser_->setObjectName("WebBrowser");
    // Links in the history page are not followed, so clicking one leaves the page in place.
    browser_->setOpenLinks(false);
    setCentralWidget(browser_);

    bar->addAction(QString::fromUtf8(kCopyAction), this, [this] { browser_->copy(); });
    bar->addAction(QString::fromUtf8(kFindAction), this, [this] {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QString::fromUtf8(kFindAction), QString::fromUtf8(kFindAction),
                                                   QLineEdit::Normal, QString(), &ok);
        // A cancelled or empty prompt does nothing. The not-found note appears only when the
        // search fails even after wrapping back to the top.
        if (ok && !text.isEmpty() && !findText(text))
            QMessageBox::information(this, QString::fromUtf8(kFindAction), QString::fromUtf8(kNotFoundText).arg(text));
    });
    bar->addAction(QString::fromUtf8(kPrintAction), this, [this] {
        QPrinter printer;
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() == QDialog::Accepted) browser_->document()->print(&printer);
    });
    bar->addAction(QString::fromUtf8(kClearAction), this, &THistoryForm::clearHistory);
    resize(560, 460);
}

THistoryForm::~THistoryForm() = default;

QAction* THistoryForm::action(const char* caption) const {
    for (QAction* a : findChildren<QAction*>())
        if (a->text() == QString::fromUtf8(caption)) return a;
    return nullptr;
}

bool THistoryForm::openPeer(std::int32_t peerId, const std::string& name) {
    if (!model_.open(peerId, name)) return false;
    return showOpen();
}

bool THistoryForm::showOpen() {
    if (!model_.isOpen()) return false;
    setWindowTitle(qs(model_.caption()));
    reload();
    return true;
}

void THistoryForm::reload() {
    // The model gives an address as a URL, which toLocalFile turns into a path. When reading it
    // gives nothing, an empty entry list is rendered instead.
    const QString file = QUrl(qs(model_.address())).toLocalFile();
    auto entries = orvane::ReadHistoryFile(file.toStdString());
    browser_->setHtml(qs(orvane::HistoryPageHtml(entries ? *entries : std::vector<orvane::HistoryEntry>{})));
    browser_->moveCursor(QTextCursor::End);
    browser_->ensureCursorVisible();
}

bool THistoryForm::findText(const QString& text) {
    if (browser_->find(text)) return true;
    // This is the wrap step: if the only match lies above the cursor, the first find fails, the
    // cursor moves to the start, and the second find selects that match.
    browser_->moveCursor(QTextCursor::Start);
    return browser_->find(text);
}

void THistoryForm::clearHistory() {
    model_.clearHistory();
    // When clearing leaves the model with nothing open, the window closes, and so deletes, itself.
    if (!model_.isOpen()) close();
}

void THistoryForm::closeEvent(QCloseEvent* event) {
    if (!detached_) model_.close();
    QMainWindow::closeEvent(event);
}

}  // namespace forms
