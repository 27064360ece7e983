/*
 * Records each Ui call under a mutex as a kind, caption and text, and answers from first-in,
 * first-out scripts the test fills: one queue of answers for message boxes and one queue of paths
 * shared by the three choosers. Nothing is shown, played or opened. Tests read the calls back
 * through calls or callsOf, which return copies.
 */
#include "platform/recording_ui.h"

namespace platform {

void RecordingUi::scriptAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    // Answers are used in the order scripted, one per message box.
    answers_.push_back(answer);
}

void RecordingUi::scriptFile(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    // A nullopt entry makes the next chooser call act as cancelled.
    files_.push_back(std::move(path));
}

std::vector<RecordingUi::Call> RecordingUi::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<RecordingUi::Call> RecordingUi::callsOf(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (auto& call : calls_)
        if (call.kind == kind) out.push_back(call);
    return out;
}

void RecordingUi::clear() {
    std::lock_guard lock(mutex_);
    // Only the recorded calls are cleared; scripted answers and files stay queued.
    calls_.clear();
}

void RecordingUi::record(std::string kind, std::string caption, std::string text) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(kind), std::move(caption), std::move(text)});
}

Answer RecordingUi::messageBox(const std::string& caption, const std::string& text, Buttons buttons, Icon) {
    // record takes the mutex itself, so it has to run before the lock below; std::mutex cannot be
    // locked twice by one thread.
    record("messageBox", caption, text);
    std::lock_guard lock(mutex_);
    Answer answer = defaultAnswer_;
    // A scripted answer is taken even for a plain OK box, so each box uses up one entry whatever
    // its buttons.
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    // A plain OK box can only be acknowledged.
    if (buttons == Buttons::Ok) return Answer::Ok;
    return answer;
}

void RecordingUi::balloon(const std::string& title, const std::string& text, Icon, int) {
    record("balloon", title, text);
}
void RecordingUi::setTrayHint(const std::string& text) { record("trayHint", "", text); }
void RecordingUi::setTrayPicture(const std::string& name) { record("trayPicture", "", name); }
void RecordingUi::notice(const std::string& title, const std::string& text) { record("notice", title, text); }
void RecordingUi::playSound(const std::string& path) { record("sound", "", path); }
bool RecordingUi::openWithDesktop(const std::string& target) {
    record("open", "", target);
    // Reports success without starting anything.
    return true;
}

std::optional<std::string> RecordingUi::nextFile() {
    std::lock_guard lock(mutex_);
    // Once the script is empty, every chooser answers as cancelled.
    if (files_.empty()) return std::nullopt;
    auto path = files_.front();
    files_.pop_front();
    return path;
}

std::optional<std::string> RecordingUi::chooseOpenFile(const std::string& title, const std::string& filter) {
    record("chooseOpenFile", title, filter);
    return nextFile();
}
std::optional<std::string> RecordingUi::chooseSaveFile(const std::string& title, const std::string& suggested) {
    record("chooseSaveFile", title, suggested);
    return nextFile();
}
std::optional<std::string> RecordingUi::chooseFolder(const std::string& title) {
    record("chooseFolder", title, "");
    return nextFile();
}
void RecordingUi::flash() { record("flash", "", ""); }

}  // namespace platform
