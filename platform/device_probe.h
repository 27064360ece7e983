#pragma once
// Whether the computer has sound and video devices, asked at start-up and when devices change.
// The media layer replaces the system probes with its own backends; tests use the fixed ones.

#include <string>
#include <vector>

namespace platform {

class AudioProbe {
public:
    virtual ~AudioProbe() = default;
    // Number of sound devices; an error counts as none.
    virtual int deviceCount() = 0;
};

class VideoProbe {
public:
    virtual ~VideoProbe() = default;
    // Names of the video capture devices.
    virtual std::vector<std::string> captureDevices() = 0;
};

// Sound cards listed in /proc/asound/cards, or a running sound server in $XDG_RUNTIME_DIR.
class SystemAudioProbe : public AudioProbe {
public:
    int deviceCount() override;
};

// Video4Linux capture devices: /dev/video*.
class SystemVideoProbe : public VideoProbe {
public:
    std::vector<std::string> captureDevices() override;
};

class FixedAudioProbe : public AudioProbe {
public:
    explicit FixedAudioProbe(int count) : count_(count) {}
    int deviceCount() override { return count_; }
    void set(int count) { count_ = count; }

private:
    int count_;
};

class FixedVideoProbe : public VideoProbe {
public:
    explicit FixedVideoProbe(std::vector<std::string> devices = {}) : devices_(std::move(devices)) {}
    std::vector<std::string> captureDevices() override { return devices_; }
    void set(std::vector<std::string> devices) { devices_ = std::move(devices); }

private:
    std::vector<std::string> devices_;
};

}  // namespace platform
