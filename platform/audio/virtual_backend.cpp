// The virtual audio backend: a clock-driven device that records a WAV file (or given samples, or
// silence) in a loop and "plays" blocks into a WAV file, both at real-time pace, 40 ms (640 bytes) a block.
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/audio/audio.h"
#include "platform/audio/block_queue.h"
#include "platform/audio/wav_file.h"

namespace platform::audio {
namespace {

// One tick of the virtual clock. Both threads advance by it, so each delivers or takes one block
// per 40 ms.
constexpr std::chrono::milliseconds kBlockTime{kBlockMs};

class VirtualBackend : public Backend {
public:
    explicit VirtualBackend(VirtualOptions options) : options_(std::move(options)) {}
    ~VirtualBackend() override {
        closeInput();
        closeOutput();
    }

    int deviceCount() override { return 1; }
    std::string name() const override { return "virtual"; }

    // The device index is ignored, since this backend has one device. An unreadable input file
    // makes the open fail before any thread starts.
    bool openInput(int, BlockFn onBlock) override {
        std::lock_guard lock(mutex_);
        if (input_.running()) return false;
        std::vector<std::int16_t> samples = options_.inputSamples;
        if (!options_.inputPath.empty()) {
            auto read = ReadWav(options_.inputPath);
            if (!read) return false;
            samples = std::move(*read);
        }
        input_.start([samples = std::move(samples), onBlock = std::move(onBlock)](Worker& self) {
            std::vector<std::uint8_t> block(kBlockBytes, 0);
            std::size_t at = 0;
            auto next = std::chrono::steady_clock::now();
            // The schedule is absolute, advanced from the start time. A late callback therefore
            // makes the next wakes come early, and the average pace stays at 40 ms. Closing ends
            // the loop at the next wait.
            while (self.sleepUntil(next += kBlockTime)) {
                // With no samples the inner loop is skipped and the zero-filled block goes out as
                // silence. The position wraps and carries over between blocks, so an 8000-sample
                // file repeats every 25 blocks. Each sample is stored low byte first, matching
                // S16LE.
                for (std::size_t i = 0; i < kBlockSamples && !samples.empty(); ++i, at = (at + 1) % samples.size()) {
                    const auto v = static_cast<std::uint16_t>(samples[at]);
                    block[2 * i] = static_cast<std::uint8_t>(v);
                    block[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                }
                // The same vector is refilled on each tick, so onBlock must copy whatever it
                // keeps.
                if (onBlock) onBlock(block);
            }
        });
        return true;
    }

    void closeInput() override {
        std::lock_guard lock(mutex_);
        input_.stop();
    }

    bool openOutput(int, BlockFn onPlayed) override {
        std::lock_guard lock(mutex_);
        // running() stays true until closeOutput joins the thread, so a second open fails while
        // one is active.
        if (output_.running()) return false;
        auto writer = std::make_shared<WavWriter>();
        if (!options_.outputPath.empty() && !writer->open(options_.outputPath)) return false;
                output_.begin([this, writer, onPlayed = std::move(onPlayed)](Worker& self) {
            auto next = std::chrono::steady_clock::now();
            while (self.sleepUntil(next += kBlockTime)) {
                // Takes at most one block per tick, whatever its length. An empty queue means
                // nothing is written or reported for that tick.
                auto block = output_.queue.tryPop();
                if (!block) continue;
                writer->append(*block);
                if (onPlayed) onPlayed(*block);
            }
        });
        return true;
    }

    bool play(std::span<const std::uint8_t> block) override { return output_.play(block); }

    void closeOutput() override {
        std::lock_guard lock(mutex_);
        output_.stop();
    }

private:
    VirtualOptions options_;
    std::mutex mutex_;  // opening and closing
    Worker input_;
    Playout output_;
};

}  // namespace

std::unique_ptr<Backend> makeVirtualBackend(VirtualOptions options) {
    return std::make_unique<VirtualBackend>(std::move(options));
}

std::unique_ptr<Backend> makeBackendFromEnvironment() {
    const char* kind = std::getenv("ORVANE_AUDIO");
    // Only the exact value "virtual" selects this backend. Without ORVANE_AUDIO_IN the input is
    // silence, and without ORVANE_AUDIO_OUT no output file is opened.
    if (kind && std::strcmp(kind, "virtual") == 0) {
        VirtualOptions o;
        if (const char* in = std::getenv("ORVANE_AUDIO_IN")) o.inputPath = in;
        if (const char* out = std::getenv("ORVANE_AUDIO_OUT")) o.outputPath = out;
        return makeVirtualBackend(std::move(o));
    }
    return makePulseBackend();
}

}  // namespace platform::audio
