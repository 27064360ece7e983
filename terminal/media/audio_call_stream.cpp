#include "terminal/media/audio_call_stream.h"

#include <cctype>
#include <chrono>

#include <mediastreamer2/mediastream.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msrtp.h>
#include <ortp/ortp.h>

#include "terminal/media/backend_sound_card.h"
#include "terminal/media/media_library.h"

namespace qlterminal::media {

namespace {

constexpr char kToneKeys[] = "0123456789*#ABCD";
// A tone's event lasts kToneMs; its three end packets follow 20 ms apart. The next tone waits
// until they are out.
constexpr auto kToneSpacing = std::chrono::milliseconds(AudioCallStream::kToneMs + 80);

void fail(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

bool IsToneKey(char key) {
    const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    for (const char* p = kToneKeys; *p; ++p)
        if (*p == k && k != '\0') return true;
    return false;
}

namespace {

constexpr int kPortTries = 200;

// An RTP session bound to `port` (and `port` + 1 for RTCP), set up as the media library sets up its
// own; null when either port is held by anyone. The port is not shared (no address reuse), so a
// port another stream or program holds is refused instead of being split between the two.
RtpSession* openSession(int port) {
    RtpSession* r = rtp_session_new(RTP_SESSION_SENDRECV);
    if (!r) return nullptr;
    rtp_session_set_reuseaddr(r, FALSE);
    rtp_session_set_recv_buf_size(r, 1500);
    rtp_session_set_scheduling_mode(r, 0);
    rtp_session_set_blocking_mode(r, 0);
    rtp_session_enable_adaptive_jitter_compensation(r, TRUE);
    // The far end's address comes from the call set-up and stays: with symmetric RTP, one datagram
    // from any port that arrived before the gateway's first packet took the call's audio with it.
    rtp_session_set_symmetric_rtp(r, FALSE);
    if (rtp_session_set_local_addr(r, "0.0.0.0", port, port + 1) != 0) {
        rtp_session_destroy(r);
        return nullptr;
    }
    return r;
}

}  // namespace

std::unique_ptr<AudioCallStream> AudioCallStream::start(const AudioCallParams& p,
                                                        std::shared_ptr<platform::audio::Backend> backend,
                                                        std::string* error) {
    std::unique_ptr<AudioCallStream> s(new AudioCallStream);
    s->library_ = MediaLibrary::acquire();
    if (!s->library_) return fail(error, "the media library cannot be initialised"), nullptr;
    if (!backend) return fail(error, "no sound backend"), nullptr;
    s->profile_ = s->library_->cloneProfile();
    if (!s->profile_) return fail(error, "no RTP profile"), nullptr;
    PayloadType* pt = p.payloadType >= 0 && p.payloadType < RTP_PROFILE_MAX_PAYLOADS
                          ? rtp_profile_get_payload(s->profile_, p.payloadType)
                          : nullptr;
    if (!pt || pt->type == PAYLOAD_VIDEO || p.payloadType == kTelephoneEventPayload)
        return fail(error, "the payload type is not an audio type of the profile"), nullptr;
    MSFactory* factory = s->library_->factory();
    // The first local port pair from the asked port upward that this stream can hold itself: taking
    // the bound session's port (instead of probing a port and binding it later) leaves no moment in
    // which another program may take it.
    RtpSession* session = nullptr;
    for (int port = p.localPort, tries = 0; !session && tries < kPortTries && port > 0 && port < 65535; ++port, ++tries) {
        session = openSession(port);
        if (session) s->localPort_ = port;
    }
    if (!session) return fail(error, "no local RTP port can be opened from " + std::to_string(p.localPort)), nullptr;
    MSMediaStreamSessions sessions{};
    sessions.rtp_session = session;
    s->stream_ = audio_stream_new_with_sessions(factory, &sessions);
    if (!s->stream_) {
        rtp_session_destroy(session);
        return fail(error, "the audio stream cannot be made"), nullptr;
    }
    // The stream releases the session (and frees its ports) when it stops, as with sessions it makes.
    s->stream_->ms.owns_sessions = TRUE;
    // The gateway speaks RTP only.
    rtp_session_enable_rtcp(session, FALSE);
    s->events_ = ortp_ev_queue_new();
    rtp_session_register_event_queue(session, s->events_);
    s->card_ = NewBackendSoundCard(factory, std::move(backend), p.inputDevice, p.outputDevice);
    if (!s->card_) return fail(error, "no sound card"), nullptr;
    if (audio_stream_start_full(s->stream_, s->profile_, p.remoteAddress.c_str(), p.remotePort, p.remoteAddress.c_str(),
                                p.remotePort + 1, p.payloadType, p.jitterMs, nullptr, nullptr, s->card_, s->card_,
                                p.echoCanceller ? TRUE : FALSE) != 0)
        return fail(error, "the audio stream does not start"), nullptr;
    int samples = kToneMs * 8;
    ms_filter_call_method(s->stream_->ms.rtpsend, MS_RTP_SEND_SET_DTMF_DURATION, &samples);
    s->toneThread_ = std::thread([raw = s.get()] { raw->sendTones(); });
    return s;
}

AudioCallStream::~AudioCallStream() {
    {
        std::lock_guard l(toneLock_);
        stopping_ = true;
    }
    toneWake_.notify_all();
    if (toneThread_.joinable()) toneThread_.join();
    if (stream_) {
        if (events_) rtp_session_unregister_event_queue(stream_->ms.sessions.rtp_session, events_);
        audio_stream_stop(stream_);  // also releases the stream's sessions
    }
    if (events_) ortp_ev_queue_destroy(events_);
    if (profile_) rtp_profile_destroy(profile_);
    if (card_) ms_snd_card_unref(card_);
}

RtpSession* AudioCallStream::session() const { return stream_ ? stream_->ms.sessions.rtp_session : nullptr; }

bool AudioCallStream::sendTone(char key) {
    if (!stream_ || !IsToneKey(key)) return false;
    {
        std::lock_guard l(toneLock_);
        tones_.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(key))));
    }
    toneWake_.notify_all();
    return true;
}

