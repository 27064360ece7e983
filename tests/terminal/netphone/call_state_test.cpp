// The call state machine: gateway blocks and gateway loss applied to a context.

#include <gtest/gtest.h>

#include <cstring>

#include "terminal/netphone/signalling/call_state.h"
#include "tests/support/packed_field.h"

using namespace qlterminal::netphone;

namespace {

// Builds a context for terminal "bob" behind gateway "gw" at the given state. Both payload types
// are set to -1, as Init leaves them in the exports test.
NetphoneContext context(std::uint8_t state) {
    NetphoneContext c{};
    SetText(c.terminalName, 32, "bob");
    SetText(c.gatewayName, 32, "gw");
    c.callState = state;
    c.audioPayloadType = c.videoPayloadType = -1;
    return c;
}

// Round-trips through the encoder and DecodeBlock, so ApplyBlock sees a block as it would arrive
// from the wire.
Block block(const qlterminal::Bytes& b) { return *DecodeBlock(b.data(), b.size()); }

// The port 7078 and the four value C bytes are fixed, so a test can check that they are copied
// into the context.
Block progress(std::uint8_t state, std::int32_t audioPt = -1, std::int32_t reason = 0) {
    Progress p;
    p.state = state;
    p.audioPayloadType = audioPt;
    p.reason = reason;
    p.remoteAudioPort = 7078;
    p.valueC = {1, 2, 3, 4};
    return block(EncodeProgress(p));
}

// Number 5551234 and gateway "gw" are fixed. The terminal name decides whether the call is meant
// for "bob".
Block callBlock(Command command, const std::string& terminal) {
    CallBody c{"5551234", terminal, "gw", 1};
    c.audioPayloadType = 0;
    c.remoteAudioPort = 7080;
    return block(EncodeCallBody(command, c));
}

}  // namespace

// Each case starts from a fresh context at the before state. The cases show that progress is taken
// only from the context's gateway and only forward (2 after 3 and 1 after 2 are ignored), and not
// at all while idle (0), after the loss (4) or during an incoming call (12). An incoming call for
// bob moves 0 to 11, and one for carol is ignored. An incoming call while in state 3 is refused as
// busy.
TEST(CallState, BlocksTable) {
    struct Case {
        const char* what;
        std::uint8_t before;
        Block block;
        std::string sender;
        std::uint8_t after;
        std::int32_t reason;
        bool refuse;
    } cases[] = {
        {"ringing at the far end", 1, progress(2, 18), "gw", 2, 0, false},
        {"connected", 2, progress(3, 0), "gw", 3, 0, false},
        {"gateway state with its reason", 3, progress(7, -1, 17), "gw", 7, 17, false},
        {"ringing that came after connected", 3, progress(2, 18), "gw", 3, 0, false},
        {"dialling that came after ringing", 2, progress(1, 18), "gw", 2, 0, false},
        {"connected that came after the loss", 4, progress(3), "gw", 4, 0, false},
        {"ringing again with new media", 2, progress(2, 8), "gw", 2, 0, false},
        {"progress while idle", 0, progress(3), "gw", 0, 0, false},
        {"progress from another terminal", 1, progress(3), "mallory", 1, 0, false},
        {"progress during an incoming call", 12, progress(3), "gw", 12, 0, false},
        {"incoming call", 0, callBlock(kIncomingCall, "bob"), "gw", 11, 0, false},
        {"incoming call for another terminal", 0, callBlock(kIncomingCall, "carol"), "gw", 0, 0, false},
        {"incoming call while busy", 3, callBlock(kIncomingCall, "bob"), "gw", 3, 0, true},
        {"far side hangs up a ringing call", 11, callBlock(kHangupIncoming, "bob"), "gw", 13, 6, false},
        {"far side hangs up a connected call", 12, callBlock(kHangupIncoming, "bob"), "gw", 13, 6, false},
        {"incoming hang-up during an outgoing call", 3, callBlock(kHangupIncoming, "bob"), "gw", 3, 0, false},
        {"incoming hang-up from another gateway", 12, callBlock(kHangupIncoming, "bob"), "gw2", 12, 0, false},
    };
    for (const auto& k : cases) {
        NetphoneContext c = context(k.before);
        // The last argument is the sender's address. The next test shows it becomes the remote
        // audio and video address.
        BlockOutcome out = ApplyBlock(c, k.block, k.sender, "192.0.2.7");
        EXPECT_EQ(testsupport::Packed(c.callState), k.after) << k.what;
        EXPECT_EQ(testsupport::Packed(c.reason), k.reason) << k.what;
        EXPECT_EQ(out.refuseBusy, k.refuse) << k.what;
        // A busy refusal carries flag 13, the caller's number and the gateway. The audio payload
        // type is still -1, because the refused call's payload type 0 was not applied.
        if (k.refuse) {
            EXPECT_EQ(out.refusal.flag, 13) << k.what;
            EXPECT_EQ(out.refusal.number, "5551234") << k.what;
            EXPECT_EQ(out.refusal.gateway, "gw") << k.what;
            EXPECT_EQ(testsupport::Packed(c.audioPayloadType), -1) << k.what << ": the current call is untouched";
        }
    }
}

