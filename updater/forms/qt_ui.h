#pragma once
// The Ui port for the updater's window: the shared Qt message boxes and file dialogs; balloons and
// notices become message boxes, the desktop opens with QDesktopServices.

#include <QPointer>
#include <QWidget>

#include "platform/qt/qt_dialog_ui.h"

namespace updater {

class QtUi final : public platform::QtDialogUi {
public:
    QtUi() : QtDialogUi(platform::Answer::Ok) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void balloon(const std::string& title, const std::string& text, platform::Icon icon, int timeoutMs) override;
    void setTrayHint(const std::string&) override {}
    void setTrayPicture(const std::string&) override {}
    void notice(const std::string& title, const std::string& text) override;
    void playSound(const std::string&) override {}
    bool openWithDesktop(const std::string& target) override;

protected:
    QWidget* parentWidget() const override { return parent_; }

private:
    QPointer<QWidget> parent_;
};

}  // namespace updater
