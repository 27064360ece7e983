// The call's RTP media on the media library: one audio stream per call towards the media address
// and port the gateway announced, sound through the platform audio backend ($ORVANE_AUDIO picks
// PulseAudio or the virtual WAV device). The context keeps handle numbers; the streams stay here.

#include "terminal/netphone/media_streams.h"

#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

#include "terminal/netphone/signalling/call_state.h"
#include "terminal/media/audio_call_stream.h"
#include "terminal/media/media_library.h"
#include "platform/audio/audio.h"
#include "qlterminal/nvx_log.h"

namespace qlterminal::netphone {

namespace {

constexpr std::uint16_t kFirstMediaPort = 6000;

void logLine(std::int32_t level, const std::string& text) { NVX_UDP_LogWrite(level, text.c_str()); }

// A device index of the context: -1 (none chosen) opens the backend's default device.
int deviceIndex(std::int32_t index, platform::audio::Backend& backend) {
    return index < 0 ? backend.deviceCount() : index;
}

}  // namespace

bool CallCarriesSound(std::uint8_t s) {
    return s == NETPHONE_STATE_DIALLING || s == NETPHONE_STATE_RINGING_FAR || s == NETPHONE_STATE_CONNECTED ||
           s == NETPHONE_STATE_INCOMING_CONNECTED;
}

struct MediaStreams::Impl {
    std::mutex lock;  // the streams: started on the user-interface thread, tones and stops from any
    std::unique_ptr<media::AudioCallStream> audio;
    std::uint32_t lastHandle = 0;

    std::uint32_t nextHandle() {
        if (++lastHandle == 0) ++lastHandle;
        return lastHandle;
    }

    void startAudio(NetphoneContext& c) {
        if (audio || c.audioStream || c.audioProfile || c.audioSession || c.audioEventQueue) return;
        std::shared_ptr<platform::audio::Backend> backend = platform::audio::makeBackendFromEnvironment();
        media::AudioCallParams p;
        p.localPort = kFirstMediaPort;
        p.remoteAddress = GetText(c.remoteAudioAddress, sizeof c.remoteAudioAddress);
        p.remotePort = c.remoteAudioPort;
        p.payloadType = c.audioPayloadType;
        p.inputDevice = deviceIndex(c.waveInDevice, *backend);
        p.outputDevice = deviceIndex(c.waveOutDevice, *backend);
        // WAV files have no room between speaker and microphone: nothing to cancel, and the
        // canceller would take a steady test tone for echo.
        p.echoCanceller = backend->name() != "virtual";
        std::string error;
        audio = media::AudioCallStream::start(p, std::move(backend), &error);
        if (!audio) return logLine(NVX_LOG_ERRO, "audio stream refused: " + error);
        const int port = audio->localPort();
        c.localAudioPort = port;
        c.audioStream = nextHandle();
        c.audioProfile = nextHandle();
        c.audioSession = nextHandle();
        c.audioEventQueue = nextHandle();
        char line[160];
        std::snprintf(line, sizeof line, "audio stream started localport[%d] remoteip[%s] remoteport[%d] payload[%d]",
                      port, p.remoteAddress.c_str(), p.remotePort, p.payloadType);
        logLine(NVX_LOG_INFO, line);
    }

    void readEvents() {
        if (!audio) return;
        audio->readEvents([](char key) { logLine(NVX_LOG_INFO, std::string("telephone event received [") + key + "]"); });
    }
};

MediaStreams::MediaStreams() : impl_(std::make_unique<Impl>()) {}

MediaStreams::~MediaStreams() = default;

void MediaStreams::startRequested(NetphoneContext& c) {
    std::lock_guard l(impl_->lock);
    impl_->readEvents();
    if (c.audioStartRequested && c.audioPayloadType >= 0 && CallCarriesSound(c.callState)) impl_->startAudio(c);
    c.audioStartRequested = 0;
    if (c.videoStartRequested) {
        // The request is refused with its reason and the call goes on with sound.
        const auto library = media::MediaLibrary::acquire();
        logLine(NVX_LOG_WARN, "video stream refused: " +
                                  (library ? library->videoRefusal(c.videoPayloadType) : std::string("no media library")));
        c.videoStartRequested = 0;
    }
}

void MediaStreams::stopAll(NetphoneContext& c) {
    std::unique_ptr<media::AudioCallStream> audio;
    {
        std::lock_guard l(impl_->lock);
        audio = std::move(impl_->audio);
        c.audioStream = c.audioProfile = c.audioSession = c.audioEventQueue = 0;
    }
    if (audio) logLine(NVX_LOG_INFO, "audio stream stopped");
}

int MediaStreams::sendTone(NetphoneContext&, char key) {
    std::lock_guard l(impl_->lock);
    return impl_->audio && impl_->audio->sendTone(key) ? 0 : -1;
}

}  // namespace qlterminal::netphone
