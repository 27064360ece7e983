// Video4Linux cameras through libv4l2, which converts whatever the camera gives to RGB24. The
// pump reads one picture per interval with read(), which libv4l2 provides for every driver.
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/video/camera.h"
#include "platform/video/pump.h"

namespace platform::video {
namespace {

// Limits how many capture nodes are listed and offered as devices.
constexpr std::size_t kMaxDevices = 128;
// poll timeout for one read, so a silent camera makes the grab return false within a second and
// the pump can still stop.
constexpr int kReadWaitMs = 1000;

// Retries only when a signal interrupted the call; any other failure is returned as -1.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = v4l2_ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

struct CaptureDevice {
    std::string path;
    std::string name;
};

// /dev/video* nodes that capture pictures, by path order.
std::vector<CaptureDevice> captureDevices() {
    std::vector<CaptureDevice> found;
    std::error_code ec;
    std::vector<std::string> paths;
    // The error_code form makes a missing or unreadable /dev give an empty list instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec))
        if (entry.path().filename().string().rfind("video", 0) == 0) paths.push_back(entry.path().string());
    // Index order is path text order, so "/dev/video10" comes before "/dev/video2".
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        if (found.size() >= kMaxDevices) break;
        // A plain open and ioctl, not libv4l2, since this only queries capabilities and closes
        // again.
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap{};
        if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone rather than
            // the whole device.
            const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if (caps & V4L2_CAP_VIDEO_CAPTURE)
                found.push_back({path, std::string(reinterpret_cast<const char*>(cap.card),
                                                   strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card))});
        }
        ::close(fd);
    }
    return found;
}

class V4l2Camera : public Camera {
public:
    ~V4l2Camera() override { stop(); }

    // Positions in this list are the device numbers startSized accepts, since both build it
    // through captureDevices.
    std::vector<std::string> devices() override {
        std::vector<std::string> names;
        for (auto& d : captureDevices()) names.push_back(d.name);
        return names;
    }

    bool start(int device, FrameFn onFrame, std::string& error) override {
        return startSized(device, {}, std::move(onFrame), error);
    }

    bool startSized(int device, PictureSize size, FrameFn onFrame, std::string& error) override {
        std::lock_guard lock(mutex_);
        // A second start while the pump runs is refused rather than replacing the running capture.
        if (pump_.running()) {
            error = "capture running";
            return false;
        }
        auto list = captureDevices();
        if (device < 0 || static_cast<std::size_t>(device) >= list.size()) {
            error = "no capture device";
            return false;
        }
        fd_ = v4l2_open(list[device].path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            error = std::strerror(errno);
            return false;
        }
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // A default size passes zeros and lets the driver pick; S_FMT writes back the size it
        // chose, which is read at the lines below.
        format.fmt.pix.width = static_cast<unsigned>(size.width);
        format.fmt.pix.height = static_cast<unsigned>(size.height);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // libv4l2 converts to RGB24 when it can; a driver that still reports another format is
        // rejected and the descriptor closed.
        if (xioctl(fd_, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24) {
            error = "RGB24 not available";
            closeDevice();
            return false;
        }
        // About six pictures a second; a driver that cannot keep it is read at its own pace.
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe = {1, 6};
        (void)xioctl(fd_, VIDIOC_S_PARM, &parm);
        const int width = static_cast<int>(format.fmt.pix.width);
        const int height = static_cast<int>(format.fmt.pix.height);
        // A row holds at least 3 * width bytes; bytesperline can add padding, and sizeimage can
        // exceed stride * height.
        const std::size_t stride = std::max<std::size_t>(format.fmt.pix.bytesperline, std::size_t{3} * width);
        const std::size_t imageBytes = std::max<std::size_t>(format.fmt.pix.sizeimage, stride * height);
        // The grab captures a copy of the descriptor, so its thread never touches the member fd_.
        const int fd = fd_;
        pump_.start(
            [fd, width, height, stride,
             buffer = std::vector<std::uint8_t>(imageBytes)](SourcePicture& picture) mutable {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, kReadWaitMs) <= 0) return false;
                const auto got = v4l2_read(fd, buffer.data(), buffer.size());
                // Needs every row but the last in full plus the last row's pixels; e.g. width 160,
                // stride 480, height 120 needs 480 * 119 + 480 = 57600 bytes.
                if (got < static_cast<ssize_t>(stride * (height - 1) + std::size_t{3} * width)) return false;
                picture.width = width;
                picture.height = height;
                picture.rgb.resize(std::size_t{3} * width * height);
                // Copies row by row so stride padding is dropped and the picture is packed at 3 *
                // width bytes per row.
                for (int row = 0; row < height; ++row)
                    std::memcpy(picture.rgb.data() + std::size_t{3} * width * row, buffer.data() + stride * row,
                                std::size_t{3} * width);
                return true;
            },
            std::move(onFrame), size);
        return true;
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        // The pump is joined before the descriptor is closed, so no grab can still be reading it.
        pump_.stop();
        closeDevice();
    }

private:
    void closeDevice() {
        // Resetting to -1 lets stop and the destructor both call this without closing twice.
        if (fd_ >= 0) v4l2_close(fd_);
        fd_ = -1;
    }

    std::mutex mutex_;  // serialises start and stop
    Pump pump_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<Camera> makeV4l2Camera() {
    return std::make_unique<V4l2Camera>();
}

}  // namespace platform::video
