#include "qt_ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QThread>

#include "desktop.h"
#include "notice_window.h"
#include "tray_icon.h"

namespace forms {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Runs fn on the GUI thread and returns its result; at once when already there.
template <typename Fn>
auto onGuiThread(Fn fn) -> decltype(fn()) {
    if (QThread::currentThread() == qApp->thread()) return fn();
    using Result = decltype(fn());
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(qApp, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

QMessageBox::Icon boxIcon(platform::Icon icon) {
    switch (icon) {
    case platform::Icon::Information: return QMessageBox::Information;
    case platform::Icon::Warning: return QMessageBox::Warning;
    case platform::Icon::Error: return QMessageBox::Critical;
    case platform::Icon::Question: return QMessageBox::Question;
    case platform::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

int trayIcon(platform::Icon icon) {
    switch (icon) {
    case platform::Icon::Information: return QSystemTrayIcon::Information;
    case platform::Icon::Warning: return QSystemTrayIcon::Warning;
    case platform::Icon::Error: return QSystemTrayIcon::Critical;
    default: return QSystemTrayIcon::NoIcon;
    }
}

}  // namespace

QtUi::QtUi(TrayIcon* tray) : tray_(tray) {}

QWidget* QtUi::parentWidget() const {
    if (QWidget* active = QApplication::activeModalWidget()) return active;
    if (mainWindow_ && mainWindow_->isVisible()) return mainWindow_;
    return nullptr;
}

platform::Answer QtUi::messageBox(const std::string& caption, const std::string& text, platform::Buttons buttons,
                                  platform::Icon icon) {
    return onGuiThread([&] {
        QMessageBox box(boxIcon(icon), q(caption), q(text), QMessageBox::NoButton, parentWidget());
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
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
        case QMessageBox::Ok: return platform::Answer::Ok;
        case QMessageBox::Yes: return platform::Answer::Yes;
        case QMessageBox::No: return platform::Answer::No;
        case QMessageBox::Retry: return platform::Answer::Retry;
        default: return platform::Answer::Cancel;
        }
    });
}

void QtUi::balloon(const std::string& title, const std::string& text, platform::Icon icon, int timeoutMs) {
    onGuiThread([&] {
        // Without a tray host the balloon becomes a pop-up notice, which people do see.
        if (TrayIcon::available())
            tray_->showBalloon(q(title), q(text), trayIcon(icon), timeoutMs);
        else
            NoticeWindow::showNotice(q(title), q(text));
    });
}

void QtUi::setTrayHint(const std::string& text) {
    onGuiThread([&] { tray_->setHint(q(text)); });
}

void QtUi::setTrayPicture(const std::string& name) {
    onGuiThread([&] { tray_->setPicture(q(name)); });
}

void QtUi::notice(const std::string& title, const std::string& text) {
    onGuiThread([&] { NoticeWindow::showNotice(q(title), q(text)); });
}

void QtUi::playSound(const std::string& path) { playSoundFile(q(path)); }

bool QtUi::openWithDesktop(const std::string& target) { return forms::openWithDesktop(q(target)); }

std::optional<std::string> QtUi::chooseOpenFile(const std::string& title, const std::string& filter) {
    return onGuiThread([&]() -> std::optional<std::string> {
        QString file = QFileDialog::getOpenFileName(parentWidget(), q(title), {}, qtFileFilter(q(filter)));
        if (file.isEmpty()) return std::nullopt;
        return file.toStdString();
    });
}

std::optional<std::string> QtUi::chooseSaveFile(const std::string& title, const std::string& suggested) {
    return onGuiThread([&]() -> std::optional<std::string> {
        QString file = QFileDialog::getSaveFileName(parentWidget(), q(title), q(suggested));
        if (file.isEmpty()) return std::nullopt;
        return file.toStdString();
    });
}

std::optional<std::string> QtUi::chooseFolder(const std::string& title) {
    return onGuiThread([&]() -> std::optional<std::string> {
        QString dir = QFileDialog::getExistingDirectory(parentWidget(), q(title));
        if (dir.isEmpty()) return std::nullopt;
        return dir.toStdString();
    });
}

void QtUi::flash() {
    onGuiThread([&] {
        if (mainWindow_) QApplication::alert(mainWindow_->window(), 0);
    });
}

}  // namespace forms