void AudioCallStream::sendTones() {
    std::unique_lock l(toneLock_);
    for (;;) {
        toneWake_.wait(l, [this] { return stopping_ || !tones_.empty(); });
        if (stopping_) return;
        const char key = tones_.front();
        tones_.pop_front();
        // Straight to the RTP sender: the stream's own tone call mixes the tone into the sound
        // when it has an in-band generator, and the gateway reads telephone events (RFC 4733).
        ms_filter_call_method(stream_->ms.rtpsend, MS_RTP_SEND_SEND_DTMF, const_cast<char*>(&key));
        if (toneWake_.wait_for(l, kToneSpacing, [this] { return stopping_; })) return;
    }
}

void AudioCallStream::readEvents(const std::function<void(char)>& onTone) {
    if (!events_) return;
    while (OrtpEvent* ev = ortp_ev_queue_get(events_)) {
        if (ortp_event_get_type(ev) == ORTP_EVENT_TELEPHONE_EVENT && onTone) {
            const int e = ortp_event_get_data(ev)->info.telephone_event;
            if (e >= 0 && e < 16) onTone(kToneKeys[e]);
        }
        ortp_event_destroy(ev);
    }
    if (stream_) audio_stream_iterate(stream_);
}

std::uint64_t AudioCallStream::packetsSent() const {
    const rtp_stats_t* st = session() ? rtp_session_get_stats(session()) : nullptr;
    return st ? st->packet_sent : 0;
}

std::uint64_t AudioCallStream::packetsReceived() const {
    const rtp_stats_t* st = session() ? rtp_session_get_stats(session()) : nullptr;
    return st ? st->packet_recv : 0;
}

}  // namespace qlterminal::media
