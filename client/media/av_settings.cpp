/*
 * Reads the audio/video device choices from the settings store, maps the stored picture size text
 * to one of the offered sizes, and converts between slider positions and mixer volumes.
 * DeviceVolumes either reads its devices from the store on every call or uses the fixed indices it
 * was built with.
 */
#include "client/media/av_settings.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace orvane {

int AvDeviceIndex(platform::SettingsStore& store, std::string_view name) {
    // A missing value is written as "0" first, and a value std::stoi cannot parse gives 0.
    const std::string v = store.valueOrWriteDefault(kAvKeyName, name, "0");
    try {
        return std::stoi(v);
    } catch (...) {
        return 0;
    }
}

platform::video::PictureSize ChosenPictureSize(const platform::SettingsStore& store) {
    const std::string text = store.value(kAvKeyName, kVideoSizeName);
    // Each offered size is compared with the stored text as "WxH", and a value matching none of
    // them yields a default PictureSize.
    for (const auto& size : platform::video::kPictureSizes)
        if (text == PictureSizeText(size)) return size;
    return {};
}

std::string PictureSizeText(platform::video::PictureSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

int SliderFromVolume(int volume, int sliderTop) {
    const auto v = static_cast<std::int64_t>(std::clamp(volume, 0, platform::audio::kMaxVolume));
    // With top 255, volume 65535 gives 65535 * 256 / 65536 = 255, and volume 32768 gives 128.
    return static_cast<int>(v * (sliderTop + 1) / 65536);
}

int VolumeFromSlider(int slider, int sliderTop) {
    const auto s = static_cast<std::int64_t>(std::clamp(slider, 0, sliderTop));
    // Slider 128 gives 32768, and slider 255 gives 65280, which the cap at kMaxVolume leaves
    // unchanged.
    return static_cast<int>(std::min<std::int64_t>(s * 65536 / (sliderTop + 1), platform::audio::kMaxVolume));
}

int DeviceVolumes::micDevice() { return store_ ? AvDeviceIndex(*store_, kMicDeviceName) : mic_; }
int DeviceVolumes::speakerDevice() { return store_ ? AvDeviceIndex(*store_, kSpeakerDeviceName) : speaker_; }

// A negative mixer result is raised to 0, so the slider shows 0.
int DeviceVolumes::microphoneSlider() { return SliderFromVolume(std::max(0, mixer_.inputVolume(micDevice()))); }
int DeviceVolumes::speakerSlider() { return SliderFromVolume(std::max(0, mixer_.outputVolume(speakerDevice()))); }

bool DeviceVolumes::setMicrophoneSlider(int slider) {
    return mixer_.setInputVolume(micDevice(), VolumeFromSlider(slider));
}
bool DeviceVolumes::setSpeakerSlider(int slider) {
    return mixer_.setOutputVolume(speakerDevice(), VolumeFromSlider(slider));
}

}  // namespace orvane
