#pragma once
// The codec and filter instances of the client: one G.729A encoder, one decoder, one echo
// canceller and one noise suppressor, made through the terminal library's exports when the main
// window starts and given back to its destroy calls at exit. SpeechTerminalPort is the terminal
// port that makes them; the transport and net-phone calls stay with the null port.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "client/core/terminal_port.h"

namespace orvane {

inline constexpr std::size_t kSpeechBlockSamples = 320;  // 20 ms at 8 kHz
inline constexpr std::size_t kSpeechFrameSamples = 80;

class SpeechCodecs {
public:
    ~SpeechCodecs() { destroy(); }
    void create();
    void destroy();
    bool ready() const { return encoder_ && decoder_; }

    // Main thread: echo canceller (when there is a reference) and noise suppressor on one 20 ms
    // block in place, then the four coded frames of it (40 bytes); empty when the encoder is missing.
    std::vector<std::uint8_t> encodeBlock(std::span<std::int16_t> block, std::span<const std::int16_t> echoReference);
    // Any thread (serialised): four frames into 320 samples; false when the decoder is missing.
    bool decodeBlock(std::span<const std::uint8_t> frames, std::span<std::int16_t> out);

private:
    void* encoder_ = nullptr;
    void* decoder_ = nullptr;
    void* echo_ = nullptr;
    void* denoise_ = nullptr;
    std::mutex decodeMutex_;
};

class SpeechTerminalPort : public NullTerminalPort {
public:
    void createCodecs() override { codecs_.create(); }
    void destroyCodecs() override { codecs_.destroy(); }
    SpeechCodecs& codecs() { return codecs_; }

private:
    SpeechCodecs codecs_;
};

}  // namespace orvane
