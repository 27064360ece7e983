/*
 * Carries events from worker threads to the main loop. Each post wraps the event in a shared
 * object that is captured by a loop task together with the shared alive flag. On the main thread,
 * deliver looks up the code's action under the mutex and runs it outside the lock. Handlers may
 * change at any time: a queued event runs whatever action is registered when it is delivered, not
 * when it was posted.
 */
#include "client/core/client_events.h"

namespace orvane {
namespace {

// Frees the event's data when the action is done, also when it throws.
struct FreeAfter {
    ClientEvent& event;
    // Runs when deliver returns or unwinds, so the data is released only after the action has
    // finished with it.
    ~FreeAfter() { event.data.reset(); }
};

}  // namespace

void ClientEvents::setAction(int code, Action action) {
    std::lock_guard lock(mutex_);
    if (action)
        actions_[code] = std::make_shared<const Action>(std::move(action));
    else
        actions_.erase(code);
}

void ClientEvents::setFileAction(FileAction action) {
    std::lock_guard lock(mutex_);
    fileAction_ = action ? std::make_shared<const FileAction>(std::move(action)) : nullptr;
}

void ClientEvents::post(int code, EventDataPtr data) {
    auto event = std::make_shared<ClientEvent>();
    event->code = code;
    event->data = std::move(data);
    // The task checks the captured flag rather than `this`, so a task still queued after
    // destruction never touches the freed object.
    loop_.post([this, alive = alive_, event] {
        if (*alive) deliver(*event);
    });
}

void ClientEvents::post(int code, std::span<const std::uint8_t> bytes) {
    post(code, std::make_unique<EventData>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

void ClientEvents::postId(int code, std::uint32_t id) {
    auto event = std::make_shared<ClientEvent>();
    event->code = code;
    event->id = id;
    loop_.post([this, alive = alive_, event] {
        if (*alive) deliver(*event);
    });
}

void ClientEvents::postFileEvent(int kind, std::string transferId) {
    loop_.post([this, alive = alive_, kind, id = std::move(transferId)] {
        if (!*alive) return;
        std::shared_ptr<const FileAction> action;
        {
            std::lock_guard lock(mutex_);
            action = fileAction_;
        }
        // Other kinds are still queued but never reach the file action.
        if (action && (kind == FILE_EVENT_FINISHED || kind == FILE_EVENT_FAILED)) (*action)(kind, id);
    });
}

void ClientEvents::deliver(ClientEvent& event) {
    FreeAfter freeAfter{event};
    std::shared_ptr<const Action> action;
    {
        std::lock_guard lock(mutex_);
        auto it = actions_.find(event.code);
        if (it != actions_.end()) action = it->second;
    }
    // The copied pointer keeps the action alive even if setAction replaces it meanwhile, and the
    // lock is already released, so the action may itself call setAction.
    if (action) (*action)(event);
}

}  // namespace orvane
