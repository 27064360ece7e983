/*
 * Synthesises the program folder's sounds as mono 16-bit PCM WAV files at 22050 samples per
 * second. Each sound is built in a vector of doubles. addTone and addSteady mix sine tones into it
 * and grow it as needed, so a later tone that overlaps an earlier one adds to it. writeWav clips
 * the samples and writes them after a RIFF header. writeSounds builds each sound in turn and ANDs
 * the write results, so one failed file makes the result false while the remaining files are still
 * written.
 */
#include "sounds.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace assets {
namespace {

// Every time in seconds becomes a sample index by multiplying by this rate; for example 0.25 s
// gives 5512 samples after truncation.
constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

using Samples = std::vector<double>;

// A tone with a soft attack and an exponential decay, the shape of a struck bell or chime.
void addTone(Samples& out, double startSec, double seconds, std::initializer_list<double> freqs, double volume,
             double decay = 6.0) {
    auto first = static_cast<std::size_t>(startSec * kRate);
    auto count = static_cast<std::size_t>(seconds * kRate);
    // Growing with zeros keeps samples already mixed in, so the loop below adds to overlapping
    // tones instead of replacing them.
    if (out.size() < first + count) out.resize(first + count, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / kRate;
        // A linear attack over the first 8 ms and a release over the last 10 ms bring the tone in
        // and out at zero, which avoids clicks at the cut edges.
        double attack = std::min(1.0, t / 0.008);
        double release = std::min(1.0, (seconds - t) / 0.01);
        double envelope = attack * release * std::exp(-decay * t);
        double v = 0;
        // Each frequency contributes its fundamental plus a second harmonic at a quarter strength,
        // so one frequency alone can peak near 1.25 before scaling.
        for (double f : freqs) v += std::sin(2 * kPi * f * t) + 0.25 * std::sin(4 * kPi * f * t);
        // Dividing by the number of frequencies keeps a chord at the level of a single tone before
        // volume scales it.
        out[first + i] += volume * envelope * v / static_cast<double>(freqs.size());
    }
}

// Steady tone pair without decay (telephone signals).
void addSteady(Samples& out, double startSec, double seconds, double f1, double f2, double volume) {
    auto first = static_cast<std::size_t>(startSec * kRate);
    auto count = static_cast<std::size_t>(seconds * kRate);
    if (out.size() < first + count) out.resize(first + count, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / kRate;
        // The smallest of three values gives a 5 ms linear fade at both ends and 1 in between.
        double edge = std::min({1.0, t / 0.005, (seconds - t) / 0.005});
        // Halving the sum of the two sines keeps the pair within plus or minus volume.
        out[first + i] += volume * edge * 0.5 * (std::sin(2 * kPi * f1 * t) + std::sin(2 * kPi * f2 * t));
    }
}

bool writeWav(const std::filesystem::path& path, const Samples& samples) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xFF));
        out.put(static_cast<char>(v >> 8));
    };
    // Two bytes per 16-bit mono sample.
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of the fmt chunk and
    // 8 of the data chunk header make 36, plus the sample bytes.
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(kRate);
    // Byte rate is the sample rate times 2 bytes per frame, 44100.
    put32(kRate * 2);
    // Block align of 2 bytes per frame, followed by 16 bits per sample.
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    for (double s : samples) {
        // Mixed tones can exceed 1, so samples are clipped first. They are scaled to 32000 rather
        // than the full 16-bit range, then cast through int16 so put16 writes the two's complement
        // bytes in little-endian order.
        double clipped = std::max(-1.0, std::min(1.0, s));
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clipped * 32000))));
    }
    // The stream state reflects any failed write above, not only the open.
    return static_cast<bool>(out);
}

}  // namespace

// Paths are relative to programDir; writeWav creates the Sound and wav folders as needed.
bool writeSounds(const std::string& programDir) {
    namespace fs = std::filesystem;
    const fs::path root(programDir);
    bool ok = true;

    Samples type;  // message: two quick rising chimes
    // The second chime starts at 0.09 s while the first is still sounding, so the two overlap.
    addTone(type, 0.0, 0.25, {1318.5}, 0.5, 10);
    addTone(type, 0.09, 0.35, {1760.0}, 0.5, 8);
    ok &= writeWav(root / "Sound/Type.wav", type);

    Samples in;  // contact came online: rising triad
    addTone(in, 0.0, 0.3, {523.25}, 0.45, 7);
    addTone(in, 0.1, 0.3, {659.25}, 0.45, 7);
    addTone(in, 0.2, 0.45, {783.99}, 0.45, 6);
    ok &= writeWav(root / "Sound/in.wav", in);

    Samples outSound;  // contact went offline: falling pair
    addTone(outSound, 0.0, 0.3, {659.25}, 0.45, 7);
    addTone(outSound, 0.14, 0.5, {440.0}, 0.45, 6);
    ok &= writeWav(root / "Sound/out.wav", outSound);

    Samples test;  // sound check: a short phrase
    const double phrase[] = {523.25, 659.25, 783.99, 1046.5, 783.99, 1046.5};
    // Notes start 0.16 s apart but each lasts 0.4 s, so neighbours overlap; the last ends at 5 ×
    // 0.16 + 0.4 = 1.2 s.
    for (int i = 0; i < 6; ++i) addTone(test, i * 0.16, 0.4, {phrase[i]}, 0.4, 5);
    ok &= writeWav(root / "Sound/TestSnd.wav", test);

    Samples ring;  // telephone ring: two bursts of a warbling pair, twice
    // A burst is 20 steps of 50 ms alternating between the 440/580 and 480/620 pairs, 1.0 s in
    // all. The second burst starts at 1.4 s and ends at 2.4 s.
    for (int burst = 0; burst < 2; ++burst)
        for (int k = 0; k < 20; ++k)
            addSteady(ring, burst * 1.4 + k * 0.05, 0.05, k % 2 ? 480 : 440, k % 2 ? 620 : 580, 0.45);
    // Pads the sound with silence to exactly 3.0 s (66150 samples) after the second burst.
    ring.resize(static_cast<std::size_t>(3.0 * kRate), 0.0);
    ok &= writeWav(root / "ring.wav", ring);

    // Touch tones: row and column frequencies of the telephone keypad.
    const double low[] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852};
    const double high[] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477};
    // The array index is the digit, so digit 0 uses 941/1336 and digit 1 uses 697/1209; each tone
    // lasts 0.18 s.
    for (int digit = 0; digit < 10; ++digit) {
        Samples tone;
        addSteady(tone, 0.0, 0.18, low[digit], high[digit], 0.5);
        ok &= writeWav(root / "wav" / (std::to_string(digit) + ".wav"), tone);
    }

    Samples click;  // a short tick
    // A decay of 120 per second fades the tick almost completely within its 30 ms.
    addTone(click, 0.0, 0.03, {2500.0}, 0.6, 120);
    ok &= writeWav(root / "wav/click.wav", click);
    return ok;
}

}  // namespace assets
