// Refusals and registration of the net phone exports, through the shared library.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "QLTerminal.h"
#include "tests/support/packed_field.h"

// The context record is shared with the caller byte for byte: every field at its offset.
static_assert(sizeof(NetphoneContext) == 381);
// Offsets such as callState at 158 followed by audioPayloadType at 159 show the record has no
// padding between fields. Any change to the layout fails to compile instead of reading the
// caller's bytes at the wrong place.
static_assert(offsetof(NetphoneContext, password) == 32);
static_assert(offsetof(NetphoneContext, serviceHost) == 64);
static_assert(offsetof(NetphoneContext, servicePort) == 96);
static_assert(offsetof(NetphoneContext, number) == 100);
static_assert(offsetof(NetphoneContext, waveInDevice) == 150);
static_assert(offsetof(NetphoneContext, waveOutDevice) == 154);
static_assert(offsetof(NetphoneContext, callState) == 158);
static_assert(offsetof(NetphoneContext, audioPayloadType) == 159);
static_assert(offsetof(NetphoneContext, reason) == 163);
static_assert(offsetof(NetphoneContext, gatewayName) == 167);
static_assert(offsetof(NetphoneContext, instanceHandle) == 199);
static_assert(offsetof(NetphoneContext, localAudioPort) == 203);
static_assert(offsetof(NetphoneContext, remoteAudioAddress) == 207);
static_assert(offsetof(NetphoneContext, remoteAudioPort) == 239);
static_assert(offsetof(NetphoneContext, lock) == 243);
static_assert(offsetof(NetphoneContext, cameraIndex) == 267);
static_assert(offsetof(NetphoneContext, remoteVideoWindow) == 271);
static_assert(offsetof(NetphoneContext, localVideoWindow) == 275);
static_assert(offsetof(NetphoneContext, videoPayloadType) == 279);
static_assert(offsetof(NetphoneContext, videoWidth) == 283);
static_assert(offsetof(NetphoneContext, videoHeight) == 287);
static_assert(offsetof(NetphoneContext, videoFrameRate) == 291);
static_assert(offsetof(NetphoneContext, remoteVideoAddress) == 295);
static_assert(offsetof(NetphoneContext, remoteVideoPort) == 327);
static_assert(offsetof(NetphoneContext, localVideoPort) == 331);
static_assert(offsetof(NetphoneContext, gatewayValueA) == 335);
static_assert(offsetof(NetphoneContext, gatewayValueB) == 339);
static_assert(offsetof(NetphoneContext, gatewayValueC) == 343);
static_assert(offsetof(NetphoneContext, audioStartRequested) == 347);
static_assert(offsetof(NetphoneContext, audioStream) == 348);
static_assert(offsetof(NetphoneContext, audioEventQueue) == 360);
static_assert(offsetof(NetphoneContext, videoStartRequested) == 364);
static_assert(offsetof(NetphoneContext, videoStream) == 365);
static_assert(offsetof(NetphoneContext, videoEventQueue) == 377);

