// The mixer over PulseAudio: input devices are sources, output devices sinks. The input volume is
// the loudest channel of the source; the output volume is the sink's first (left) channel.
#include <pulse/volume.h>

#include <algorithm>

#include "platform/audio/mixer.h"
#include "platform/audio/pulse_devices.h"

namespace platform::audio {
namespace {

using pulse::Kind;

// An empty description falls back to the server's name. An unreachable server yields an empty
// list.
std::vector<std::string> descriptions(const std::optional<std::vector<pulse::Device>>& devices) {
    std::vector<std::string> out;
    if (devices)
        for (const auto& d : *devices) out.push_back(d.description.empty() ? d.name : d.description);
    return out;
}

class PulseMixer : public Mixer {
public:
    explicit PulseMixer(std::string server) : server_(std::move(server)) {}

    std::vector<std::string> inputDevices() override { return descriptions(pulse::ListDevices(server_, Kind::Source)); }
    std::vector<std::string> outputDevices() override { return descriptions(pulse::ListDevices(server_, Kind::Sink)); }

    int inputVolume(int device) override {
        const auto v = pulse::ChannelVolumes(server_, Kind::Source, pulse::DeviceName(server_, Kind::Source, device));
        // ChannelVolumes returns nullopt rather than an empty vector, so max_element here and
        // front() below always find a channel.
        return v ? FromPulseVolume(*std::max_element(v->begin(), v->end())) : -1;
    }
    int outputVolume(int device) override {
        const auto v = pulse::ChannelVolumes(server_, Kind::Sink, pulse::DeviceName(server_, Kind::Sink, device));
        return v ? FromPulseVolume(v->front()) : -1;
    }
    bool setInputVolume(int device, int volume) override { return set(Kind::Source, device, volume); }
    bool setOutputVolume(int device, int volume) override { return set(Kind::Sink, device, volume); }

private:
    bool set(Kind kind, int device, int volume) {
        // The range is checked here so that an out-of-range value fails, instead of being clamped
        // silently by ToPulseVolume.
        if (volume < 0 || volume > kMaxVolume) return false;
        return pulse::SetVolume(server_, kind, pulse::DeviceName(server_, kind, device), ToPulseVolume(volume));
    }

    std::string server_;
};

}  // namespace

// Uses 64-bit arithmetic because 65535 × 65536 exceeds an int. The result is rounded to nearest:
// 65535 gives 65536 (PA_VOLUME_NORM), and 32768 gives 32769.
unsigned ToPulseVolume(int volume) {
    const auto v = static_cast<std::uint64_t>(std::clamp(volume, 0, kMaxVolume));
    return static_cast<unsigned>((v * PA_VOLUME_NORM + kMaxVolume / 2) / kMaxVolume);
}

// The inverse rounding returns a set value unchanged: 32769 gives 32768, and 65536 gives 65535. An
// over-100 % value such as 98304 gives 98303, which is capped to 65535. The 64-bit product keeps
// volumes up to PA_VOLUME_MAX from overflowing.
int FromPulseVolume(unsigned pulseVolume) {
    const std::uint64_t v =
        (static_cast<std::uint64_t>(pulseVolume) * kMaxVolume + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM;
    return static_cast<int>(std::min<std::uint64_t>(v, kMaxVolume));
}

std::unique_ptr<Mixer> makePulseMixer(std::string server) {
    return std::make_unique<PulseMixer>(std::move(server));
}

}  // namespace platform::audio
