#pragma once
// The one port through which logic talks to the person: message boxes, tray, notices, sounds,
// the desktop, file dialogs and flashing. The Qt front end implements it; tests use RecordingUi.

#include <optional>
#include <string>

namespace platform {

// YesNoDefaultNo: yes and no with no as the default answer (questions before deleting).
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, YesNoDefaultNo };
enum class Answer { Ok, Cancel, Yes, No, Retry };
enum class Icon { None, Information, Warning, Error, Question };

class Ui {
public:
    virtual ~Ui() = default;

    // Shows a modal message box and returns the button chosen.
    virtual Answer messageBox(const std::string& caption, const std::string& text, Buttons buttons,
                              Icon icon = Icon::Information) = 0;

    // Tray balloon; timeoutMs as the tray gives it.
    virtual void balloon(const std::string& title, const std::string& text, Icon icon = Icon::Information,
                         int timeoutMs = 3000) = 0;
    virtual void setTrayHint(const std::string& text) = 0;
    // Names a tray picture ("online", "away", "chat-alert-1" ...); the front end maps names to images.
    virtual void setTrayPicture(const std::string& name) = 0;

    // The pop-up notice at the bottom right of the screen.
    virtual void notice(const std::string& title, const std::string& text) = 0;

    // Plays a sound file asynchronously; a missing file is silent.
    virtual void playSound(const std::string& path) = 0;

    // Opens an address or a file with the desktop's default program.
    virtual bool openWithDesktop(const std::string& target) = 0;

    virtual std::optional<std::string> chooseOpenFile(const std::string& title, const std::string& filter) = 0;
    virtual std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& suggested) = 0;
    virtual std::optional<std::string> chooseFolder(const std::string& title) = 0;

    // Draws attention to the program (taskbar flash, or the window when there is no tray).
    virtual void flash() = 0;
};

}  // namespace platform
