#pragma once
// Test signals for 8 kHz 16-bit audio: sine tones, white noise, and the Goertzel measure of how
// much of a signal's energy lies at one frequency.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace testsupport {

inline constexpr double kSampleRate = 8000.0;

inline std::vector<std::int16_t> Tone(double hz, std::size_t samples, double amplitude = 8000.0, std::size_t phase = 0) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = static_cast<std::int16_t>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i + phase) / kSampleRate));
    return out;
}

inline std::vector<std::int16_t> Noise(std::size_t samples, double amplitude, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, amplitude);
    std::vector<std::int16_t> out(samples);
    for (auto& s : out) s = static_cast<std::int16_t>(std::clamp(d(rng), -32000.0, 32000.0));
    return out;
}

// Power of the signal at `hz` (Goertzel), normalised by the length.
inline double GoertzelPower(std::span<const std::int16_t> x, double hz) {
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / kSampleRate);
    double s1 = 0, s2 = 0;
    for (std::int16_t v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double p = s1 * s1 + s2 * s2 - k * s1 * s2;
    return p / static_cast<double>(x.size() * x.size());
}

inline double Energy(std::span<const std::int16_t> x) {
    double e = 0;
    for (std::int16_t v : x) e += static_cast<double>(v) * v;
    return x.empty() ? 0 : e / static_cast<double>(x.size());
}

// True when the power at `hz` beats the power at each of the other frequencies `margin` times.
inline bool ToneDominates(std::span<const std::int16_t> x, double hz, double margin = 10.0) {
    const double at = GoertzelPower(x, hz);
    for (double other : {250.0, 500.0, 1500.0, 2000.0, 3000.0})
        if (std::abs(other - hz) > 100 && at < margin * GoertzelPower(x, other)) return false;
    return at > 0;
}

}  // namespace testsupport
