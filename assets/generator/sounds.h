#pragma once
// Synthesised sounds of the program folder: short notification tones, the ring and touch tones.

#include <string>

namespace assets {

// Writes every sound under programDir ("Sound/Type.wav", "ring.wav", "wav/0.wav" ...).
// Returns false when a file could not be written.
bool writeSounds(const std::string& programDir);

}  // namespace assets
