/*
 * Implements the console Ui: each message box, balloon, tray change, sound and file chooser is
 * reported as an event, and message boxes answer themselves. messageBox takes the next answer from
 * a queue that another thread may fill under mutex_, or else the default answer, then fits it to
 * the box through offered and fallback, so the returned answer is one of the buttons the box
 * shows. File choosers return nothing, while openWithDesktop still asks the platform to open the
 * target.
 */
#include "client/app/console_ui.h"

#include "platform/ini_file.h"
#include "platform/process.h"

namespace orvane::cli {
namespace {

std::string_view buttonsName(platform::Buttons b) {
    switch (b) {
        case platform::Buttons::Ok: return "ok";
        case platform::Buttons::OkCancel: return "ok-cancel";
        case platform::Buttons::YesNo: return "yes-no";
        // YesNoDefaultNo prints as plain yes-no; which button is the default does not appear in
        // the event.
        case platform::Buttons::YesNoDefaultNo: return "yes-no";
        case platform::Buttons::YesNoCancel: return "yes-no-cancel";
        case platform::Buttons::RetryCancel: return "retry-cancel";
    }
    return "ok";
}

std::string_view iconName(platform::Icon icon) {
    switch (icon) {
        case platform::Icon::None: return "none";
        case platform::Icon::Information: return "information";
        case platform::Icon::Warning: return "warning";
        case platform::Icon::Error: return "error";
        case platform::Icon::Question: return "question";
    }
    return "none";
}

// An answer only counts when the box offers that button.
bool offered(platform::Buttons b, platform::Answer a) {
    using A = platform::Answer;
    using B = platform::Buttons;
    switch (b) {
        case B::Ok: return a == A::Ok;
        case B::OkCancel: return a == A::Ok || a == A::Cancel;
        case B::YesNo:
        case B::YesNoDefaultNo: return a == A::Yes || a == A::No;
        case B::YesNoCancel: return a == A::Yes || a == A::No || a == A::Cancel;
        case B::RetryCancel: return a == A::Retry || a == A::Cancel;
    }
    return false;
}

// What a box gives when the scripted answer is not one of its buttons.
platform::Answer fallback(platform::Buttons b, platform::Answer wanted) {
    using A = platform::Answer;
    using B = platform::Buttons;
    // Answers are split into positive (ok, yes, retry) and the rest, then mapped to the box's
    // button of the same sense: a queued "yes" on an OkCancel box gives Ok, a queued "cancel" on a
    // YesNo box gives No.
    bool positive = wanted == A::Ok || wanted == A::Yes || wanted == A::Retry;
    switch (b) {
        case B::Ok: return A::Ok;
        case B::OkCancel: return positive ? A::Ok : A::Cancel;
        case B::YesNo:
        case B::YesNoDefaultNo: return positive ? A::Yes : A::No;
        // The only box where cancel and no differ: a wanted Cancel stays Cancel, while any other
        // negative answer becomes No.
        case B::YesNoCancel: return positive ? A::Yes : wanted == A::Cancel ? A::Cancel : A::No;
        case B::RetryCancel: return positive ? A::Retry : A::Cancel;
    }
    return A::Ok;
}

}  // namespace

std::optional<platform::Answer> ParseAnswer(std::string_view word) {
    using A = platform::Answer;
    // Matching ignores case, so "YES" and "Yes" both give Yes; any other word, including an empty
    // one, gives nothing.
    for (auto [name, answer] : {std::pair{"yes", A::Yes}, {"no", A::No}, {"ok", A::Ok}, {"cancel", A::Cancel},
                                {"retry", A::Retry}})
        if (platform::equalsIgnoreCase(word, name)) return answer;
    return std::nullopt;
}

std::string_view AnswerName(platform::Answer answer) {
    switch (answer) {
        case platform::Answer::Ok: return "ok";
        case platform::Answer::Cancel: return "cancel";
        case platform::Answer::Yes: return "yes";
        case platform::Answer::No: return "no";
        case platform::Answer::Retry: return "retry";
    }
    return "ok";
}

void ConsoleUi::queueAnswer(platform::Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

platform::Answer ConsoleUi::messageBox(const std::string& caption, const std::string& text,
                                       platform::Buttons buttons, platform::Icon icon) {
    platform::Answer wanted = defaultAnswer_;
    // A box with only an OK button consumes no queued answer, so the queued answers are kept for
    // the questions that offer a choice.
    if (buttons != platform::Buttons::Ok) {
        std::lock_guard lock(mutex_);
        if (!answers_.empty()) {
            wanted = answers_.front();
            answers_.pop_front();
        }
    }
    // An answer the box offers passes through unchanged; any other is replaced by the nearest
    // button of the same sense.
    platform::Answer answer = offered(buttons, wanted) ? wanted : fallback(buttons, wanted);
    out_.emit("message-box", {{"caption", caption},
                              {"text", text},
                              {"buttons", std::string(buttonsName(buttons))},
                              {"icon", std::string(iconName(icon))},
                              {"answer", std::string(AnswerName(answer))}});
    return answer;
}

void ConsoleUi::balloon(const std::string& title, const std::string& text, platform::Icon icon, int timeoutMs) {
    out_.emit("balloon", {{"title", title},
                          {"text", text},
                          {"icon", std::string(iconName(icon))},
                          {"timeout", std::to_string(timeoutMs)}});
}

void ConsoleUi::setTrayHint(const std::string& text) { out_.emit("tray-hint", {{"text", text}}); }

void ConsoleUi::setTrayPicture(const std::string& name) {
    // Alert cycling changes the picture every 400 ms; only changes of kind are worth a line.
    std::string kind = name.substr(0, name.find_last_of('-'));
    if (kind == trayPicture_) return;
    trayPicture_ = kind;
    // The full name is printed, though only its kind is remembered for the comparison.
    out_.emit("tray-picture", {{"name", name}});
}

void ConsoleUi::notice(const std::string& title, const std::string& text) {
    out_.emit("notice", {{"title", title}, {"text", text}});
}

void ConsoleUi::playSound(const std::string& path) { out_.emit("sound", {{"path", path}}); }

bool ConsoleUi::openWithDesktop(const std::string& target) {
    out_.emit("open", {{"target", target}});
    // The event is emitted before the call, so it appears even when opening fails; the result is
    // the platform's.
    return platform::openWithDesktop(target);
}

std::optional<std::string> ConsoleUi::chooseOpenFile(const std::string& title, const std::string&) {
    out_.emit("file-dialog", {{"title", title}});
    // No path is ever returned; the title is the only thing reported.
    return std::nullopt;
}

std::optional<std::string> ConsoleUi::chooseSaveFile(const std::string& title, const std::string&) {
    out_.emit("file-dialog", {{"title", title}});
    return std::nullopt;
}

std::optional<std::string> ConsoleUi::chooseFolder(const std::string& title) {
    out_.emit("file-dialog", {{"title", title}});
    return std::nullopt;
}

void ConsoleUi::flash() { out_.emit("flash"); }

}  // namespace orvane::cli
