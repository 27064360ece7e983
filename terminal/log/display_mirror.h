#pragma once
// The stand-in for the edit control that NVX_UDP_SetDispEventControl names: it keeps the control's
// text, appends written lines with the control's trimming rule and reports the text to a callback.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "qlterminal/nvx_log.h"

namespace qlterminal {

inline constexpr std::size_t kMirrorMaxText = 10000;
inline constexpr std::size_t kMirrorKeptText = 5000;

class DisplayMirror {
public:
    // Sets or (null) clears the control; the text starts empty. Waits for a callback in progress
    // unless called from inside it.
    void set(const NVXDispEventControl* control);
    // Appends one line (a newline is added) and reports the new text.
    void append(const char* line, std::size_t length);
    bool active();

private:
    std::mutex stateMutex_;   // guards control_ and text_
    std::mutex callMutex_;    // held while the callback runs
    std::atomic<std::thread::id> callingThread_{};
    NVXDispEventControl control_{};
    std::string text_;
};

// Appends `line` to `text` as the edit control did: when the two together would exceed 10,000
// bytes, the first (text + line - 5,000) bytes go first.
void appendTrimmed(std::string& text, const std::string& line);

}  // namespace qlterminal