TEST(NetphoneExports, RegistrationAndRefusals) {
    NetphoneContext c;
    // Filling with 0x5a means the checks after Init show fields Init actually wrote, rather than
    // zeros that were already there.
    std::memset(&c, 0x5a, sizeof c);
    EXPECT_EQ(QL_Netphone_Init(nullptr), -1);
    EXPECT_EQ(QL_Netphone_Start(), -1) << "no context";
    NetphoneContext copy;
    EXPECT_EQ(QL_Netphone_ReadContext(&copy), -1) << "no context";
    // Only one context can be registered. A second Init is refused until Free.
    ASSERT_EQ(QL_Netphone_Init(&c), 0);
    EXPECT_EQ(QL_Netphone_ReadContext(nullptr), -1);
    NetphoneContext other{};
    EXPECT_EQ(QL_Netphone_Init(&other), -1) << "one context at a time";
    // Init fills the context.
    EXPECT_EQ(testsupport::Packed(c.callState), 0);
    EXPECT_EQ(testsupport::Packed(c.audioPayloadType), -1);
    EXPECT_EQ(testsupport::Packed(c.videoPayloadType), -1);
    EXPECT_EQ(testsupport::Packed(c.waveInDevice), -1);
    EXPECT_EQ(testsupport::Packed(c.waveOutDevice), -1);
    EXPECT_EQ(testsupport::Packed(c.cameraIndex), -1);
    EXPECT_EQ(c.terminalName[0], 0);
    EXPECT_EQ(testsupport::Packed(c.gatewayValueA), 0);
    // A poller's copy is the registered record byte for byte.
    std::memset(&copy, 0x5a, sizeof copy);
    std::strcpy(c.number, "5551234");
    ASSERT_EQ(QL_Netphone_ReadContext(&copy), 0);
    EXPECT_EQ(std::memcmp(&copy, &c, sizeof c), 0);
    // Without an instance nothing can be placed; idle refuses hang-up and touch tones.
    EXPECT_EQ(QL_Netphone_Call(), -1);
    EXPECT_EQ(QL_Netphone_Hangup(), -1);
    EXPECT_EQ(QL_Netphone_DialKey('5'), -1);
    // The test writes into the registered record directly, and the next call sees the change.
    c.callState = NETPHONE_STATE_INCOMING_CONNECTED;
    EXPECT_EQ(QL_Netphone_DialKey('5'), -1) << "touch tones only in an outgoing connected call";
    c.callState = NETPHONE_STATE_IDLE;
    EXPECT_EQ(QL_MainThreadProcess(), 0);
    EXPECT_EQ(QL_Netphone_Free(), 0);
    // A second Free is refused. After Free, another context can be registered.
    EXPECT_EQ(QL_Netphone_Free(), -1);
    EXPECT_EQ(QL_Netphone_ReadContext(&copy), -1) << "free unregisters";
    EXPECT_EQ(QL_Netphone_Init(&other), 0) << "free unregisters";
    EXPECT_EQ(QL_Netphone_Free(), 0);
}

// The client stops the engine, takes its instance back and destroys it; stopping and freeing
// later must not reach the destroyed instance.
TEST(NetphoneExports, AnInstanceTakenBackIsNotUsedAgain) {
    NetphoneContext c{};
    // Before Init there is no context to take an instance, so even a null instance is refused.
    EXPECT_EQ(QL_Netphone_SetInstance(nullptr), -1) << "no context";
    ASSERT_EQ(QL_Netphone_Init(&c), 0);
    UdpInstance* in = NVX_UDP_Init(0);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(QL_Netphone_SetInstance(in), 0);
    // The record's handle is nonzero while the instance is set. Stop and then SetInstance(nullptr)
    // clear it to 0 before the instance is destroyed, so the later Stop and Call find no instance.
    EXPECT_NE(testsupport::Packed(c.instanceHandle), 0u);
    EXPECT_EQ(QL_Netphone_Stop(), 0);
    EXPECT_EQ(QL_Netphone_SetInstance(nullptr), 0);
    EXPECT_EQ(testsupport::Packed(c.instanceHandle), 0u);
    NVX_UDP_Destroy(in);
    EXPECT_EQ(QL_Netphone_Stop(), 0);
    EXPECT_EQ(QL_Netphone_Call(), -1) << "no instance";
    EXPECT_EQ(QL_Netphone_Free(), 0);
}

TEST(NetphoneExports, ReportsNeedAnInstance) {
    // Both reports refuse a null instance, even with a 174-byte zeroed record.
    std::uint8_t record[174] = {};
    EXPECT_EQ(NVX_UDP_ReportCDR(nullptr, record), -1);
    EXPECT_EQ(NVX_UDP_ReportChannelStatus(nullptr, 1, 2), -1);
}
