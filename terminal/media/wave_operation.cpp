// The wave device object: blocks of 1,280 bytes over the backend's 640-byte pieces, the free list
// and carry of the output, the echo reference, and the thread that handles the devices' events.
//
// PulseAudio routes no source to a sink unless asked to, so unlike a hardware mixer there is no
// microphone line on the speakers' mix to mute at creation.
#include "terminal/media/wave_operation.h"

#include <algorithm>
#include <cstring>

#include "terminal/media/speech_media.h"

namespace {

constexpr std::size_t kPieceBytes = platform::audio::kBlockBytes;
constexpr int kPieces = static_cast<int>(WaveOperation::kBlockBytes / kPieceBytes);
static_assert(WaveOperation::kBlockBytes % kPieceBytes == 0, "a block is a whole number of backend pieces");

// At most 255 bytes, cut before a UTF-8 continuation byte so that no character is split.
std::string cutName(const std::string& name) {
    std::size_t n = std::min(name.size(), WaveOperation::kNameBytes - 1);
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

// Sum of squares; a block quieter than about 100 per sample counts as silence.
constexpr double kQuietEnergy = 640.0 * 100.0 * 100.0;

double energy(const std::int16_t* samples) {
    double e = 0;
    for (std::size_t i = 0; i < WaveOperation::kBlockSamples; ++i) e += static_cast<double>(samples[i]) * samples[i];
    return e;
}

double energy(const std::array<std::uint8_t, WaveOperation::kBlockBytes>& block) {
    std::int16_t samples[WaveOperation::kBlockSamples];
    std::memcpy(samples, block.data(), sizeof samples);
    return energy(samples);
}

std::vector<std::string> cutNames(std::vector<std::string> names) {
    for (auto& n : names) n = cutName(n);
    return names;
}

}  // namespace

WaveOperation::WaveOperation(std::string name, std::unique_ptr<platform::audio::Backend> backend,
                             std::unique_ptr<platform::audio::Mixer> mixer)
    : name_(std::move(name)), backend_(std::move(backend)), mixer_(std::move(mixer)) {
    if (mixer_) {
        inputNames_ = cutNames(mixer_->inputDevices());
        outputNames_ = cutNames(mixer_->outputDevices());
    }
    echoCanceller_ = qlterminal::media::ql_echocancel_init();
}

WaveOperation::~WaveOperation() {
    closeInput();
    closeOutput();
    if (thread_.joinable()) {
        post(Event{Event::Quit});
        thread_.join();
    }
    qlterminal::media::ql_echocancel_destroy(echoCanceller_);
}

bool WaveOperation::start() {
    if (thread_.joinable()) return true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        return false;
    }
    return true;
}

int WaveOperation::backendDevice(int device, std::size_t count) {
    return device >= 0 && static_cast<std::size_t>(device) < count ? device : -1;
}

void WaveOperation::setWaveInCallback(QL_WaveInCallback callback) {
    std::lock_guard lock(inLock_);
    callback_ = callback;
}

// ---- input -------------------------------------------------------------------------------------

int WaveOperation::openInput(int device) {
    std::lock_guard lock(inLock_);
    if (inOpen_ || !backend_) return -1;
    const std::uint64_t generation = ++inGeneration_;
    inWaiting_ = 0;
    // Runs on the backend's thread: joins its pieces into blocks and posts them, dropping a block
    // when four wait already, as a device does that has no buffer left. Copies of the function
    // share the block being joined.
    auto partial = std::make_shared<std::vector<std::uint8_t>>();
    auto onPiece = [this, generation, partial](std::span<const std::uint8_t> piece) {
        partial->insert(partial->end(), piece.begin(), piece.end());
        while (partial->size() >= kBlockBytes) {
            if (inWaiting_ < kBuffers) {
                ++inWaiting_;
                Event e{Event::Recorded, generation};
                std::copy_n(partial->begin(), kBlockBytes, e.block.begin());
                post(e);
            }
            partial->erase(partial->begin(), partial->begin() + static_cast<std::ptrdiff_t>(kBlockBytes));
        }
    };
    if (!backend_->openInput(backendDevice(device, inputNames_.size()), std::move(onPiece))) return -1;
    inOpen_ = true;
    inDevice_ = device;
    return 0;
}

