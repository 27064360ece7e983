/*
 * Implements the shared Qt dialogs: each public call wraps its work in onGuiThread, so it runs
 * directly on the GUI thread or blocks another thread until the GUI thread has run it. Helpers
 * translate the portable Icon and Buttons values into QMessageBox values, and chosen turns a
 * chooser's empty result into no value.
 */
#include "platform/qt/qt_dialog_ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace platform {
namespace {

QMessageBox::Icon boxIcon(Icon icon) {
    switch (icon) {
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    case Icon::None: break;
    }
    // Icon::None, and any value outside the enum, shows no icon.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons boxButtons(Buttons buttons) {
    switch (buttons) {
    case Buttons::Ok: return QMessageBox::Ok;
    case Buttons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
    // Both Yes/No kinds show the same buttons; messageBox makes No the default for YesNoDefaultNo.
    case Buttons::YesNoDefaultNo: return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

std::optional<std::string> chosen(const QString& path) {
    // The Qt choosers return an empty string when cancelled, which becomes no value.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace

QString QtDialogUi::qtText(const std::string& text) {
    // The explicit length keeps any bytes after an embedded NUL.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Answer QtDialogUi::messageBox(const std::string& caption, const std::string& text, Buttons buttons, Icon icon) {
    // The lambda captures the arguments by reference; onGuiThread does not return until the lambda
    // has run, so they are still alive when it uses them.
    return onGuiThread([&] {
        QMessageBox box(boxIcon(icon), qtText(caption), qtText(text), boxButtons(buttons), parentWidget());
        if (boxesOnTop()) box.setWindowFlag(Qt::WindowStaysOnTopHint);
        if (buttons == Buttons::YesNoDefaultNo) box.setDefaultButton(QMessageBox::No);
        switch (box.exec()) {
        case QMessageBox::Ok: return Answer::Ok;
        case QMessageBox::Cancel: return Answer::Cancel;
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        case QMessageBox::Retry: return Answer::Retry;
        // Any result other than the five mapped buttons answers unanswered_.
        default: return unanswered_;
        }
    });
}

std::optional<std::string> QtDialogUi::chooseOpenFile(const std::string& title, const std::string& filter) {
    return onGuiThread([&] {
        return chosen(QFileDialog::getOpenFileName(parentWidget(), qtText(title), {}, fileFilter(filter)));
    });
}

std::optional<std::string> QtDialogUi::chooseSaveFile(const std::string& title, const std::string& suggested) {
    return onGuiThread(
        [&] { return chosen(QFileDialog::getSaveFileName(parentWidget(), qtText(title), qtText(suggested))); });
}

std::optional<std::string> QtDialogUi::chooseFolder(const std::string& title) {
    return onGuiThread([&] { return chosen(QFileDialog::getExistingDirectory(parentWidget(), qtText(title))); });
}

void QtDialogUi::flash() {
    onGuiThread([&] {
        // With a zero duration Qt keeps alerting until the window is activated; without a parent
        // widget nothing flashes.
        if (QWidget* window = parentWidget()) QApplication::alert(window->window(), 0);
    });
}

}  // namespace platform
