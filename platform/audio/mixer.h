#pragma once
// The sound system's mixer: the names of the recording and playback devices and their volumes,
// 0 to 65535, where 65535 is the device's full level without amplification. Devices are given
// by their index in the lists; any other index (past the end, or negative) means the default
// device, the one a backend opens for such an index.
//
// The wave devices of the terminal library, the dial pad's sliders and the chat window's sliders
// all set the volume of the whole device (PulseAudio's source and sink volume), not of one stream.

#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

inline constexpr int kMaxVolume = 65535;

class Mixer {
public:
    virtual ~Mixer() = default;

    // Recording devices (microphones, line inputs; not the monitors of playback devices) and
    // playback devices, by name, in device order. Empty when the sound system cannot be reached.
    virtual std::vector<std::string> inputDevices() = 0;
    virtual std::vector<std::string> outputDevices() = 0;

    // Volume 0..65535 of a device; -1 when the sound system or the device cannot be reached.
    virtual int inputVolume(int device) = 0;
    virtual int outputVolume(int device) = 0;
    // Sets every channel of the device. False for a volume outside 0..65535 or when the sound
    // system or the device cannot be reached.
    virtual bool setInputVolume(int device, int volume) = 0;
    virtual bool setOutputVolume(int device, int volume) = 0;
};

// PulseAudio's sources and sinks, named by their descriptions. `server` empty: the default
// server ($PULSE_SERVER or the user's); the default devices honour $PULSE_SOURCE and $PULSE_SINK
// as the backend's streams do. Each call is one short connection, bounded to two seconds.
std::unique_ptr<Mixer> makePulseMixer(std::string server = {});

// One device of each kind, with volumes kept for the life of the process (shared by every mixer
// of this kind): the mixer of the virtual backend.
std::unique_ptr<Mixer> makeVirtualMixer();

// By $ORVANE_AUDIO, matching makeBackendFromEnvironment: "virtual" or PulseAudio.
std::unique_ptr<Mixer> makeMixerFromEnvironment();

// PulseAudio's volume scale: 0..65535 onto 0..PA_VOLUME_NORM (100 %) and back, so that a value
// set reads back unchanged; volumes above 100 % read as 65535.
unsigned ToPulseVolume(int volume);
int FromPulseVolume(unsigned pulseVolume);

}  // namespace platform::audio
