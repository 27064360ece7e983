/*
 * Wraps a system tray icon, maps picture names to PNG files and runs a 400 ms timer that
 * alternates the two pictures of an alert. setPicture is the single entry point for the icon, and
 * any non-alert name stops the cycle.
 */
#include "tray_icon.h"

#include <QFileInfo>
#include <QMap>
#include <QMenu>
#include <QSystemTrayIcon>

namespace forms {
namespace {

constexpr int kCycleMs = 400;

// Own-presence words become the digit file names, e.g. "online" loads 1.png; any other name is
// used as the file name itself.
const QMap<QString, QString>& presenceWords() {
    static const QMap<QString, QString> words{
        {"offline", "0"}, {"online", "1"}, {"away", "2"}, {"busy", "3"}, {"invisible", "4"}};
    return words;
}

}  // namespace

TrayIcon::TrayIcon(const QString& pictureDir, QObject* parent) : QObject(parent), pictureDir_(pictureDir) {
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) emit doubleClicked();
        if (reason == QSystemTrayIcon::Trigger) emit clicked();
    });
    cycle_.setInterval(kCycleMs);
    connect(&cycle_, &QTimer::timeout, this, [this] {
        // Phase 0 shows <base>-1 and phase 1 shows <base>-2.
        cyclePhase_ = 1 - cyclePhase_;
        tray_->setIcon(iconFor(cycleBase_ + (cyclePhase_ ? "-2" : "-1")));
    });
    setPicture("0");
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::setMenu(QMenu* menu) { tray_->setContextMenu(menu); }

void TrayIcon::show() {
    if (available()) tray_->show();
}

QIcon TrayIcon::iconFor(const QString& name) const {
    QString file = presenceWords().value(name, name);
    return QIcon(pictureDir_ + "/" + file + ".png");
}

void TrayIcon::setPicture(const QString& name) {
    current_ = name;
    if (name == "chat-alert" || name == "system-alert") {
        // Setting the same alert again while it cycles changes nothing, so repeated alerts do not
        // restart the blinking from the first picture.
        if (cycleBase_ != name || !cycle_.isActive()) {
            cycleBase_ = name;
            cyclePhase_ = 0;
            tray_->setIcon(iconFor(name + "-1"));
            cycle_.start();
        }
        return;
    }
    cycle_.stop();
    cycleBase_.clear();
    tray_->setIcon(iconFor(name));
}

void TrayIcon::setHint(const QString& text) {
    hint_ = text;
    tray_->setToolTip(text);
}

void TrayIcon::showBalloon(const QString& title, const QString& text, int icon, int timeoutMs) {
    // icon is a QSystemTrayIcon::MessageIcon passed as an int: 0 none, 1 information, 2 warning, 3
    // critical.
    tray_->showMessage(title, text, static_cast<QSystemTrayIcon::MessageIcon>(icon), timeoutMs);
}

}  // namespace forms
