#pragma once
// A Ui for tests and for the headless client: records every call as a line and answers message
// boxes from a script (then from a default answer).

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace platform {

class RecordingUi : public Ui {
public:
    struct Call {
        std::string kind;  // "messageBox", "balloon", "notice", "sound", "open", "flash", "trayHint", ...
        std::string caption;
        std::string text;
    };

    void scriptAnswer(Answer answer);
    void setDefaultAnswer(Answer answer) { defaultAnswer_ = answer; }
    void scriptFile(std::optional<std::string> path);

    std::vector<Call> calls() const;
    std::vector<Call> callsOf(const std::string& kind) const;
    void clear();

    Answer messageBox(const std::string& caption, const std::string& text, Buttons buttons, Icon icon) override;
    void balloon(const std::string& title, const std::string& text, Icon icon, int timeoutMs) override;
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
    void record(std::string kind, std::string caption, std::string text);
    std::optional<std::string> nextFile();

    mutable std::mutex mutex_;  // guards everything below; calls may come from several threads
    std::vector<Call> calls_;
    std::deque<Answer> answers_;
    std::deque<std::optional<std::string>> files_;
    Answer defaultAnswer_ = Answer::Ok;
};

}  // namespace platform
