#pragma once
// Cameras: each started camera hands a 160 x 120 RGB24 picture about every 166 ms to its callback,
// on the camera's own pump thread. A camera that fails or disappears while running stops handing
// pictures on; it never takes the program down with it.
//
// Three sources: Video4Linux through libv4l2 (which converts whatever the camera gives to RGB24),
// and a virtual camera for tests and machines without one, chosen by $ORVANE_VIDEO=virtual: the
// moving test pattern, or the pictures of $ORVANE_VIDEO_IN played in a loop (raw 160 x 120 RGB24
// frames one after the other, or a YUV4MPEG2 file with 4:2:0 pictures of any size).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/device_probe.h"
#include "platform/video/frames.h"

namespace platform::video {

using FrameFn = std::function<void(std::span<const std::uint8_t> frame)>;

class Camera {
public:
    virtual ~Camera() = default;
    // Capture devices by name, at most 128, enumerated again on each call; an index chooses one.
    virtual std::vector<std::string> devices() = 0;
    // Starts the chosen device. False, with the reason in `error`, when it cannot be opened or a
    // capture runs already.
    virtual bool start(int device, FrameFn onFrame, std::string& error) = 0;
    // Starts the chosen device handing pictures of `size`. The cameras here capture at that size;
    // any other camera's 160 x 120 pictures are scaled to it.
    virtual bool startSized(int device, PictureSize size, FrameFn onFrame, std::string& error);
    // Stops the pump and waits for it; no callback runs after it returns.
    virtual void stop() = 0;
};

// One source of pictures of any size, read by the pump.
struct SourcePicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
};

// Pictures of a file played in a loop: raw 160 x 120 RGB24 frames or YUV4MPEG2 (4:2:0).
class FilePictures {
public:
    // Empty when the file cannot be read or holds no whole picture.
    static std::optional<FilePictures> open(const std::string& path);
    static std::optional<FilePictures> parse(std::span<const std::uint8_t> bytes);
    std::size_t count() const { return pictures_.size(); }
    const SourcePicture& at(std::size_t i) const { return pictures_[i % pictures_.size()]; }

private:
    std::vector<SourcePicture> pictures_;
};

struct VirtualCameraOptions {
    std::string inputPath;  // raw or Y4M pictures; empty: the test pattern
};

std::unique_ptr<Camera> makeVirtualCamera(VirtualCameraOptions options = {});
std::unique_ptr<Camera> makeV4l2Camera();
// By $ORVANE_VIDEO: "virtual" (with $ORVANE_VIDEO_IN) or Video4Linux.
std::unique_ptr<Camera> makeCameraFromEnvironment();

// The device probe that asks a camera.
class CameraProbe : public VideoProbe {
public:
    explicit CameraProbe(Camera& camera) : camera_(camera) {}
    std::vector<std::string> captureDevices() override { return camera_.devices(); }

private:
    Camera& camera_;
};

}  // namespace platform::video
