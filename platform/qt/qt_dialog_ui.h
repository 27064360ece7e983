#pragma once
// The parts of the Ui port that every Qt program here shows the same way: message boxes, file and
// folder choosers and flashing, each carried to the GUI thread when called from another thread.
// Programs add the tray, notices, sounds and the desktop their own way.

#include <QApplication>
#include <QString>
#include <QThread>
#include <QWidget>
#include <string>
#include <type_traits>

#include "platform/ui.h"

namespace platform {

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

class QtDialogUi : public Ui {
public:
    // `unanswered` is what a box closed without one of its buttons (title bar, Escape) answers.
    explicit QtDialogUi(Answer unanswered) : unanswered_(unanswered) {}

    Answer messageBox(const std::string& caption, const std::string& text, Buttons buttons, Icon icon) override;
    std::optional<std::string> chooseOpenFile(const std::string& title, const std::string& filter) override;
    std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& suggested) override;
    std::optional<std::string> chooseFolder(const std::string& title) override;
    void flash() override;

protected:
    // The window boxes and choosers belong to and that flashes; none shows them on their own.
    virtual QWidget* parentWidget() const = 0;
    // The filter as QFileDialog takes it from the text callers give.
    virtual QString fileFilter(const std::string& filter) const { return qtText(filter); }
    // Whether message boxes stay above every other window.
    virtual bool boxesOnTop() const { return false; }

    static QString qtText(const std::string& text);

private:
    Answer unanswered_;
};

}  // namespace platform