TEST(CallState, IncomingCallTakesMediaFromTheBlock) {
    NetphoneContext c = context(0);
    // The gateway name is emptied first, so the check below shows it is taken from the sender.
    SetText(c.gatewayName, 32, "");
    ApplyBlock(c, callBlock(kIncomingCall, "bob"), "gw", "192.0.2.7");
    EXPECT_EQ(GetText(c.gatewayName, 32), "gw");
    EXPECT_EQ(GetText(c.number, 50), "5551234");
    EXPECT_EQ(GetText(c.remoteAudioAddress, 32), "192.0.2.7");
    EXPECT_EQ(GetText(c.remoteVideoAddress, 32), "192.0.2.7");
    EXPECT_EQ(testsupport::Packed(c.remoteAudioPort), 7080);
    EXPECT_EQ(testsupport::Packed(c.audioPayloadType), 0);
    EXPECT_EQ(testsupport::Packed(c.audioStartRequested), 0) << "media starts when the call is answered";
    // Answering moves the call to incoming connected, and only then is audio start requested.
    ApplyAnswered(c);
    EXPECT_EQ(testsupport::Packed(c.callState), NETPHONE_STATE_INCOMING_CONNECTED);
    EXPECT_EQ(testsupport::Packed(c.audioStartRequested), 1);
    EXPECT_EQ(testsupport::Packed(c.videoStartRequested), 0);
}

TEST(CallState, AudioStartIsRequestedOncePerStream) {
    NetphoneContext c = context(1);
    ApplyBlock(c, progress(2, 18), "gw", "");
    EXPECT_EQ(testsupport::Packed(c.audioStartRequested), 1);
    EXPECT_EQ(testsupport::Packed(c.audioPayloadType), 18);
    EXPECT_EQ(testsupport::Packed(c.remoteAudioPort), 7078);
    EXPECT_EQ(0, std::memcmp(c.gatewayValueC, "\1\2\3\4", 4));
    // The stream was started and the request cleared; the same progress again requests nothing.
    c.audioStartRequested = 0;
    c.audioStream = 1;
    ApplyBlock(c, progress(2, 18), "gw", "");
    EXPECT_EQ(testsupport::Packed(c.audioStartRequested), 0);
}

// A progress offering video payload type 96 requests video and sets default size 176 by 144 at 5
// frames per second.
TEST(CallState, VideoDefaultsWhenTheGatewayOffersVideo) {
    NetphoneContext c = context(1);
    Progress p;
    p.state = 3;
    p.videoPayloadType = 96;
    ApplyBlock(c, block(EncodeProgress(p)), "gw", "");
    EXPECT_EQ(testsupport::Packed(c.videoStartRequested), 1);
    EXPECT_EQ(testsupport::Packed(c.videoWidth), 176);
    EXPECT_EQ(testsupport::Packed(c.videoHeight), 144);
    EXPECT_FLOAT_EQ(c.videoFrameRate, 5.0f);
}

TEST(CallState, GatewayLossTable) {
    struct Case {
        std::uint8_t before, after;
        std::int32_t reason;
    } cases[] = {{0, 0, 0}, {1, 5, 6}, {2, 5, 6}, {3, 4, 6}, {4, 4, 0}, {11, 13, 6}, {12, 13, 6}, {13, 13, 0}};
    for (const auto& k : cases) {
        NetphoneContext c = context(k.before);
        ApplyGatewayLost(c);
        EXPECT_EQ(testsupport::Packed(c.callState), k.after) << int(k.before);
        EXPECT_EQ(testsupport::Packed(c.reason), k.reason) << int(k.before);
    }
}

// Hang-up returns to state 0, clears the reason, resets the payload type to -1 and zeroes the
// stream and session.
TEST(CallState, HangUpReleasesTheCall) {
    NetphoneContext c = context(3);
    c.audioPayloadType = 18;
    c.audioStream = c.audioSession = 4;
    c.reason = 9;
    ApplyHungUp(c);
    EXPECT_EQ(testsupport::Packed(c.callState), 0);
    EXPECT_EQ(testsupport::Packed(c.reason), 0);
    EXPECT_EQ(testsupport::Packed(c.audioPayloadType), -1);
    EXPECT_EQ(testsupport::Packed(c.audioStream), 0u);
    EXPECT_EQ(testsupport::Packed(c.audioSession), 0u);
}
