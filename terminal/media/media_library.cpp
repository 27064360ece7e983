#include "terminal/media/media_library.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/mssndcard.h>
#include <ortp/ortp.h>

#include "qlterminal/nvx_log.h"

namespace qlterminal::media {

namespace {

std::mutex gLock;                          // making and finding the library
std::shared_ptr<MediaLibrary> gLibrary;    // the process's reference; dropped at unload

// Drops the process's reference when the shared library is unloaded (or the process ends).
struct ReleaseAtUnload {
    ~ReleaseAtUnload() {
        std::lock_guard l(gLock);
        gLibrary.reset();
    }
} gReleaseAtUnload;

// The media library's warnings and errors go to the terminal library's log, not to standard
// error (the programs using the library print their own lines there).
void logLine(const char* domain, BctbxLogLevel level, const char* format, va_list args) {
    char text[900];
    std::vsnprintf(text, sizeof text, format, args);
    char line[990];
    std::snprintf(line, sizeof line, "%s: %s", domain ? domain : "media", text);
    NVX_UDP_LogWrite(level >= BCTBX_LOG_ERROR ? NVX_LOG_ERRO : NVX_LOG_WARN, line);
}

void routeLogs() {
    for (const char* domain : {static_cast<const char*>(nullptr), "ortp", "mediastreamer", "bctbx"})
        bctbx_set_log_level(domain, BCTBX_LOG_WARNING);
    bctbx_set_log_handler(logLine);
}

}  // namespace

MediaLibrary::MediaLibrary() {
    ortp_init();
    routeLogs();
    ms_snd_card_manager_bypass_soundcard_detection(TRUE);
    factory_ = ms_factory_new_with_voip();
}

MediaLibrary::~MediaLibrary() {
    if (factory_) ms_factory_destroy(factory_);
    ortp_exit();
}

std::shared_ptr<MediaLibrary> MediaLibrary::acquire() {
    std::lock_guard l(gLock);
    if (!gLibrary) {
        std::shared_ptr<MediaLibrary> made(new MediaLibrary());
        if (!made->factory_) return nullptr;
        gLibrary = std::move(made);
    }
    return gLibrary;
}

RtpProfile* MediaLibrary::cloneProfile() const {
    RtpProfile* p = rtp_profile_clone_full(&av_profile);
    if (p) rtp_profile_set_payload(p, kTelephoneEventPayload, payload_type_clone(&payload_type_telephone_event));
    return p;
}

std::string MediaLibrary::videoRefusal(int payloadType) const {
    const PayloadType* type =
        payloadType >= 0 && payloadType < RTP_PROFILE_MAX_PAYLOADS ? rtp_profile_get_payload(&av_profile, payloadType) : nullptr;
    if (!type || type->type != PAYLOAD_VIDEO)
        return "payload type " + std::to_string(payloadType) + " is not a video type of the profile";
    const bool encoder = ms_factory_get_encoder(factory_, type->mime_type) != nullptr;
    const bool decoder = ms_factory_get_decoder(factory_, type->mime_type) != nullptr;
    if (!encoder || !decoder)
        return std::string("no ") + (encoder ? "decoder" : "encoder") + " for " + type->mime_type + " in the media library";
    return std::string("video streams for ") + type->mime_type + " are not built";
}

}  // namespace qlterminal::media
