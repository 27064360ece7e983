#pragma once
// The Ui of orvane-cli: message boxes, balloons, notices and the tray become event lines. A
// question takes its answer from the queue filled by the "answer" command, else from the default
// answer (--answer); dialogs for files return nothing.

#include <deque>
#include <mutex>
#include <optional>

#include "client/app/event_output.h"
#include "platform/ui.h"

namespace orvane::cli {

// "yes", "no", "ok", "cancel", "retry" (any case); nothing for other words.
std::optional<platform::Answer> ParseAnswer(std::string_view word);
std::string_view AnswerName(platform::Answer answer);

class ConsoleUi : public platform::Ui {
public:
    ConsoleUi(EventOutput& out, platform::Answer defaultAnswer) : out_(out), defaultAnswer_(defaultAnswer) {}

    void queueAnswer(platform::Answer answer);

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
    EventOutput& out_;
    std::mutex mutex_;  // guards answers_
    std::deque<platform::Answer> answers_;
    platform::Answer defaultAnswer_;
    std::string trayPicture_;
};

}  // namespace orvane::cli
