// Refusals and registration of the net phone exports, through the shared library.

#include <gtest/gtest.h>

#include <cstring>

#include "QLTerminal.h"

TEST(NetphoneExports, RegistrationAndRefusals) {
    NetphoneContext c;
    std::memset(&c, 0x5a, sizeof c);
    EXPECT_EQ(QL_Netphone_Init(nullptr), -1);
    EXPECT_EQ(QL_Netphone_Start(), -1) << "no context";
    ASSERT_EQ(QL_Netphone_Init(&c), 0);
    NetphoneContext other{};
    EXPECT_EQ(QL_Netphone_Init(&other), -1) << "one context at a time";
    // Init fills the context.
    EXPECT_EQ(c.callState, 0);
    EXPECT_EQ(c.audioPayloadType, -1);
    EXPECT_EQ(c.videoPayloadType, -1);
    EXPECT_EQ(c.waveInDevice, -1);
    EXPECT_EQ(c.waveOutDevice, -1);
    EXPECT_EQ(c.cameraIndex, -1);
    EXPECT_EQ(c.terminalName[0], 0);
    EXPECT_EQ(c.gatewayValueA, 0);
    // Without an instance nothing can be placed; idle refuses hang-up and touch tones.
    EXPECT_EQ(QL_Netphone_Call(), -1);
    EXPECT_EQ(QL_Netphone_Hangup(), -1);
    EXPECT_EQ(QL_Netphone_DialKey('5'), -1);
    c.callState = NETPHONE_STATE_INCOMING_CONNECTED;
    EXPECT_EQ(QL_Netphone_DialKey('5'), -1) << "touch tones only in an outgoing connected call";
    c.callState = NETPHONE_STATE_IDLE;
    EXPECT_EQ(QL_MainThreadProcess(), 0);
    EXPECT_EQ(QL_Netphone_Free(), 0);
    EXPECT_EQ(QL_Netphone_Free(), -1);
    EXPECT_EQ(QL_Netphone_Init(&other), 0) << "free unregisters";
    EXPECT_EQ(QL_Netphone_Free(), 0);
}

TEST(NetphoneExports, ReportsNeedAnInstance) {
    std::uint8_t record[174] = {};
    EXPECT_EQ(NVX_UDP_ReportCDR(nullptr, record), -1);
    EXPECT_EQ(NVX_UDP_ReportChannelStatus(nullptr, 1, 2), -1);
}
