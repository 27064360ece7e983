#pragma once
// One call's audio: an RTP audio stream of the media library between a local port and the far
// side's address and port, with its own copy of the profile, an event queue registered with its
// RTP session, the library's echo canceller and adaptive jitter buffer, and sound through a
// platform audio backend. Made and started on one thread; tones and events may come from others.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/audio.h"

struct _AudioStream;
struct _RtpProfile;
struct _RtpSession;
struct OrtpEvQueue;
struct _MSSndCard;

namespace qlterminal::media {

class MediaLibrary;

struct AudioCallParams {
    int localPort = 0;  // the first local port tried; the stream takes the first free one from here
    std::string remoteAddress;
    int remotePort = 0;
    int payloadType = 0;
    int inputDevice = 0, outputDevice = 0;
    bool echoCanceller = true;
    int jitterMs = 60;  // the jitter buffer's starting depth; it adapts from there
};

class AudioCallStream {
public:
    // Null when the payload type is not an audio type of the profile or the stream fails to start.
    static std::unique_ptr<AudioCallStream> start(const AudioCallParams& params,
                                                  std::shared_ptr<platform::audio::Backend> backend,
                                                  std::string* error = nullptr);
    ~AudioCallStream();  // stops the stream and releases queue, profile and card

    // Queues one touch tone to be sent as an RTP telephone event; false for a key that is not a
    // tone. Tones go out one after the other, each lasting kToneMs, in the order queued.
    bool sendTone(char key);
    static constexpr int kToneMs = 100;
    // Takes the queued events of the RTP session; `onTone` gets every telephone event received.
    void readEvents(const std::function<void(char key)>& onTone);
    // The local RTP port the stream holds.
    int localPort() const { return localPort_; }
    // Packets sent and received so far.
    std::uint64_t packetsSent() const;
    std::uint64_t packetsReceived() const;

    _AudioStream* stream() const { return stream_; }
    _RtpProfile* profile() const { return profile_; }
    _RtpSession* session() const;
    OrtpEvQueue* eventQueue() const { return events_; }

private:
    AudioCallStream() = default;
    void sendTones();

    std::shared_ptr<MediaLibrary> library_;
    _AudioStream* stream_ = nullptr;
    _RtpProfile* profile_ = nullptr;
    OrtpEvQueue* events_ = nullptr;
    _MSSndCard* card_ = nullptr;
    int localPort_ = 0;

    // The tone sender: the stream's RTP sender holds one tone at a time.
    std::mutex toneLock_;
    std::condition_variable toneWake_;
    std::deque<char> tones_;
    bool stopping_ = false;
    std::thread toneThread_;
};

// Whether `key` is a touch-tone key ("0"-"9", "*", "#", "A"-"D").
bool IsToneKey(char key);

}  // namespace qlterminal::media
