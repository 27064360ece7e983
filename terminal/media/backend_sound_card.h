#pragma once
// A sound card of the media library whose capture and playback go through a platform audio
// backend (PulseAudio, or the virtual WAV device of tests and headless machines). Its reader
// hands on every recorded block; its writer plays one 20 ms block per 20 ms of the stream's
// clock, what was received or silence, so the far side's sound keeps its timing on the device.

#include <memory>

#include "platform/audio/audio.h"

struct _MSFactory;
struct _MSSndCard;

namespace qlterminal::media {

// A new card (reference count 1; release with ms_snd_card_unref) that opens `inputDevice` and
// `outputDevice` of `backend` when the stream starts.
_MSSndCard* NewBackendSoundCard(_MSFactory* factory, std::shared_ptr<platform::audio::Backend> backend,
                                int inputDevice, int outputDevice);

}  // namespace qlterminal::media
