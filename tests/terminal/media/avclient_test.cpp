// The audio client's refusals, in one process and without a service host: every start that lacks
// something is refused at once, before any login is tried, and leaves the record registered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "QLTerminal.h"
#include "tests/support/packed_field.h"

namespace {

using namespace std::chrono_literals;

// With no record registered through QL_AVClient_Init, each of these calls returns -1, and Init
// itself refuses a null record.
TEST(AudioClient, CallsWithoutARegisteredClientAreRefused) {
    EXPECT_EQ(QL_AVClient_Init(nullptr), -1);
    EXPECT_EQ(QL_AVClient_Start(), -1);
    EXPECT_EQ(QL_AVClient_Stop(), -1);
    UdpInstance* in = NVX_UDP_Init(0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(QL_AVClient_SetInstance(in), -1);
    NVX_UDP_Destroy(in);
}

TEST(AudioClient, AStartThatLacksSomethingIsRefusedAtOnceWithoutALogin) {
    ::setenv("ORVANE_AUDIO", "virtual", 1);
    UdpInstance* in = NVX_UDP_Init(0);
    WaveOperation* wave = QL_WaveOperation_Init("refusals");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(wave, nullptr);

    AVClientRecord record, second;
    // The record is filled with 0x5a first, so the checks below show that Init writes each field
    // itself. It sets the device numbers and reserved3 to -1, the state to idle, and an empty
    // terminal name.
    std::memset(&record, 0x5a, sizeof record);
    ASSERT_EQ(QL_AVClient_Init(&record), 0);
    // While the first record is registered, Init refuses any other.
    EXPECT_EQ(QL_AVClient_Init(&second), -1) << "one client per process";
    EXPECT_EQ(testsupport::Packed(record.waveInDevice), -1);
    EXPECT_EQ(testsupport::Packed(record.waveOutDevice), -1);
    EXPECT_EQ(testsupport::Packed(record.reserved3), -1);
    EXPECT_EQ(testsupport::Packed(record.state), AVCLIENT_STATE_IDLE);
    EXPECT_EQ(record.terminalName[0], 0);
    // Null objects are refused even while a record is registered.
    EXPECT_EQ(QL_AVClient_SetInstance(nullptr), -1);
    EXPECT_EQ(QL_AVClient_SetWaveOperation(nullptr), -1);

    // A service host that does not exist: a login would take seconds to give up.
    std::strcpy(record.serviceHost, "127.0.0.1");
    record.servicePort = 9;
    std::strcpy(record.password, "secret");
    const struct {
        const char* what;
        const char* own;
        const char* peer;
        bool instance, wave;
    } cases[] = {
        {"no instance", "alice", "bob", false, true},
        {"no wave object", "alice", "bob", true, false},
        {"no own name", "", "bob", true, true},
        {"no peer name", "alice", "", true, true},
        {"the peer is the own name", "alice", "alice", true, true},
        {"a peer name too long for the packets", "alice", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", true, true},
    };
    for (const auto& c : cases) {
        std::strcpy(record.terminalName, c.own);
        std::strcpy(record.peerName, c.peer);
        // Both handles are cleared before each case, so a case that skips a setter lacks that
        // object instead of keeping it from the case before.
        record.instanceHandle = 0;
        record.waveOperation = 0;
        if (c.instance) {
            ASSERT_EQ(QL_AVClient_SetInstance(in), 0);
        }
        if (c.wave) {
            ASSERT_EQ(QL_AVClient_SetWaveOperation(wave), 0);
        }
        const auto start = std::chrono::steady_clock::now();
        // Each refusal must come back within 200 ms, much sooner than a login to the absent host
        // could fail. Unlike a start whose peer cannot be connected, it leaves the failure field
        // at 0 and the state idle.
        EXPECT_EQ(QL_AVClient_Start(), -1) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << c.what << ": no login was tried";
        EXPECT_EQ(testsupport::Packed(record.failed), 0) << c.what;
        EXPECT_EQ(testsupport::Packed(record.state), AVCLIENT_STATE_IDLE) << c.what;
    }
    // The last case called both setters, so both handles are still set after the loop.
    EXPECT_NE(testsupport::Packed(record.instanceHandle), 0u);
    EXPECT_NE(testsupport::Packed(record.waveOperation), 0u);
    EXPECT_NE(NVX_UDP_GetServerStatus(in), 3) << "never logged in";

    // Still registered: Stop unregisters it, and then Init takes a record again.
    EXPECT_EQ(QL_AVClient_Stop(), 0);
    // The first Stop unregistered the record, so a second Stop is refused and Init accepts another
    // record.
    EXPECT_EQ(QL_AVClient_Stop(), -1);
    EXPECT_EQ(QL_AVClient_Init(&second), 0);
    EXPECT_EQ(QL_AVClient_Stop(), 0);

    QL_WaveOperation_Destroy(wave);
    NVX_UDP_Destroy(in);
    ::unsetenv("ORVANE_AUDIO");
}

}  // namespace
