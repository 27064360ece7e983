#pragma once
// The media library (mediastreamer2 over oRTP): one factory for the whole process, made at the
// first stream and released when the last holder lets go (at the latest when the library is
// unloaded). Stock sound-card detection is skipped: calls use the platform audio card only.

#include <memory>
#include <string>

struct _MSFactory;
struct _RtpProfile;

namespace qlterminal::media {

class MediaLibrary {
public:
    ~MediaLibrary();
    MediaLibrary(const MediaLibrary&) = delete;
    MediaLibrary& operator=(const MediaLibrary&) = delete;

    // The process's library, made on first use; null when it cannot be initialised.
    static std::shared_ptr<MediaLibrary> acquire();

    _MSFactory* factory() const { return factory_; }
    // A copy of the standard audio/video profile with telephone events (RFC 4733) at
    // kTelephoneEventPayload; the caller destroys it with rtp_profile_destroy.
    _RtpProfile* cloneProfile() const;

    // Why a video stream with this payload type of the profile cannot be made: not a video type of
    // the standard profile, or no encoder and decoder for it here. The standard profile's video
    // types (H.261, MPEG video, H.263) have no encoder in this media library, so every video start
    // is refused with the reason, and the call goes on with sound.
    std::string videoRefusal(int payloadType) const;

private:
    MediaLibrary();
    _MSFactory* factory_ = nullptr;
};

// The payload type number of RTP telephone events; the gateway expects the same number.
inline constexpr int kTelephoneEventPayload = 101;

}  // namespace qlterminal::media
