/*
 * Holds the mirrored edit-control text and passes each new version to the registered callback.
 * append() updates and copies the text under stateMutex_, then calls the callback outside that
 * lock but under callMutex_. Because of this, set() can wait for a running callback before it
 * replaces the control, and a callback may itself call set() without deadlocking.
 */
#include "terminal/log/display_mirror.h"

namespace qlterminal {

void appendTrimmed(std::string& text, const std::string& line) {
    if (text.size() + line.size() > kMirrorMaxText) {
        // E.g. 9,800 bytes of text and a 300-byte line exceed 10,000, so 5,100 bytes are cut,
        // leaving 4,700 plus the line.
        const std::size_t cut = text.size() + line.size() - kMirrorKeptText;
        text.erase(0, cut < text.size() ? cut : text.size());
    }
    text += line;
}

void DisplayMirror::set(const NVXDispEventControl* control) {
    // A caller inside the callback already holds callMutex_ on this thread.
    std::unique_lock<std::mutex> call(callMutex_, std::defer_lock);
    if (callingThread_.load() != std::this_thread::get_id()) call.lock();
    std::lock_guard state(stateMutex_);
    control_ = control != nullptr ? *control : NVXDispEventControl{};
    text_.clear();
}

bool DisplayMirror::active() {
    std::lock_guard state(stateMutex_);
    return control_.text_changed != nullptr;
}

void DisplayMirror::append(const char* line, std::size_t length) {
    std::lock_guard call(callMutex_);
    NVXDispEventControl control;
    std::string snapshot;
    {
        std::lock_guard state(stateMutex_);
        if (control_.text_changed == nullptr) return;
        appendTrimmed(text_, std::string(line, length) + "\n");
        control = control_;
        snapshot = text_;
    }
    callingThread_ = std::this_thread::get_id();
    control.text_changed(control.context, snapshot.data(), static_cast<std::int32_t>(snapshot.size()));
    callingThread_ = std::thread::id();
}

}  // namespace qlterminal
