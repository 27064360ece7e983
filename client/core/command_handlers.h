#pragma once
// The server-link dispatch: for every command the reader accepts, where it is handled (handed to
// the main thread and waited for, done on the reader thread, or posted as an event) and the size of
// its data slot; and the one table where the modules register their handlers by command code.
// A code without a registered handler is dropped (it still counts as a sign of life of the server).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace orvane {

enum class HandOver : std::uint8_t {
    Main,    // copied into its slot and run on the main thread; the reader waits
    Reader,  // run on the reader thread with the frame's data
    Posted,  // posted to the main thread as a client event, no waiting
};

struct DispatchEntry {
    std::uint8_t code;
    HandOver where;
    std::size_t slotSize;  // Main: bytes of the data slot; 0 = the data's own length
    std::uint8_t slotGroup; // commands with the same group share one slot
};

// The entry for a code the reader accepts, or nullptr.
const DispatchEntry* FindDispatch(std::uint8_t code);

// CMD_CHAT is handed over in a fixed 1150-byte slot: the first 1150 data bytes, zero-filled.
inline constexpr std::size_t kChatSlotSize = 1150;
// CMD_MEETING_INVITE is posted with a 44-byte copy of its data.
inline constexpr std::size_t kMeetingInviteCopySize = 44;

class CommandHandlers {
public:
    // Gets the command's data (the payload after the code byte), on the thread the dispatch table
    // names. An exception thrown by a handler reaches the reader, which pauses and reads on.
    using Handler = std::function<void(std::span<const std::uint8_t> data)>;

    // Registers (or, with an empty handler, removes) the handler of a code. May be called at any time.
    void set(std::uint8_t code, Handler handler);
    std::shared_ptr<const Handler> get(std::uint8_t code) const;

private:
    mutable std::mutex mutex_;  // guards handlers_; handlers are called outside it
    std::shared_ptr<const Handler> handlers_[256];
};

}  // namespace orvane
