/*
 * Runs capture on its own thread: start stops any earlier thread, clears the stop flag and
 * launches run, and stop sets the flag under the mutex, wakes the wait and joins. run sleeps on
 * the condition variable until each tick, so stop ends the wait at once. It then grabs a picture,
 * drops malformed ones, and either forwards it unchanged or scales it through a map that it
 * rebuilds only when the source dimensions change.
 */
#include "platform/video/pump.h"

#include <optional>

namespace platform::video {

void Pump::start(GrabFn grab, FrameFn onFrame, PictureSize size) {
    // Joining the old thread first matters, because assigning to a joinable std::thread calls
    // std::terminate.
    stop();
    stopping_ = false;
    thread_ = std::thread([this, grab = std::move(grab), onFrame = std::move(onFrame), size] { run(grab, onFrame, size); });
}

void Pump::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Pump::run(const GrabFn& grab, const FrameFn& onFrame, PictureSize size) {
    SourcePicture picture;
    std::vector<std::uint8_t> frame(size.bytes());
    std::optional<NearestPixelMap> map;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // wait_until returns the predicate's value, so true means stop was asked and false
            // means the tick arrived.
            if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
        }
        next += kFrameInterval;
        const auto now = std::chrono::steady_clock::now();
        // If more than one interval behind, resync to now; e.g. a grab lasting three intervals
        // skips the missed ticks instead of firing them back to back.
        if (next < now - kFrameInterval) next = now;
        if (!grab(picture)) continue;
        const std::size_t bytes = std::size_t{3} * picture.width * picture.height;
        if (picture.width <= 0 || picture.height <= 0 || picture.rgb.size() != bytes || bytes > kMaxSourceBytes)
            continue;
        if (picture.width == size.width && picture.height == size.height) {
            onFrame(picture.rgb);
            continue;
        }
        if (!map || map->sourceWidth() != picture.width || map->sourceHeight() != picture.height)
            map.emplace(picture.width, picture.height, size);
        map->scale(picture.rgb, frame);
        onFrame(frame);
    }
}

}  // namespace platform::video
