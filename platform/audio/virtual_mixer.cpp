// The mixer of the virtual backend: one microphone and one speaker whose volumes live in the
// process, and the choice between it and PulseAudio's.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/audio/mixer.h"

namespace platform::audio {
namespace {

// Shared by every virtual mixer of the process, as a sound system's volumes are.
std::atomic<int> inputLevel{49152};
std::atomic<int> outputLevel{49152};

class VirtualMixer : public Mixer {
public:
    std::vector<std::string> inputDevices() override { return {"Virtual microphone"}; }
    std::vector<std::string> outputDevices() override { return {"Virtual speaker"}; }
    int inputVolume(int) override { return inputLevel; }
    int outputVolume(int) override { return outputLevel; }
    bool setInputVolume(int, int volume) override { return store(inputLevel, volume); }
    bool setOutputVolume(int, int volume) override { return store(outputLevel, volume); }

private:
    static bool store(std::atomic<int>& level, int volume) {
        if (volume < 0 || volume > kMaxVolume) return false;
        level = volume;
        return true;
    }
};

}  // namespace

std::unique_ptr<Mixer> makeVirtualMixer() {
    return std::make_unique<VirtualMixer>();
}

std::unique_ptr<Mixer> makeMixerFromEnvironment() {
    const char* kind = std::getenv("ORVANE_AUDIO");
    if (kind && std::strcmp(kind, "virtual") == 0) return makeVirtualMixer();
    return makePulseMixer();
}

}  // namespace platform::audio
