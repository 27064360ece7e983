#pragma once
// TClientHandleThread: reads frames off the server link from a successful connect until logout,
// and dispatches each accepted command: handed to the main thread (the reader waits until the
// handler returns), handled on the reader thread, or posted as a client event. Every handled
// command refreshes LastReceiveTick; frames that are not accepted are dropped without refreshing it.
//
// A header whose length cannot fit the 8192-byte frame buffer ends the connection (event 10) rather
// than reading on from a position inside the stream that is no longer a frame boundary.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "client/core/block_map.h"
#include "client/core/client_events.h"
#include "client/core/command_handlers.h"
#include "client/core/server_link.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "protocol/frame.h"

namespace orvane {

// What the reader works with; all of it outlives the reader.
struct ReaderContext {
    ServerLink& link;
    platform::MainLoop& loop;
    const CommandHandlers& handlers;
    ClientEvents& events;
    platform::Clock& clock;
    std::atomic<std::uint32_t>& lastReceiveTick;  // LastReceiveTick
    TransferRegistry* transfers = nullptr;         // block maps are dropped without one
};

class TClientHandleThread {
public:
    enum class State { NotStarted, Reading, HandingOver, Ended };

    explicit TClientHandleThread(ReaderContext context);
    // Ends the thread if the stop routine has not: without pumping, so call stop() first on the
    // main thread when a hand-over may be waiting.
    ~TClientHandleThread();
    TClientHandleThread(const TClientHandleThread&) = delete;
    TClientHandleThread& operator=(const TClientHandleThread&) = delete;

    void start();

    // The stop routine (main thread): asks the loop to end, disconnects the link so a blocked read
    // fails, then keeps processing main-thread work every 10 ms until the reader has ended, so that
    // a hand-over in progress can finish.
    void stop();

    bool stopped() const { return stopped_.load(); }
    State state() const { return state_.load(); }

    // Pauses after a failed read and after a handler error.
    static constexpr std::chrono::milliseconds kReadErrorPause{1};
    static constexpr std::chrono::milliseconds kHandlerErrorPause{500};

private:
    void run();
    // Reads one frame into frame_; false when the loop should start again (read error) or, with
    // dropConnection set, end.
    bool readFrame(std::size_t& frameSize);
    void dispatch(const std::uint8_t* payload, std::size_t length);
    void pause(std::chrono::milliseconds duration);

    ReaderContext ctx_;
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<State> state_{State::NotStarted};
    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
    std::thread thread_;

    std::vector<std::uint8_t> frame_;    // the frame buffer (8192 bytes)
    std::vector<std::uint8_t> payload_;  // the payload copied out of the frame
    std::vector<std::vector<std::uint8_t>> slots_;  // data slots by slot group
};

}  // namespace orvane
