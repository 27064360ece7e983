#pragma once
// The tray icon: own presence picture, hint, balloons, the tray menu, and the alert cycling that
// switches between two pictures every 400 ms while chat or system messages wait.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>

class QMenu;
class QSystemTrayIcon;

namespace forms {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // pictureDir holds "<name>.png": "0" to "4" for the own presence, "chat-alert-1/2",
    // "system-alert-1/2" for the cycles.
    explicit TrayIcon(const QString& pictureDir, QObject* parent = nullptr);
    ~TrayIcon() override;

    // False under desktops (and Xvfb) without a tray host; the main window then minimises instead of
    // hiding and alerts flash the window.
    static bool available();

    void setMenu(QMenu* menu);
    void show();

    // A name of the picture folder, an own-presence word ("offline", "online", "away", "busy",
    // "invisible") or an alert cycle ("chat-alert", "system-alert"), which keeps cycling until the
    // next picture is set.
    void setPicture(const QString& name);
    QString picture() const { return current_; }
    bool cycling() const { return cycle_.isActive(); }

    void setHint(const QString& text);
    QString hint() const { return hint_; }
    void showBalloon(const QString& title, const QString& text, int icon, int timeoutMs);

signals:
    void doubleClicked();
    void clicked();

private:
    QIcon iconFor(const QString& name) const;

    QString pictureDir_;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer cycle_;
    QString cycleBase_;
    int cyclePhase_ = 0;
    QString current_;
    QString hint_;
};

}  // namespace forms