int WaveOperation::closeInput() {
    std::lock_guard lock(inLock_);
    if (!inOpen_) return 0;
    ++inGeneration_;  // blocks still queued for the thread are dropped
    backend_->closeInput();
    inOpen_ = false;
    inDevice_ = -1;
    return 0;
}

void WaveOperation::recorded(const Event& e) {
    std::lock_guard lock(inLock_);
    if (e.generation != inGeneration_) return;
    --inWaiting_;
    Block block = e.block;
    if (referenceWaiting_ && echoCanceller_) {
        std::int16_t mic[kBlockSamples], ref[kBlockSamples];
        std::memcpy(mic, block.data(), kBlockBytes);
        std::memcpy(ref, reference_.data(), kBlockBytes);
        qlterminal::media::ql_echocancel_do(echoCanceller_, mic, ref, static_cast<int>(kBlockSamples));
        // Cancelling only takes away: a block it made much louder means the canceller lost the echo
        // path (it mixes the far side's sound in, as with pure tones and no echo at all). It starts
        // learning afresh and the block goes as recorded.
        if (energy(mic) > 2 * energy(e.block) + kQuietEnergy)
            qlterminal::media::ql_echocancel_reset(echoCanceller_);
        else
            std::memcpy(block.data(), mic, kBlockBytes);
    }
    referenceWaiting_ = false;
    if (callback_) callback_(this, block.data(), static_cast<std::int32_t>(kBlockBytes));
}

// ---- output ------------------------------------------------------------------------------------

int WaveOperation::openOutput(int device) {
    std::lock_guard lock(outLock_);
    if (outOpen_ || !backend_) return -1;
    std::uint64_t generation;
    {
        std::lock_guard flight(flightLock_);
        generation = ++outGeneration_;
        inFlight_.clear();
    }
    freeBuffers_.clear();
    for (int i = kBuffers - 1; i >= 0; --i) freeBuffers_.push_back(i);  // block 0 is used first
    carry_.clear();
    // Runs on the backend's thread for every piece played; the last piece of a block completes it.
    auto onPlayed = [this, generation](std::span<const std::uint8_t>) {
        int finished = -1;
        {
            std::lock_guard flight(flightLock_);
            if (generation != outGeneration_ || inFlight_.empty()) return;
            if (--inFlight_.front().piecesLeft == 0) {
                finished = inFlight_.front().buffer;
                inFlight_.pop_front();
            }
        }
        if (finished >= 0) post(Event{Event::Played, generation, finished});
    };
    if (!backend_->openOutput(backendDevice(device, outputNames_.size()), std::move(onPlayed))) return -1;
    outOpen_ = true;
    outDevice_ = device;
    return 0;
}

int WaveOperation::closeOutput() {
    std::lock_guard lock(outLock_);
    if (outOpen_) closeOutputLocked();
    return 0;
}

void WaveOperation::closeOutputLocked() {
    {
        std::lock_guard flight(flightLock_);
        ++outGeneration_;
        inFlight_.clear();
    }
    backend_->closeOutput();
    outOpen_ = false;
    outDevice_ = -1;
    freeBuffers_.clear();
    carry_.clear();
}

int WaveOperation::play(const std::uint8_t* data, std::int32_t bytes) {
    std::lock_guard lock(outLock_);
    if (!outOpen_ || bytes < 0 || (!data && bytes > 0)) return -1;
    const auto total = static_cast<std::size_t>(bytes);
    std::size_t at = 0;
    int handed = 0;
    while (!freeBuffers_.empty()) {
        const std::size_t rest = total - at;
        if (carry_.size() + rest < kBlockBytes) {
            carry_.insert(carry_.end(), data + at, data + total);
            at = total;
            break;
        }
        const int buffer = freeBuffers_.back();
        freeBuffers_.pop_back();
        Block& block = outBuffers_[static_cast<std::size_t>(buffer)];
        const std::size_t fromCarry = carry_.size();
        std::copy(carry_.begin(), carry_.end(), block.begin());
        std::copy_n(data + at, kBlockBytes - fromCarry, block.begin() + static_cast<std::ptrdiff_t>(fromCarry));
        at += kBlockBytes - fromCarry;
        carry_.clear();
        if (handToDevice(buffer))
            handed += static_cast<int>(kBlockBytes);
        else
            freeBuffers_.push_back(buffer);  // refused: the block is free again and not counted
    }
    // Whatever is left now found no free block: it is dropped.
    return handed;
}

