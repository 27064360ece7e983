#pragma once
// The wave device object behind the QL_Wave* exports. It records and plays 1,280-byte blocks of
// 8 kHz 16-bit mono audio over a platform audio backend (whose own blocks are 640 bytes: two make
// one of ours), keeps four output blocks and at most four recorded blocks in flight, and runs a
// thread of its own that takes the devices' events: a played block goes back to the free list and
// becomes the echo reference, a recorded block has that echo removed and goes to the callback.
//
// Locks: the wave-in lock guards the input side, the wave-out lock the output side (both may be
// taken again by the thread holding them, so a callback may close its own device); the flight lock
// guards the blocks the backend is playing and is the only one the backend's threads take, so
// closing a device, which waits for those threads, never waits for itself.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/mixer.h"
#include "qlterminal/ql_wave.h"

struct WaveOperation {
public:
    static constexpr std::size_t kBlockBytes = QL_WAVE_BLOCK_BYTES;
    static constexpr std::size_t kBlockSamples = kBlockBytes / 2;
    static constexpr int kBuffers = QL_WAVE_BUFFERS;
    static constexpr std::size_t kNameBytes = QL_WAVE_NAME_BYTES;

    WaveOperation(std::string name, std::unique_ptr<platform::audio::Backend> backend,
                  std::unique_ptr<platform::audio::Mixer> mixer);
    // Closes what is open and ends the thread.
    ~WaveOperation();
    WaveOperation(const WaveOperation&) = delete;
    WaveOperation& operator=(const WaveOperation&) = delete;

    // Starts the object's thread; false when it cannot be started.
    bool start();

    const std::string& name() const { return name_; }
    void setWaveInCallback(QL_WaveInCallback callback);

    // The exports' results: 0, or -1 (see ql_wave.h).
    int openInput(int device);
    int closeInput();
    int openOutput(int device);
    int closeOutput();
    int play(const std::uint8_t* data, std::int32_t bytes);
    int inputDeviceName(int device, char* out) const { return copyName(inputNames_, device, out); }
    int outputDeviceName(int device, char* out) const { return copyName(outputNames_, device, out); }
    int inputVolume();
    int setInputVolume(int volume);
    int outputVolume();
    int setOutputVolume(int volume);

    // The backend's index for a device index of ours: the same inside the list, -1 (the default
    // device) for any other.
    static int backendDevice(int device, std::size_t count);

private:
    using Block = std::array<std::uint8_t, kBlockBytes>;
    struct Event {
        enum Kind { Recorded, Played, Quit } kind;
        std::uint64_t generation = 0;
        int buffer = 0;  // Played: which output block
        Block block{};   // Recorded: the samples
    };
    // An output block handed to the backend and how many of its pieces are still playing.
    struct InFlight {
        int buffer;
        int piecesLeft;
    };

    void post(Event event);
    void run();
    void recorded(const Event& event);
    void played(const Event& event);
    bool handToDevice(int buffer);
    void closeOutputLocked();
    static int copyName(const std::vector<std::string>& names, int device, char* out);

    const std::string name_;
    std::unique_ptr<platform::audio::Backend> backend_;
    std::unique_ptr<platform::audio::Mixer> mixer_;
    std::vector<std::string> inputNames_, outputNames_;  // listed once, at creation
    void* echoCanceller_ = nullptr;

    // The object's thread and its events.
    std::thread thread_;
    std::mutex eventsLock_;
    std::condition_variable eventsReady_;
    std::deque<Event> events_;

    std::recursive_mutex inLock_;  // wave-in lock
    bool inOpen_ = false;
    int inDevice_ = -1;
    std::uint64_t inGeneration_ = 0;  // events of an earlier opening are ignored
    std::atomic<int> inWaiting_{0};   // recorded blocks posted and not yet handled (at most 4)
    QL_WaveInCallback callback_ = nullptr;

    std::recursive_mutex outLock_;  // wave-out lock
    bool outOpen_ = false;
    int outDevice_ = -1;
    std::array<Block, kBuffers> outBuffers_{};
    std::vector<int> freeBuffers_;     // output blocks not handed to the device
    std::vector<std::uint8_t> carry_;  // played data shorter than a block, waiting for the next call

    std::mutex flightLock_;  // flight lock
    std::uint64_t outGeneration_ = 0;
    std::deque<InFlight> inFlight_;  // in the order the backend plays them

    // Only the object's thread touches the echo reference: the last block played, waiting for the
    // next recorded block.
    Block reference_{};
    bool referenceWaiting_ = false;
};
