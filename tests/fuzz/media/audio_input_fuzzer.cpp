// Arbitrary bytes as the data of every audio command and as a WAV file: nothing is read past the
// input, and a speech record keeps frames only when the data holds all n of them.
#include <cstdint>
#include <cstdlib>

#include "client/media/audio_records.h"
#include "platform/audio/wav_file.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    (void)DecodeData<AudioInvite>(bytes);
    (void)DecodeData<AudioAnswer>(bytes);
    (void)DecodeData<AudioNotice>(bytes);
    (void)DecodeData<MediaTimeout>(bytes);
    if (auto d = DecodeData<AudioData>(bytes)) {
        if (!d->frames.empty() && (d->frames.size() != d->codedBytes || AudioData::kHeadSize + d->frames.size() > size))
            std::abort();
    }
    if (auto samples = platform::audio::ParseWav(bytes); samples && samples->size() * 2 > size) std::abort();
    return 0;
}
