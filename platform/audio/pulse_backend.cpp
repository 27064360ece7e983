// The PulseAudio backend: one recording stream and one playback stream through the simple API,
// each served by a thread of its own, so reads and writes that wait for the server never hold up
// the caller. Device indexes count the mixer's lists of sources (monitors left out) and sinks; any
// other index opens the default source or sink ($PULSE_SOURCE and $PULSE_SINK, else the server's).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/audio/audio.h"
#include "platform/audio/block_queue.h"
#include "platform/audio/pulse_devices.h"

namespace platform::audio {
namespace {

constexpr const char* kApplication = "Lumafon";

pa_sample_spec speechFormat() {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kSampleRate;
    spec.channels = 1;
    return spec;
}

class PulseBackend : public Backend {
public:
    explicit PulseBackend(std::string server) : server_(std::move(server)) {}
    ~PulseBackend() override {
        closeInput();
        closeOutput();
    }

    int deviceCount() override {
        if (!server_.empty() || std::getenv("PULSE_SERVER")) return 1;
        platform::SystemAudioProbe system;
        return system.deviceCount();
    }
    std::string name() const override { return "pulseaudio"; }

    bool openInput(int device, BlockFn onBlock) override {
        std::lock_guard lock(mutex_);
        if (record_) return false;
        const std::string source = deviceName(pulse::Kind::Source, device);
        const pa_sample_spec spec = speechFormat();
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = kBlockBytes;  // a block as soon as it is recorded
        int error = 0;
        record_ = pa_simple_new(serverName(), kApplication, PA_STREAM_RECORD, source.empty() ? nullptr : source.c_str(), "microphone", &spec, nullptr,
                                &attr, &error);
        if (!record_) return false;
        pa_simple* stream = record_;
        input_.start([stream, onBlock = std::move(onBlock)](Worker& self) {
            std::vector<std::uint8_t> block(kBlockBytes);
            int error = 0;
            while (!self.stopping()) {
                if (pa_simple_read(stream, block.data(), block.size(), &error) < 0) break;
                if (onBlock) onBlock(block);
            }
        });
        return true;
    }

    void closeInput() override {
        std::lock_guard lock(mutex_);
        input_.stop();  // a read returns within one block
        if (record_) pa_simple_free(record_);
        record_ = nullptr;
    }

    bool openOutput(int device, BlockFn onPlayed) override {
        std::lock_guard lock(mutex_);
        if (playback_) return false;
        const std::string sink = deviceName(pulse::Kind::Sink, device);
        const pa_sample_spec spec = speechFormat();
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = 3 * kBlockBytes;  // the server holds 60 ms; the rest waits in our queue
        attr.prebuf = kBlockBytes;
        attr.minreq = static_cast<std::uint32_t>(-1);
        int error = 0;
        playback_ = pa_simple_new(serverName(), kApplication, PA_STREAM_PLAYBACK, sink.empty() ? nullptr : sink.c_str(), "speaker", &spec, nullptr,
                                  &attr, &error);
        if (!playback_) return false;
        pa_simple* stream = playback_;
        output_.begin([this, stream, onPlayed = std::move(onPlayed)](Worker& self) {
            int error = 0;
            while (!self.stopping()) {
                auto block = output_.queue.pop(std::chrono::milliseconds(kBlockMs));
                if (!block) continue;
                // Returns once the server has room, that is once the blocks ahead have played.
                if (pa_simple_write(stream, block->data(), block->size(), &error) < 0) break;
                if (onPlayed) onPlayed(*block);
            }
        });
        return true;
    }

    bool play(std::span<const std::uint8_t> block) override { return output_.play(block); }

    void closeOutput() override {
        std::lock_guard lock(mutex_);
        output_.stop();
        if (playback_) pa_simple_free(playback_);
        playback_ = nullptr;
    }

private:
    const char* serverName() const { return server_.empty() ? nullptr : server_.c_str(); }
    // The server's name of a listed device; "" (the default) for any other index.
    std::string deviceName(pulse::Kind kind, int device) const {
        if (device < 0) return {};
        const auto devices = pulse::ListDevices(server_, kind);
        if (!devices || static_cast<std::size_t>(device) >= devices->size()) return {};
        return (*devices)[static_cast<std::size_t>(device)].name;
    }

    std::string server_;
    std::mutex mutex_;  // opening and closing
    pa_simple* record_ = nullptr;
    pa_simple* playback_ = nullptr;
    Worker input_;
    Playout output_;
};

}  // namespace

std::unique_ptr<Backend> makePulseBackend(std::string server) { return std::make_unique<PulseBackend>(std::move(server)); }

}  // namespace platform::audio
