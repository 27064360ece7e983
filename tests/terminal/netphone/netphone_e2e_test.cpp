// Net phone calls end to end: quorlan-host and quorlan-gateway as processes on loopback, the
// engine in this process driven through its exports, states read from the context.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "QLTerminal.h"
#include "host_process.h"
#include "tests/support/packed_field.h"

namespace {

// Context switches of every thread of this process so far: each wake-up of a sleeping thread
// counts one.
long ContextSwitches() {
    // The count adds the voluntary and involuntary counters of each thread listed under
    // /proc/self/task at the time of the call. Threads that have already exited are no longer
    // listed, so a difference of two calls is approximate.
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

class NetphoneE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The host knows the gateway terminal gw and alice. The engine signs in as alice with the
        // password written into c below.
        host = std::make_unique<e2e::Host>(std::vector<std::string>{"gw:gw-secret:1:10", "alice:secret-a"});
        in = NVX_UDP_Init(0);
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(QL_Netphone_Init(&c), 0);
        ASSERT_EQ(QL_Netphone_SetInstance(in), 0);
        std::strcpy(c.terminalName, "alice");
        std::strcpy(c.password, "secret-a");
        std::strcpy(c.serviceHost, "127.0.0.1");
        c.servicePort = host->port();
        ASSERT_EQ(QL_Netphone_Start(), 0);
    }
    void TearDown() override {
        // Teardown runs in reverse of setup: the engine is freed before the gateway, the UDP
        // instance and the host it talks to go away.
        EXPECT_EQ(QL_Netphone_Free(), 0);
        gateway.reset();
        NVX_UDP_Destroy(in);
        host.reset();
    }

    void startGateway(const std::vector<std::string>& extra = {}, const std::string& ringSeconds = "1") {
        std::vector<std::string> argv = {e2e::programPath("quorlan-gateway"), "--port", std::to_string(host->port()),
                                         "--name", "gw", "--password", "gw-secret", "--ring-seconds", ringSeconds};
        argv.insert(argv.end(), extra.begin(), extra.end());
        gateway = std::make_unique<e2e::Process>(argv);
        // The test dials only after the gateway has signed in and printed ready. Without a
        // gateway, a call is not placed at all, as NoGatewayMeansNotPlaced shows.
        ASSERT_EQ(gateway->waitFor("login "), "login 0");
        ASSERT_EQ(gateway->waitFor("ready"), "ready");
    }

    // The engine's thread writes the context: the test reads a copy taken under the engine's lock.
    NetphoneContext view() const {
        NetphoneContext v{};
        QL_Netphone_ReadContext(&v);
        return v;
    }
    int state() const { return view().callState; }
    int reason() const { return view().reason; }
    bool reaches(int s, double seconds = 30) {
        // Polls the call state until it equals s, giving up after the given seconds.
        return e2e::eventually([&] { return state() == s; }, seconds);
    }
    void dial(const char* number) {
        // The number goes into the shared context before QL_Netphone_Call. On failure, the
        // context's reason is shown.
        std::strcpy(c.number, number);
        ASSERT_EQ(QL_Netphone_Call(), 0) << "reason " << reason();
    }

    std::unique_ptr<e2e::Host> host;
    std::unique_ptr<e2e::Process> gateway;
    UdpInstance* in = nullptr;
    NetphoneContext c{};
};

}  // namespace

TEST_F(NetphoneE2E, DialRingConnectHangUp) {
    startGateway();
    dial("5551234");
    // As soon as Call returns, the context already names the gateway and its address, before any
    // progress arrives.
    EXPECT_STREQ(view().gatewayName, "gw");
    EXPECT_STREQ(view().remoteAudioAddress, "127.0.0.1");
    EXPECT_EQ(gateway->waitFor("call "), "call alice 5551234");
    ASSERT_TRUE(reaches(NETPHONE_STATE_RINGING_FAR));
    EXPECT_EQ(testsupport::Packed(view().audioPayloadType), 0) << "the gateway offers PCMU";
    EXPECT_GT(testsupport::Packed(view().remoteAudioPort), 0);
    ASSERT_TRUE(reaches(NETPHONE_STATE_CONNECTED));
    EXPECT_EQ(reason(), 0);
    EXPECT_EQ(QL_Netphone_Hangup(), 0);
    // Hangup brings the state back to idle before it returns, and the audio payload type is reset
    // to -1.
    EXPECT_EQ(state(), NETPHONE_STATE_IDLE);
    EXPECT_EQ(testsupport::Packed(view().audioPayloadType), -1);
    EXPECT_EQ(gateway->waitFor("hangup "), "hangup alice");
}

TEST_F(NetphoneE2E, RefusedAndUnknownNumbersCarryTheirReason) {
    // The gateway is told to refuse 110 with reason 3. The test expects 12ab, which holds letters,
    // to come back with reason 4.
    startGateway({"--refuse", "110=3"});
    struct Case {
        const char* number;
        int reason;
    } cases[] = {{"110", 3}, {"12ab", 4}};
    for (const auto& k : cases) {
        dial(k.number);
        ASSERT_TRUE(reaches(NETPHONE_STATE_LOST_BEFORE_CONNECT)) << k.number;
        EXPECT_EQ(reason(), k.reason) << k.number;
        // Each lost call must be hung up locally before the next number can be dialled.
        EXPECT_EQ(QL_Netphone_Hangup(), 0);
    }
}

