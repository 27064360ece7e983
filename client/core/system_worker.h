#pragma once
// TThreadSystemWorker, the supervision thread of a logged-in session: about once a second it
// counts a tick; every third tick it sends the peer links' keep-opens, every thirtieth a
// keep-alive on the server link, and whenever the server has been silent for more than 300 s it
// reports the link lost (the logout runs once however often that is reported).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace orvane {

inline constexpr std::uint32_t kWorkerTickMs = 1000;
inline constexpr std::uint32_t kServerSilenceMs = 300000;
inline constexpr std::uint32_t kKeepAliveEveryTicks = 30;
inline constexpr std::uint32_t kKeepOpenEveryTicks = 3;

class TThreadSystemWorker {
public:
    struct Hooks {
        std::function<bool()> sendKeepAlive;         // false when the write failed
        std::function<void()> sendPeerKeepOpens;     // last link first, errors ignored
        std::function<void()> linkLost;              // posts event 10
        std::function<std::uint32_t()> lastReceiveTick;
    };

    TThreadSystemWorker(const platform::Clock& clock, Hooks hooks);
    ~TThreadSystemWorker();

    // Starts the thread; it waits `sleep` between rounds (500 ms), or until stopped.
    void start(std::chrono::milliseconds sleep = std::chrono::milliseconds(500));
    // The stop routine: ends the thread's wait and joins it; while a round is still running,
    // `pump` runs every 10 ms.
    void stop(const std::function<void()>& pump = {});
    bool stopped() const { return stopped_.load(); }

    // One round after the sleep (the thread's body; tests call it with a manual clock).
    void round();
    std::uint32_t counter() const { return counter_.load(); }

private:
    const platform::Clock& clock_;
    Hooks hooks_;
    std::uint32_t lastTick_;
    std::atomic<std::uint32_t> counter_{0};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> stopped_{true};
    std::mutex lock_;                 // with wake_: the wait between rounds and the stop
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace orvane
