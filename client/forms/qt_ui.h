#pragma once
// The Ui port of the desktop client: the shared Qt message boxes and file dialogs, plus the tray,
// pop-up notices, sounds, the desktop and flashing. Calls from other threads are carried to the GUI
// thread.

#include <QPointer>
#include <QWidget>

#include "platform/qt/qt_dialog_ui.h"

namespace forms {

class TrayIcon;

class QtUi : public platform::QtDialogUi {
public:
    explicit QtUi(TrayIcon* tray);

    // The window that message boxes belong to and that flashes; the main window once it exists.
    void setMainWindow(QWidget* window) { mainWindow_ = window; }

    void balloon(const std::string& title, const std::string& text, platform::Icon icon, int timeoutMs) override;
    void setTrayHint(const std::string& text) override;
    void setTrayPicture(const std::string& name) override;
    void notice(const std::string& title, const std::string& text) override;
    void playSound(const std::string& path) override;
    bool openWithDesktop(const std::string& target) override;
    void flash() override;

protected:
    QWidget* parentWidget() const override;
    QString fileFilter(const std::string& filter) const override;
    bool boxesOnTop() const override { return true; }

private:

    TrayIcon* tray_;
    QPointer<QWidget> mainWindow_;
};

}  // namespace forms
