/*
 * Applies gateway signalling to a NetphoneContext. ApplyBlock handles 203 progress for the call
 * this terminal placed, plus 210 and 213 for incoming calls, and returns a BlockOutcome that tells
 * the engine whether to refuse with a busy 213. ApplyGatewayLost, ApplyAnswered and ApplyHungUp
 * cover the transitions that no block drives. No media is started here: requestMedia and
 * ApplyAnswered only set payload types, start-request flags and video defaults for the engine to
 * act on. SetText and GetText move strings in and out of the context's fixed, NUL-padded char
 * fields.
 */
#include "terminal/netphone/signalling/call_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qlterminal/nvx_log.h"

namespace qlterminal::netphone {

namespace {

// The format takes local port, address, remote port and payload type in that order. snprintf cuts
// the line to 255 characters before it is written at level 1.
void logStart(const char* format, const NetphoneContext& c, int localPort, const char* address, int port, int pt) {
    (void)c;
    char text[256];
    std::snprintf(text, sizeof text, format, localPort, address, port, pt);
    NVX_UDP_LogWrite(1, text);
}

// Requests the media the gateway offers when none is set up yet.
void requestMedia(NetphoneContext& c, std::int32_t audioPt, std::int32_t videoPt) {
    // A zero stream handle means no audio stream exists yet, and a negative payload type means the
    // gateway offers no audio. Repeated progress blocks therefore never re-request a running
    // stream.
    if (c.audioStream == 0 && audioPt >= 0) {
        logStart(kAudioStartLog, c, c.localAudioPort, GetText(c.remoteAudioAddress, 32).c_str(), c.remoteAudioPort,
                 audioPt);
        c.audioPayloadType = audioPt;
        c.audioStartRequested = 1;
    }
    if (c.videoStream == 0 && videoPt >= 0) {
        logStart(kVideoStartLog, c, c.localVideoPort, GetText(c.remoteVideoAddress, 32).c_str(), c.remoteVideoPort,
                 videoPt);
        // Written as !(x > 0) so a NaN rate also falls back to 5. If either dimension is unset,
        // both become 176x144.
        if (!(c.videoFrameRate > 0)) c.videoFrameRate = 5.0f;
        if (c.videoWidth <= 0 || c.videoHeight <= 0) {
            c.videoWidth = 176;
            c.videoHeight = 144;
        }
        c.videoPayloadType = videoPt;
        c.videoStartRequested = 1;
    }
}

// The gateway's ports and pass-through values.
void storeOffer(NetphoneContext& c, const MediaOffer& m) {
    c.remoteAudioPort = m.remoteAudioPort;
    c.remoteVideoPort = m.remoteVideoPort;
    c.gatewayValueA = m.valueA;
    c.gatewayValueB = m.valueB;
    // Value C is kept as four raw bytes, with no byte-order conversion.
    std::memcpy(c.gatewayValueC, m.valueC.data(), 4);
}

bool incomingState(std::uint8_t s) {
    return s == NETPHONE_STATE_INCOMING_RINGING || s == NETPHONE_STATE_INCOMING_CONNECTED;
}

}  // namespace

// Width must be at least 1. Copying at most width - 1 bytes into a zeroed field keeps the last
// byte NUL: 40 characters into a 32-byte field keep 31, and byte 31 stays 0.
void SetText(char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// Stops at the first NUL or at the field's end, so a full field with no NUL still yields width
// characters.
std::string GetText(const char* field, std::size_t width) {
    return std::string(field, std::find(field, field + width, '\0'));
}

BlockOutcome ApplyBlock(NetphoneContext& c, const Block& block, const std::string& sender,
                        const std::string& senderAddress) {
    BlockOutcome out;
    const std::string own = GetText(c.terminalName, sizeof c.terminalName);
    // A 203 block always ends in this branch and never reaches call-body decoding, whether or not
    // it is accepted.
    if (auto p = DecodeProgress(block)) {
        // Progress only concerns the call this terminal placed through that gateway.
        if (sender != GetText(c.gatewayName, sizeof c.gatewayName) || c.callState == NETPHONE_STATE_IDLE ||
            c.callState > 10)
            return out;
        // A call only moves on from dialling to ringing, connected and lost: a block that would take
        // it back was overtaken by a later one (the gateway gives up waiting for a slow transfer
        // before it sends the next), and is stale.
        if (c.callState <= NETPHONE_STATE_LOST_BEFORE_CONNECT && p->state < c.callState) return out;
        // The stale check only applies while the current state is at most
        // NETPHONE_STATE_LOST_BEFORE_CONNECT. Above that (up to 10), any state the gateway sends
        // is taken, even a lower one.
        c.callState = p->state;
        // Ports, pass-through values and media requests are only taken for dialling through
        // connected. A lost state keeps the ports of the earlier offer.
        if (p->state >= NETPHONE_STATE_DIALLING && p->state <= NETPHONE_STATE_CONNECTED) {
            storeOffer(c, *p);
            requestMedia(c, p->audioPayloadType, p->videoPayloadType);
        }
        // Every accepted progress block overwrites the reason, including one that carries no
        // offer.
        c.reason = p->reason;
        out.handled = true;
        return out;
    }
    auto body = DecodeCallBody(block);
    // A malformed body, or one addressed to another terminal name, leaves the context untouched
    // with handled false. A 211 block decodes but matches neither branch below, so it also ends
    // unhandled.
    if (!body || body->terminal != own) return out;
    if (block.command == kIncomingCall) {
        if (c.callState != NETPHONE_STATE_IDLE) {
            // The context is not changed. The refusal carries the caller's number, this terminal's
            // name, the sender as gateway, and flag 13.
            out.refuseBusy = true;
            out.refusal = CallBody{body->number, own, sender, 13};
            return out;
        }
        // One public address serves both audio and video. When it is empty, the addresses of the
        // previous call stay in place.
        if (!senderAddress.empty()) {
            SetText(c.remoteAudioAddress, sizeof c.remoteAudioAddress, senderAddress);
            SetText(c.remoteVideoAddress, sizeof c.remoteVideoAddress, senderAddress);
        }
        c.audioPayloadType = body->audioPayloadType;
        c.videoPayloadType = body->videoPayloadType;
        storeOffer(c, *body);
        // Recording the sender here means later 203 and 213 blocks are accepted only from this
        // gateway.
        SetText(c.gatewayName, sizeof c.gatewayName, sender);
        SetText(c.number, sizeof c.number, body->number);
        c.reason = NETPHONE_REASON_NONE;
        c.callState = NETPHONE_STATE_INCOMING_RINGING;
        out.handled = true;
    } else if (block.command == kHangupIncoming && incomingState(c.callState) &&
               sender == GetText(c.gatewayName, sizeof c.gatewayName)) {
        // A hangup is accepted only while an incoming call rings or is connected, and only from
        // the gateway that offered it.
        c.callState = NETPHONE_STATE_INCOMING_ENDED;
        c.reason = NETPHONE_REASON_FAR_SIDE_GONE;
        out.handled = true;
    }
    return out;
}

// Idle, ended and already lost states fall to the default case and return before the reason is
// touched.
void ApplyGatewayLost(NetphoneContext& c) {
    switch (c.callState) {
    case NETPHONE_STATE_DIALLING:
    case NETPHONE_STATE_RINGING_FAR: c.callState = NETPHONE_STATE_LOST_BEFORE_CONNECT; break;
    case NETPHONE_STATE_CONNECTED: c.callState = NETPHONE_STATE_LOST_AFTER_CONNECT; break;
    case NETPHONE_STATE_INCOMING_RINGING:
    case NETPHONE_STATE_INCOMING_CONNECTED: c.callState = NETPHONE_STATE_INCOMING_ENDED; break;
    default: return;
    }
    c.reason = NETPHONE_REASON_FAR_SIDE_GONE;
}

// Sets the state whatever it was before. Media are requested only when the stored offer carried a
// payload type of 0 or more.
void ApplyAnswered(NetphoneContext& c) {
    c.callState = NETPHONE_STATE_INCOMING_CONNECTED;
    if (c.audioPayloadType >= 0) c.audioStartRequested = 1;
    if (c.videoPayloadType >= 0) c.videoStartRequested = 1;
}

// Zeroing the handles lets the next call's requestMedia ask for streams again. The -1 payload
// types stop ApplyAnswered from requesting media until a new offer arrives.
void ApplyHungUp(NetphoneContext& c) {
    c.audioStream = c.audioProfile = c.audioSession = c.audioEventQueue = 0;
    c.videoStream = c.videoProfile = c.videoSession = c.videoEventQueue = 0;
    c.audioStartRequested = c.videoStartRequested = 0;
    c.audioPayloadType = c.videoPayloadType = -1;
    c.callState = NETPHONE_STATE_IDLE;
    c.reason = NETPHONE_REASON_NONE;
}

}  // namespace qlterminal::netphone
