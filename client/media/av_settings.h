#pragma once
// The audio/video choices every conversation and the set-up wizard share: the devices stored under
// "\AV" and the volume sliders (0 to 255) over the sound system's mixer, on the chosen devices.

#include <string>
#include <string_view>

#include "platform/audio/mixer.h"
#include "platform/settings_store.h"
#include "platform/video/frames.h"

namespace orvane {

inline constexpr std::string_view kAvKeyName = "\\AV";
inline constexpr std::string_view kVideoDeviceName = "VideoDevice";
inline constexpr std::string_view kMicDeviceName = "MicDevice";
inline constexpr std::string_view kSpeakerDeviceName = "SpeakerDevice";
// The size of the pictures sent, "320x240"; 160 x 120 when missing or not one of the offered sizes.
inline constexpr std::string_view kVideoSizeName = "VideoSize";
inline constexpr int kVolumeSliderTop = 255;

// A device index of "\AV", written as 0 when missing; 0 for a value that is not a number.
int AvDeviceIndex(platform::SettingsStore& store, std::string_view name);

platform::video::PictureSize ChosenPictureSize(const platform::SettingsStore& store);
std::string PictureSizeText(platform::video::PictureSize size);

// Slider positions and mixer volumes (0..65535), with 64-bit intermediates.
int SliderFromVolume(int volume, int sliderTop = kVolumeSliderTop);
int VolumeFromSlider(int slider, int sliderTop = kVolumeSliderTop);

// The microphone and speaker sliders of a chat window or the wizard over one mixer. The devices
// are read from "\AV" at each call unless given, so the sliders follow the latest choice.
class DeviceVolumes {
public:
    DeviceVolumes(platform::audio::Mixer& mixer, platform::SettingsStore& store) : mixer_(mixer), store_(&store) {}
    DeviceVolumes(platform::audio::Mixer& mixer, int micDevice, int speakerDevice)
        : mixer_(mixer), mic_(micDevice), speaker_(speakerDevice) {}

    // The slider position for the device's volume now; 0 when the mixer cannot be reached.
    int microphoneSlider();
    int speakerSlider();
    // Sets the device's volume from a slider position; false when the mixer refuses.
    bool setMicrophoneSlider(int slider);
    bool setSpeakerSlider(int slider);

private:
    int micDevice();
    int speakerDevice();

    platform::audio::Mixer& mixer_;
    platform::SettingsStore* store_ = nullptr;
    int mic_ = 0;
    int speaker_ = 0;
};

}  // namespace orvane
