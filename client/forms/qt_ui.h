#pragma once
// The Ui port on Qt: message boxes, the tray, pop-up notices, sounds, the desktop, file dialogs and
// flashing. Calls from other threads are carried to the GUI thread.

#include <QPointer>
#include <QWidget>

#include "platform/ui.h"

namespace forms {

class TrayIcon;

class QtUi : public platform::Ui {
public:
    explicit QtUi(TrayIcon* tray);

    // The window that message boxes belong to and that flashes; the main window once it exists.
    void setMainWindow(QWidget* window) { mainWindow_ = window; }

    platform::Answer messageBox(const std::string& caption, const std::string& text, platform::Buttons buttons,
                                platform::Icon icon) override;
    void balloon(const std::string& title, const std::string& text, platform::Icon icon, int timeoutMs) override;
    void setTrayHint(const std::string& text) override;
    void setTrayPicture(const std::string& name) override;
    void notice(const std::string& title, const std::string& text) override;
    void playSound(const std::string& path) override;
    bool openWithDesktop(const std::string& target) override;
    std::optional<std::string> chooseOpenFile(const std::string& title, const std::string& filter) override;
    std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& suggested) override;
    std::optional<std::string> chooseFolder(const std::string& title) override;
    void flash() override;

private:
    QWidget* parentWidget() const;

    TrayIcon* tray_;
    QPointer<QWidget> mainWindow_;
};

}  // namespace forms