bool WaveOperation::handToDevice(int buffer) {
    const Block& block = outBuffers_[static_cast<std::size_t>(buffer)];
    {
        std::lock_guard flight(flightLock_);
        inFlight_.push_back({buffer, kPieces});
    }
    for (int piece = 0; piece < kPieces; ++piece) {
        if (backend_->play({block.data() + static_cast<std::size_t>(piece) * kPieceBytes, kPieceBytes})) continue;
        std::lock_guard flight(flightLock_);
        if (piece == 0) {
            inFlight_.pop_back();  // nothing of it reached the device
            return false;
        }
        inFlight_.back().piecesLeft -= kPieces - piece;  // done once the pieces taken have played
        return true;
    }
    return true;
}

void WaveOperation::played(const Event& e) {
    std::lock_guard lock(outLock_);
    {
        std::lock_guard flight(flightLock_);
        if (e.generation != outGeneration_) return;
    }
    if (freeBuffers_.size() < static_cast<std::size_t>(kBuffers)) freeBuffers_.push_back(e.buffer);
    reference_ = outBuffers_[static_cast<std::size_t>(e.buffer)];
    referenceWaiting_ = true;
}

// ---- names and volumes -------------------------------------------------------------------------

int WaveOperation::copyName(const std::vector<std::string>& names, int device, char* out) {
    if (!out || device < 0 || static_cast<std::size_t>(device) >= names.size()) return -1;
    const std::string& name = names[static_cast<std::size_t>(device)];
    std::memcpy(out, name.c_str(), name.size() + 1);
    return 0;
}

int WaveOperation::inputVolume() {
    int device;
    {
        std::lock_guard lock(inLock_);
        if (!inOpen_) return -1;
        device = inDevice_;
    }
    // The mixer is asked without the lock: it may wait for the sound server.
    return mixer_ ? mixer_->inputVolume(backendDevice(device, inputNames_.size())) : -1;
}

int WaveOperation::setInputVolume(int volume) {
    int device;
    {
        std::lock_guard lock(inLock_);
        if (!inOpen_) return -1;
        device = inDevice_;
    }
    return mixer_ && mixer_->setInputVolume(backendDevice(device, inputNames_.size()), volume) ? 0 : -1;
}

int WaveOperation::outputVolume() {
    int device;
    {
        std::lock_guard lock(outLock_);
        device = outOpen_ ? outDevice_ : -1;
    }
    return mixer_ ? mixer_->outputVolume(backendDevice(device, outputNames_.size())) : -1;
}

int WaveOperation::setOutputVolume(int volume) {
    int device;
    {
        std::lock_guard lock(outLock_);
        device = outOpen_ ? outDevice_ : -1;
    }
    return mixer_ && mixer_->setOutputVolume(backendDevice(device, outputNames_.size()), volume) ? 0 : -1;
}

// ---- the object's thread -----------------------------------------------------------------------

void WaveOperation::post(Event event) {
    {
        std::lock_guard lock(eventsLock_);
        events_.push_back(event);
    }
    eventsReady_.notify_one();
}

void WaveOperation::run() {
    for (;;) {
        Event e;
        {
            std::unique_lock lock(eventsLock_);
            eventsReady_.wait(lock, [this] { return !events_.empty(); });
            e = events_.front();
            events_.pop_front();
        }
        switch (e.kind) {
            case Event::Recorded:
                recorded(e);
                break;
            case Event::Played:
                played(e);
                break;
            case Event::Quit:
                return;
        }
    }
}
