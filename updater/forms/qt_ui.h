#pragma once
// The Ui port for the updater's window: message boxes with QMessageBox, the desktop with xdg-open.

#include <QPointer>
#include <QWidget>

#include "platform/ui.h"

namespace updater {

class QtUi final : public platform::Ui {
public:
    void setParent(QWidget* parent) { parent_ = parent; }
    platform::Answer messageBox(const std::string& caption, const std::string& text, platform::Buttons buttons,
                                platform::Icon icon) override;
    void balloon(const std::string& title, const std::string& text, platform::Icon icon, int timeoutMs) override;
    void setTrayHint(const std::string&) override {}
    void setTrayPicture(const std::string&) override {}
    void notice(const std::string& title, const std::string& text) override;
    void playSound(const std::string&) override {}
    bool openWithDesktop(const std::string& target) override;
    std::optional<std::string> chooseOpenFile(const std::string& title, const std::string& filter) override;
    std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& suggested) override;
    std::optional<std::string> chooseFolder(const std::string& title) override;
    void flash() override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace updater
