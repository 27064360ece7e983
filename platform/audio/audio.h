#pragma once
// Wave input and output for speech: 8 kHz 16-bit mono PCM in blocks of 40 ms (640 bytes). The
// input delivers each recorded block; the output queues blocks, plays them in order and reports
// each block once it has been played (the echo canceller's reference). Callbacks arrive on the
// backend's own threads, never on the caller's; opening, playing and closing never wait for the
// device beyond a short connect.
//
// Two backends: PulseAudio (also serves PipeWire desktops) and a virtual one that keeps real time
// with WAV files or silence, chosen by $ORVANE_AUDIO=virtual (files in $ORVANE_AUDIO_IN and
// $ORVANE_AUDIO_OUT).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/device_probe.h"

namespace platform::audio {

inline constexpr int kSampleRate = 8000;
inline constexpr int kBlockMs = 40;
inline constexpr std::size_t kBlockBytes = 640;
inline constexpr std::size_t kBlockSamples = kBlockBytes / 2;
// The output takes a block while at most this many earlier blocks still wait to be played.
inline constexpr std::size_t kMaxWaitingBlocks = 10;

using BlockFn = std::function<void(std::span<const std::uint8_t> block)>;

class Backend {
public:
    virtual ~Backend() = default;

    // Sound devices this backend can open (0: none); device indexes run from 0 in the order of the
    // mixer's lists (mixer.h), and any index outside them (past the end, or -1) means the default
    // device.
    virtual int deviceCount() = 0;
    virtual std::string name() const = 0;

    // Starts recording; every 640-byte block goes to `onBlock`. False when the device cannot be
    // opened or input is open already.
    virtual bool openInput(int device, BlockFn onBlock) = 0;
    virtual void closeInput() = 0;
    // Opens the output; every block played goes to `onPlayed`. False as for the input.
    virtual bool openOutput(int device, BlockFn onPlayed) = 0;
    // Queues one block (any length; blocks shorter than 640 bytes are played as they are). False
    // when the output is closed or already holds kMaxWaitingBlocks + 1 blocks (the block is dropped).
    virtual bool play(std::span<const std::uint8_t> block) = 0;
    virtual void closeOutput() = 0;
};

struct VirtualOptions {
    std::string inputPath;   // WAV (8 kHz 16-bit mono) recorded in a loop; empty: silence
    std::string outputPath;  // WAV receiving every played block; empty: kept in memory only
    std::vector<std::int16_t> inputSamples;  // recorded in a loop when no input file is named
};

std::unique_ptr<Backend> makeVirtualBackend(VirtualOptions options);
// `server` empty: the default PulseAudio server ($PULSE_SERVER or the user's).
std::unique_ptr<Backend> makePulseBackend(std::string server = {});
// By $ORVANE_AUDIO: "virtual" (with $ORVANE_AUDIO_IN, $ORVANE_AUDIO_OUT) or PulseAudio.
std::unique_ptr<Backend> makeBackendFromEnvironment();

// The device probe that asks a backend.
class BackendProbe : public AudioProbe {
public:
    explicit BackendProbe(Backend& backend) : backend_(backend) {}
    int deviceCount() override { return backend_.deviceCount(); }

private:
    Backend& backend_;
};

}  // namespace platform::audio
