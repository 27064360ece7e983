#pragma once
// The call's RTP media. Streams start on the thread that calls QL_MainThreadProcess and stop on
// any (hang-up, gateway loss, stop); the context keeps 32-bit handle numbers of them, the
// streams stay here.

#include <cstdint>
#include <memory>

#include "qlterminal/ql_netphone.h"

namespace qlterminal::netphone {

class MediaStreams {
public:
    MediaStreams();
    ~MediaStreams();
    // Starts the audio and video the context requests and clears the requests.
    void startRequested(NetphoneContext& c);
    // Stops and releases every stream of the call.
    void stopAll(NetphoneContext& c);
    // Sends one touch tone on the audio stream; -1 without one or for a key that is no tone.
    int sendTone(NetphoneContext& c, char key);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Whether a call in state `s` may carry sound: dialling, ringing, connected either way.
bool CallCarriesSound(std::uint8_t s);

}  // namespace qlterminal::netphone