TEST_F(NetphoneE2E, IncomingCallAnsweredAndEndedByTheFarSide) {
    startGateway();
    // The gateway rings alice only if her engine is signed in, so the test waits for that first.
    ASSERT_TRUE(e2e::eventually([&] { return NVX_UDP_GetServerStatus(in) == 3; })) << "the engine logs in by itself";
    gateway->writeLine("ring alice 7770001");
    ASSERT_TRUE(reaches(NETPHONE_STATE_INCOMING_RINGING));
    EXPECT_STREQ(view().number, "7770001");
    EXPECT_STREQ(view().gatewayName, "gw");
    // Touch tones are refused with -1 while an incoming call rings.
    EXPECT_EQ(QL_Netphone_DialKey('1'), -1) << "no touch tones on an incoming call";
    EXPECT_EQ(QL_Netphone_AcceptCall(), 0);
    EXPECT_EQ(state(), NETPHONE_STATE_INCOMING_CONNECTED);
    EXPECT_EQ(gateway->waitFor("answered "), "answered alice");
    gateway->writeLine("hangup alice");
    ASSERT_TRUE(reaches(NETPHONE_STATE_INCOMING_ENDED));
    // The far side's hang-up leaves the call in the incoming-ended state with that reason until
    // the local Hangup returns it to idle.
    EXPECT_EQ(reason(), NETPHONE_REASON_FAR_SIDE_GONE);
    EXPECT_EQ(QL_Netphone_Hangup(), 0);
    EXPECT_EQ(state(), NETPHONE_STATE_IDLE);
}

// Signed in and without a call, the engine thread sleeps until a signalling block, its once-a-second
// sign-in or its gateway check: a thread that looked for work every millisecond would wake about
// 2,000 times in these two seconds.
TEST_F(NetphoneE2E, AnIdleEngineSleepsUntilThereIsWork) {
    ASSERT_TRUE(e2e::eventually([&] { return NVX_UDP_GetServerStatus(in) == 3; })) << "the engine logs in by itself";
    // The count covers every thread of this process, including the test framework's, so the limit
    // of 300 leaves room for them while staying far below a polling loop.
    const long before = ContextSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long wakes = ContextSwitches() - before;
    EXPECT_LT(wakes, 300) << "context switches of the idle process in two seconds";
    // It still wakes at once for a call.
    startGateway();
    gateway->writeLine("ring alice 7770001");
    ASSERT_TRUE(reaches(NETPHONE_STATE_INCOMING_RINGING));
    EXPECT_EQ(QL_Netphone_Hangup(), 0);
}

TEST_F(NetphoneE2E, NoGatewayMeansNotPlaced) {
    std::strcpy(c.number, "5551234");
    // With no gateway running, Call fails at once, gives the not-placed reason and leaves the
    // state idle.
    EXPECT_EQ(QL_Netphone_Call(), -1);
    EXPECT_EQ(reason(), NETPHONE_REASON_NOT_PLACED);
    EXPECT_EQ(state(), NETPHONE_STATE_IDLE);
}

TEST_F(NetphoneE2E, GatewayLossEndsTheCall) {
    // A ring time of 0 lets the call connect without ringing first.
    startGateway({}, "0");
    dial("5551234");
    ASSERT_TRUE(reaches(NETPHONE_STATE_CONNECTED));
    gateway->stop();
    // Without the shortened silence limit used in the media tests, loss is noticed only after the
    // engine's default silence time, hence the 60 s wait.
    ASSERT_TRUE(reaches(NETPHONE_STATE_LOST_AFTER_CONNECT, 60));
    EXPECT_EQ(reason(), NETPHONE_REASON_FAR_SIDE_GONE);
}

// Two net-phone users in two quorlan-phone processes, bridged by the gateway through a number.
TEST(NetphoneBridgeE2E, GatewayBridgesTwoUsersByNumber) {
    e2e::Host host({"gw:gw-secret:1:10", "alice:secret-a", "bob:secret-b"});
    const std::string port = std::to_string(host.port());
    e2e::Process gateway({e2e::programPath("quorlan-gateway"), "--port", port, "--name", "gw", "--password",
                          "gw-secret", "--user", "100=alice", "--user", "200=bob"});
    ASSERT_EQ(gateway.waitFor("ready"), "ready");
    auto phone = [&](const char* name, const char* password) {
        auto p = std::make_unique<e2e::Process>(std::vector<std::string>{
            e2e::programPath("quorlan-phone"), "--port", port, "--name", name, "--password", password});
        EXPECT_EQ(p->waitFor("ready"), "ready");
        return p;
    };
    auto alice = phone("alice", "secret-a");
    auto bob = phone("bob", "secret-b");
    // The gateway can ring bob only once his engine has signed in.
    ASSERT_EQ(bob->waitFor("signed"), "signed in");
    EXPECT_EQ(alice->ask("dial 200", "result dial"), "result dial 0");
    EXPECT_EQ(alice->waitFor("state 2"), "state 2 0 200");
    EXPECT_EQ(bob->waitFor("state 11"), "state 11 0 100") << "bob sees alice's number";
    EXPECT_EQ(bob->ask("answer", "result answer"), "result answer 0");
    // The gateway joins the two calls only once bob has answered.
    EXPECT_EQ(gateway.waitFor("bridged "), "bridged alice bob");
    EXPECT_EQ(alice->waitFor("state 3"), "state 3 0 200");
    EXPECT_EQ(bob->ask("hangup", "result hangup"), "result hangup 0");
    // Bob's hang-up reaches alice with reason 6. She still has to hang up herself to reach state
    // 0.
    EXPECT_EQ(alice->waitFor("state 4"), "state 4 6 200") << "alice hears that the far side hung up";
    EXPECT_EQ(alice->ask("hangup", "result hangup"), "result hangup 0");
    EXPECT_EQ(alice->waitFor("state 0"), "state 0 0 200");
}
