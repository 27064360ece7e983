/*
 * Reads and writes the 16-bit PCM WAV files of the audio backend. One chunk walker, parsePcm16,
 * checks the RIFF/WAVE signature and returns the samples with their rate and channel count.
 * ParseWav and ReadWav accept only 8000 Hz mono from it, while ReadWavAsSpeech mixes the channels
 * and resamples any rate to 8000 Hz. Writing goes through WavWriter, which writes a header
 * claiming no data on open and rewrites the whole 44-byte header after each appended block;
 * WriteWav is one open and one append. Every multi-byte field is little-endian.
 */
#include "platform/audio/wav_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform::audio {
namespace {

// The sample rate of every file this code writes and of every sample vector ParseWav, ReadWav and
// ReadWavAsSpeech return.
constexpr std::uint32_t kRate = 8000;
// 12 bytes of RIFF descriptor, 24 of fmt chunk and 8 of data chunk header.
constexpr std::size_t kHeaderBytes = 44;

// Stores v low byte first, as the WAV format requires.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
// The result is unsigned; callers cast it to int16_t to get a signed sample.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The RIFF size at offset 4 counts everything after its own field, so it is 36 + dataBytes: one
// second of samples (16000 bytes) gives 16036.
std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t dataBytes) {
    std::array<std::uint8_t, kHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put32(&h[4], 36 + dataBytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);
    put16(&h[20], 1);  // PCM
    put16(&h[22], 1);  // mono
    put32(&h[24], kRate);
    // Byte rate is the rate times 2 bytes per frame: 16000 bytes per second.
    put32(&h[28], kRate * 2);
    // Block align: 2 bytes per mono 16-bit frame.
    put16(&h[32], 2);
    put16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], dataBytes);
    return h;
}

}  // namespace

std::optional<std::vector<std::int16_t>> ReadWav(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return std::nullopt;
    }
    // Reads the whole file into memory; the extra parentheses keep the declaration from parsing as
    // a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseWav(bytes, error);
}

namespace {

// The samples of a 16-bit PCM WAV file with their rate and channel count (interleaved).
struct Pcm16 {
    std::vector<std::int16_t> samples;
    std::uint32_t rate = 0;
    int channels = 0;
};

// Walks the chunks after the 12-byte RIFF/WAVE header, reading the format from each fmt chunk met
// and returning at the first data chunk; other chunks are skipped by their size.
std::optional<Pcm16> parsePcm16(std::span<const std::uint8_t> bytes, std::string* error) {
    auto fail = [error](const std::string& why) -> std::optional<Pcm16> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
        return fail("not a WAV file");
    bool formatOk = false;
    Pcm16 pcm;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = get32(&bytes[at + 4]);
        const std::size_t body = at + 8;
        // Compared as a difference so a huge size field cannot wrap an addition; body never
        // exceeds bytes.size() here because the loop requires at + 8 <= bytes.size().
        if (size > bytes.size() - body) return fail("chunk runs past the end of the file");
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            if (size < 16) return fail("short format chunk");
            pcm.channels = get16(&bytes[body + 2]);
            pcm.rate = get32(&bytes[body + 4]);
            // Requires format tag 1 (PCM), one or two channels, 1000 to 192000 Hz, and 16 bits per
            // sample at offset 14.
            formatOk = get16(&bytes[body]) == 1 && (pcm.channels == 1 || pcm.channels == 2) && pcm.rate >= 1000 &&
                       pcm.rate <= 192000 && get16(&bytes[body + 14]) == 16;
            if (!formatOk) return fail("not 16-bit mono or stereo PCM");
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            if (!formatOk) return fail("data before the format");
            // An odd byte count drops its last byte: 7 bytes give 3 samples. Stereo samples stay
            // interleaved left, right.
            pcm.samples.resize(size / 2);
            for (std::size_t i = 0; i < pcm.samples.size(); ++i)
                pcm.samples[i] = static_cast<std::int16_t>(get16(&bytes[body + 2 * i]));
            return pcm;
        }
        // Chunks are padded to an even length, so a 7-byte chunk moves the walk on by 8 + 7 + 1 =
        // 16 bytes.
        at = body + size + (size & 1);
    }
    return fail("no data chunk");
}

}  // namespace

