#pragma once
// The pump every camera shares: a thread that every 166 ms (keeping its phase, catching up by at
// most one interval) takes the source's latest picture, scales it to the size asked for (160 x 120) when needed and
// hands it on. Stop wakes it at once.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/video/camera.h"

namespace platform::video {

class Pump {
public:
    // Fills the picture; false when there is none this time. False twice in a row for a source that
    // is gone is fine: the pump keeps asking until stopped.
    using GrabFn = std::function<bool(SourcePicture& picture)>;

    ~Pump() { stop(); }
    bool running() const { return thread_.joinable(); }
    // Pictures of `size` (scaled when the source gives another).
    void start(GrabFn grab, FrameFn onFrame, PictureSize size = {});
    void stop();

private:
    void run(const GrabFn& grab, const FrameFn& onFrame, PictureSize size);

    std::mutex mutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform::video
