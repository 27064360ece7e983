#pragma once
// How gateway blocks and gateway loss change a NetphoneContext: the engine's call state machine,
// kept free of threads and sockets so that every transition can be checked on its own.

#include <string>

#include "qlterminal/ql_netphone.h"
#include "terminal/netphone/signalling/gateway_blocks.h"

namespace qlterminal::netphone {

inline constexpr const char* kAudioStartLog = "run_audiomedia_streams localport[%d] remoteip[%s] remoteport[%d] payload[%d]";
inline constexpr const char* kVideoStartLog = "run_videomedia_streams localport[%d] remoteip[%s] remoteport[%d] payload[%d]";

// What the engine must do after a block was applied.
struct BlockOutcome {
    bool handled = false;       // the block was meant for this terminal and changed the context
    bool refuseBusy = false;    // answer a 210 with 213: a call is already in progress
    CallBody refusal;           // the 213 body to send to the block's sender
};

// Applies a received block from `sender` (a gateway). `senderAddress` is the gateway's public
// address, empty when it is not known.
BlockOutcome ApplyBlock(NetphoneContext& c, const Block& block, const std::string& sender,
                        const std::string& senderAddress);

// The gateway serving the call is gone: outgoing calls become lost, incoming ones ended.
void ApplyGatewayLost(NetphoneContext& c);

// After an answer: state 12 and the media start requests.
void ApplyAnswered(NetphoneContext& c);

// A call ended here: streams released, payload types -1, state 0, reason 0.
void ApplyHungUp(NetphoneContext& c);

// A bounded copy into a fixed text field.
void SetText(char* field, std::size_t width, const std::string& text);
std::string GetText(const char* field, std::size_t width);

}  // namespace qlterminal::netphone
