/*
 * Implements the Ui port's calls that are not dialogs on top of Qt. Balloons and notices go to the
 * desktop's notification service first and fall back to the tray or a pop-up notice window. Tray
 * hint and picture go to the tray icon, and flashing alerts the main window. Each of these that
 * touches widgets runs its body through platform::onGuiThread.
 */
#include "qt_ui.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QThread>

#include "desktop.h"
#include "desktop_notifications.h"
#include "notice_window.h"
#include "tray_icon.h"

namespace forms {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Only Error becomes a critical notification; every other icon is sent with normal urgency.
NotificationUrgency urgency(platform::Icon icon) {
    return icon == platform::Icon::Error ? NotificationUrgency::Critical : NotificationUrgency::Normal;
}

// Any icon without a tray counterpart shows no icon in the balloon.
int trayIcon(platform::Icon icon) {
    switch (icon) {
    case platform::Icon::Information: return QSystemTrayIcon::Information;
    case platform::Icon::Warning: return QSystemTrayIcon::Warning;
    case platform::Icon::Error: return QSystemTrayIcon::Critical;
    default: return QSystemTrayIcon::NoIcon;
    }
}

}  // namespace

QtUi::QtUi(TrayIcon* tray) : QtDialogUi(platform::Answer::Cancel), tray_(tray) {}

// An open modal widget comes first so a box raised from a dialog stacks over it. Next comes the
// main window, but only while it is visible. Otherwise the box has no parent. mainWindow_ is a
// QPointer, so a deleted main window reads as null here.
QWidget* QtUi::parentWidget() const {
    if (QWidget* active = QApplication::activeModalWidget()) return active;
    if (mainWindow_ && mainWindow_->isVisible()) return mainWindow_;
    return nullptr;
}

void QtUi::balloon(const std::string& title, const std::string& text, platform::Icon icon, int timeoutMs) {
    platform::onGuiThread([&] {
        // The desktop's notification service first; else the tray's balloon; without a tray host
        // the balloon becomes a pop-up notice, which people do see.
        if (DesktopNotifications::notify(q(title), q(text), urgency(icon), timeoutMs)) return;
        if (TrayIcon::available())
            tray_->showBalloon(q(title), q(text), trayIcon(icon), timeoutMs);
        else
            NoticeWindow::showNotice(q(title), q(text));
    });
}

void QtUi::setTrayHint(const std::string& text) {
    platform::onGuiThread([&] { tray_->setHint(q(text)); });
}

void QtUi::setTrayPicture(const std::string& name) {
    platform::onGuiThread([&] { tray_->setPicture(q(name)); });
}

void QtUi::notice(const std::string& title, const std::string& text) {
    platform::onGuiThread([&] {
        // A timeout of -1 is passed here, while balloons forward the caller's timeout.
        if (!DesktopNotifications::notify(q(title), q(text), NotificationUrgency::Normal, -1))
            NoticeWindow::showNotice(q(title), q(text));
    });
}

void QtUi::playSound(const std::string& path) { playSoundFile(q(path)); }

bool QtUi::openWithDesktop(const std::string& target) { return forms::openWithDesktop(q(target)); }

QString QtUi::fileFilter(const std::string& filter) const { return qtFileFilter(q(filter)); }

void QtUi::flash() {
    platform::onGuiThread([&] {
        // A duration of 0 keeps the alert until the window is activated. Nothing happens before
        // setMainWindow has been called.
        if (mainWindow_) QApplication::alert(mainWindow_->window(), 0);
    });
}

}  // namespace forms