std::optional<std::vector<std::int16_t>> ParseWav(std::span<const std::uint8_t> bytes, std::string* error) {
    auto pcm = parsePcm16(bytes, error);
    if (!pcm) return std::nullopt;
    if (pcm->rate != kRate || pcm->channels != 1) {
        if (error) *error = "not 8000 Hz 16-bit mono PCM";
        return std::nullopt;
    }
    return std::move(pcm->samples);
}

std::optional<std::vector<std::int16_t>> ReadWavAsSpeech(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto pcm = parsePcm16(bytes, error);
    if (!pcm) return std::nullopt;
    // Channels mixed to one, then each output sample interpolated between its two neighbours.
    const std::size_t frames = pcm->samples.size() / static_cast<std::size_t>(pcm->channels);
    std::vector<double> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (int c = 0; c < pcm->channels; ++c) sum += pcm->samples[i * static_cast<std::size_t>(pcm->channels) + static_cast<std::size_t>(c)];
        // The average, not the sum, so a stereo frame of 30000 and 30000 stays 30000 instead of
        // going out of range.
        mono[i] = sum / pcm->channels;
    }
    // Returned before the interpolation, where frames - 1 would wrap for zero frames.
    if (frames == 0) return std::vector<std::int16_t>{};
    // Input frames per output sample: 44100 Hz gives 5.5125, 4000 Hz gives 0.5.
    const double step = static_cast<double>(pcm->rate) / kRate;
    // Truncated, so 1000 frames at 44100 Hz give 181 output samples.
    const auto count = static_cast<std::size_t>(static_cast<double>(frames) / step);
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double at = static_cast<double>(i) * step;
        // Clamped so positions at the end reuse the last frame; right equals left there.
        const auto left = std::min(static_cast<std::size_t>(at), frames - 1);
        const std::size_t right = std::min(left + 1, frames - 1);
        // At 4000 Hz, output 3 sits at 1.5, so f is 0.5, halfway between frames 1 and 2.
        const double f = at - static_cast<double>(left);
        // A blend of two values within int16 range, so the rounded result fits the cast.
        out[i] = static_cast<std::int16_t>(std::lround(mono[left] * (1 - f) + mono[right] * f));
    }
    return out;
}

// Converts the samples to little-endian bytes and writes them as one block; the writer's
// destructor closes the file.
bool WriteWav(const std::string& path, std::span<const std::int16_t> samples) {
    WavWriter w;
    if (!w.open(path)) return false;
    std::vector<std::uint8_t> pcm(samples.size() * 2);
    // The unsigned cast keeps the two's complement bit pattern, so -1 is written as FF FF.
    for (std::size_t i = 0; i < samples.size(); ++i) put16(&pcm[2 * i], static_cast<std::uint16_t>(samples[i]));
    return w.append(pcm);
}

WavWriter::~WavWriter() { close(); }

// Any file already open is closed first; the zero-length header makes the file a valid empty WAV
// before any block arrives.
bool WavWriter::open(const std::string& path) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    dataBytes_ = 0;
    auto h = header(0);
    // Closed on failure so isOpen reports false.
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size() || std::fflush(file_) != 0) {
        close();
        return false;
    }
    return true;
}

// Appends at the end, then seeks back to rewrite the header with the new total and flushes, so the
// file on disk is complete after each call.
bool WavWriter::append(std::span<const std::uint8_t> pcm) {
    if (!file_) return false;
    // The seek to the end is needed because the previous call left the position just after the
    // header.
    if (std::fseek(file_, 0, SEEK_END) != 0 || std::fwrite(pcm.data(), 1, pcm.size(), file_) != pcm.size()) return false;
    dataBytes_ += static_cast<std::uint32_t>(pcm.size());
    auto h = header(dataBytes_);
    return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file_) == h.size() &&
           std::fflush(file_) == 0;
}

// file_ is reset, so a second call, including the destructor's, does nothing.
void WavWriter::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

}  // namespace platform::audio
