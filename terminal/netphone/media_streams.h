#pragma once
// The call's RTP media. Streams start on the thread that calls QL_MainThreadProcess; the context
// keeps 32-bit handle numbers of them, the pointers stay here.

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
    // Sends one touch tone on the audio stream; -1 without one.
    int sendTone(NetphoneContext& c, char key);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The first UDP port from `first` upward that a socket can bind (closed again); 0 when none.
std::uint16_t FreeUdpPort(std::uint16_t first);

}  // namespace qlterminal::netphone
