#pragma once
// How worker threads reach the main thread: WM_CLIENT_EVENT codes with an owned data block (or a
// user id), and WM_FILE_EVENT for finished and failed transfers. Posting hands the data to the main
// thread; it is freed there after the event's action has run, whatever the action did.

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/main_loop.h"

namespace orvane {

inline constexpr int WM_CLIENT_EVENT = 1124;
inline constexpr int WM_FILE_EVENT = 1125;

enum ClientEventCode : int {
    EVENT_TYPING = 1,          // 81-byte data copy
    EVENT_CHAT_RECEIPT = 2,    // 20-byte data copy
    EVENT_CHAT = 3,            // 1150-byte data copy
    EVENT_VIDEO_DATA = 7,      // 1053-byte data copy
    EVENT_CONFIG_CHANGED = 8,  // no data
    EVENT_MEETING_INVITE = 9,  // 44-byte data copy
    EVENT_LINK_LOST = 10,      // no data: log out
    EVENT_VIDEO_END = 11,      // the peer's user id
    EVENT_AUDIO_END = 12,      // the peer's user id
    EVENT_FILE_PROGRESS = 14,  // zero-terminated transfer identifier
};

enum FileEventCode : int {
    FILE_EVENT_FINISHED = 0,
    FILE_EVENT_FAILED = 1,
};

// A data block posted with an event. Owned by whoever holds the pointer; posting moves it to the
// main thread.
struct EventData {
    EventData() = default;
    explicit EventData(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    virtual ~EventData() = default;
    std::vector<std::uint8_t> bytes;
};
using EventDataPtr = std::unique_ptr<EventData>;

struct ClientEvent {
    int code = 0;
    EventDataPtr data;    // events with a data block
    std::uint32_t id = 0; // events 11 and 12: the peer's user id
};

class ClientEvents {
public:
    using Action = std::function<void(const ClientEvent&)>;
    using FileAction = std::function<void(int kind, const std::string& transferId)>;

    explicit ClientEvents(platform::MainLoop& loop) : loop_(loop) {}
    // Events still queued when the owner goes away are freed without running.
    ~ClientEvents() { alive_->store(false); }
    ClientEvents(const ClientEvents&) = delete;
    ClientEvents& operator=(const ClientEvents&) = delete;

    // The action of an event code; codes without one are ignored. Actions run on the main thread.
    void setAction(int code, Action action);
    void setFileAction(FileAction action);

    // From any thread.
    void post(int code, EventDataPtr data);
    void post(int code, std::span<const std::uint8_t> bytes);  // posts a copy
    void postId(int code, std::uint32_t id);
    void postLinkLost() { post(EVENT_LINK_LOST, EventDataPtr()); }
    void postFileEvent(int kind, std::string transferId);

    platform::MainLoop& loop() { return loop_; }

    // Runs the event's action and frees its data (main thread).
    void deliver(ClientEvent& event);

private:
    platform::MainLoop& loop_;
    // Shared with every queued event, which runs only while its owner lives.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::mutex mutex_;  // guards actions_ and fileAction_
    std::unordered_map<int, std::shared_ptr<const Action>> actions_;
    std::shared_ptr<const FileAction> fileAction_;
};

}  // namespace orvane
