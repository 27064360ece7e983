#include "platform/device_probe.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform {

int SystemAudioProbe::deviceCount() {
    // Each card takes two lines in /proc/asound/cards, the first starting with its number.
    int cards = 0;
    std::ifstream in("/proc/asound/cards");
    std::string line;
    while (std::getline(in, line)) {
        auto first = line.find_first_not_of(' ');
        if (first != std::string::npos && line[first] >= '0' && line[first] <= '9') ++cards;
    }
    if (cards > 0) return cards;
    // Without cards a sound server may still offer devices (network or virtual sinks).
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        std::filesystem::path dir(runtime);
        if (std::filesystem::exists(dir / "pulse" / "native", ec) || std::filesystem::exists(dir / "pipewire-0", ec))
            return 1;
    }
    return 0;
}

std::vector<std::string> SystemVideoProbe::captureDevices() {
    std::vector<std::string> devices;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        auto name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0) devices.push_back(entry.path().string());
    }
    std::sort(devices.begin(), devices.end());
    return devices;
}

}  // namespace platform
