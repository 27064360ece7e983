#include "updater/forms/qt_ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace updater {
namespace {

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

platform::Answer QtUi::messageBox(const std::string& caption, const std::string& text, platform::Buttons buttons,
                                  platform::Icon icon) {
    QMessageBox box(parent_);
    box.setWindowTitle(q(caption));
    box.setText(q(text));
    switch (icon) {
        case platform::Icon::Information: box.setIcon(QMessageBox::Information); break;
        case platform::Icon::Warning: box.setIcon(QMessageBox::Warning); break;
        case platform::Icon::Error: box.setIcon(QMessageBox::Critical); break;
        case platform::Icon::Question: box.setIcon(QMessageBox::Question); break;
        case platform::Icon::None: break;
    }
    switch (buttons) {
        case platform::Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case platform::Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case platform::Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case platform::Buttons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case platform::Buttons::RetryCancel: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
    }
    switch (box.exec()) {
        case QMessageBox::Yes: return platform::Answer::Yes;
        case QMessageBox::No: return platform::Answer::No;
        case QMessageBox::Cancel: return platform::Answer::Cancel;
        case QMessageBox::Retry: return platform::Answer::Retry;
        default: return platform::Answer::Ok;
    }
}

void QtUi::balloon(const std::string& title, const std::string& text, platform::Icon icon, int) {
    messageBox(title, text, platform::Buttons::Ok, icon);
}

void QtUi::notice(const std::string& title, const std::string& text) {
    messageBox(title, text, platform::Buttons::Ok, platform::Icon::Information);
}

bool QtUi::openWithDesktop(const std::string& target) {
    QUrl url = target.find("://") != std::string::npos ? QUrl(q(target)) : QUrl::fromLocalFile(q(target));
    return QDesktopServices::openUrl(url);
}

std::optional<std::string> QtUi::chooseOpenFile(const std::string& title, const std::string& filter) {
    QString file = QFileDialog::getOpenFileName(parent_, q(title), {}, q(filter));
    if (file.isEmpty()) return std::nullopt;
    return file.toStdString();
}

std::optional<std::string> QtUi::chooseSaveFile(const std::string& title, const std::string& suggested) {
    QString file = QFileDialog::getSaveFileName(parent_, q(title), q(suggested));
    if (file.isEmpty()) return std::nullopt;
    return file.toStdString();
}

std::optional<std::string> QtUi::chooseFolder(const std::string& title) {
    QString folder = QFileDialog::getExistingDirectory(parent_, q(title));
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

void QtUi::flash() {
    if (parent_) QApplication::alert(parent_);
}

}  // namespace updater
