// Builds without a media library: every media start is refused, so the stream fields stay empty
// and the call's signalling works on its own.

#include "terminal/netphone/media_streams.h"

#include "qlterminal/nvx_log.h"

namespace qlterminal::netphone {

struct MediaStreams::Impl {};

MediaStreams::MediaStreams() = default;
MediaStreams::~MediaStreams() = default;

void MediaStreams::startRequested(NetphoneContext& c) {
    if (c.audioStartRequested || c.videoStartRequested) NVX_UDP_LogWrite(1, "media streams are not available in this build");
    c.audioStartRequested = c.videoStartRequested = 0;
}

void MediaStreams::stopAll(NetphoneContext&) {}

int MediaStreams::sendTone(NetphoneContext&, char) { return -1; }

}  // namespace qlterminal::netphone
