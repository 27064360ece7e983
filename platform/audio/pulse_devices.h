#pragma once
// PulseAudio's devices through its asynchronous API: the lists of sources and sinks and their
// volumes, one short connection per request. The mixer and the backend's choice of device share
// these, so that a device index means the same device to both.

#include <optional>
#include <string>
#include <vector>

namespace platform::audio::pulse {

enum class Kind { Source, Sink };

struct Device {
    std::string name;         // the server's name, for opening a stream on it
    std::string description;  // the name shown to the person
};

// Sources (the monitors of sinks left out) or sinks, in the server's order; none when the server
// cannot be reached within two seconds. `server` empty: the default server.
std::optional<std::vector<Device>> ListDevices(const std::string& server, Kind kind);

// The server's name of the device at `index` in ListDevices; for any other index the default
// device: $PULSE_SOURCE / $PULSE_SINK when set, else the server's default.
std::string DeviceName(const std::string& server, Kind kind, int index);

// The volume of each channel of the named device, in PulseAudio's units; none when unreachable.
std::optional<std::vector<unsigned>> ChannelVolumes(const std::string& server, Kind kind, const std::string& name);
// Sets every channel of the named device to `volume` (PulseAudio's units).
bool SetVolume(const std::string& server, Kind kind, const std::string& name, unsigned volume);

}  // namespace platform::audio::pulse
