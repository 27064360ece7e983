#pragma once
// The WAV files of the virtual audio backend (8 kHz 16-bit mono PCM), and shipped sounds read as
// speech.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::audio {

// The samples of an 8 kHz 16-bit mono PCM WAV file; none when the file cannot be read or has
// another format.
std::optional<std::vector<std::int16_t>> ReadWav(const std::string& path, std::string* error = nullptr);
// The same for a file's bytes.
std::optional<std::vector<std::int16_t>> ParseWav(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
// Any 16-bit PCM WAV file (mono or stereo, any rate) as 8 kHz mono speech samples: the channels
// mixed and the rate converted by linear interpolation. For sounds shipped with the program.
std::optional<std::vector<std::int16_t>> ReadWavAsSpeech(const std::string& path, std::string* error = nullptr);
bool WriteWav(const std::string& path, std::span<const std::int16_t> samples);

// A WAV file written block by block; the header is kept up to date after every block, so the
// file is whole whenever the writer stops.
class WavWriter {
public:
    ~WavWriter();
    bool open(const std::string& path);
    bool append(std::span<const std::uint8_t> pcm);
    void close();
    bool isOpen() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    std::uint32_t dataBytes_ = 0;
};

}  // namespace platform::audio
