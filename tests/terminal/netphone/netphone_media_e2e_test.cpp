// Net phone calls that carry sound, end to end on loopback: quorlan-host, quorlan-gateway and
// quorlan-phone as processes, each phone's microphone a WAV tone and its speaker a WAV file; and
// the engine in this process for gateway loss and stopping.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QLTerminal.h"
#include "host_process.h"
#include "platform/audio/wav_file.h"
#include "tests/support/files.h"
#include "tests/support/net_phone.h"
#include "tests/support/wait.h"
#include "tests/support/tone.h"
#include "tests/support/packed_field.h"

namespace {

using namespace std::chrono_literals;

// A quarter second past the settling time is enough to tell which tone dominates. How much more
// is recorded depends on the machine: a starved media ticker catches up by dropping blocks.
constexpr std::size_t kEnoughToJudge = 2000;

// These are the gateway's terminal with password g, and alice and bob with passwords a and b,
// matching the arguments that the helpers below pass.
const std::vector<std::string> kTerminals = {"gw:g:1:10", "alice:a", "bob:b"};

struct MediaCall : ::testing::Test {
    // A ring time of 0 connects calls at once; extra chooses the audio mode, codec or user map.
    std::unique_ptr<e2e::Process> gateway(std::vector<std::string> extra) {
        std::vector<std::string> argv = {e2e::programPath("quorlan-gateway"), "--port", std::to_string(host.port()),
                                         "--name", "gw", "--password", "g", "--ring-seconds", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto p = std::make_unique<e2e::Process>(argv);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void.
        EXPECT_EQ(p->waitFor("ready"), "ready") << "quorlan-gateway";
        return p;
    }
    std::unique_ptr<e2e::Process> phone(const std::string& name, const std::string& password, double hz) {
        return e2e::StartNetPhone(dir.path(), host.port(), name, password, hz);
    }
    // Reads back the samples that the named phone's speaker wrote into the same folder.
    std::vector<std::int16_t> heard(const std::string& name) { return e2e::NetPhoneHeard(dir.path(), name); }
    // The test waits for "audio off" before quitting, so the speaker file is complete before heard
    // reads it. A clean exit must give code 0.
    static void endCall(e2e::Process& p) {
        EXPECT_EQ(p.ask("hangup", "result hangup"), "result hangup 0");
        EXPECT_EQ(p.waitFor("audio off"), "audio off");
        p.writeLine("quit");
        EXPECT_EQ(p.wait(), 0);
    }

    testsupport::TempDir dir;
    // Members are built in declaration order, so each test gets its own folder and a fresh host
    // with kTerminals.
    e2e::Host host{kTerminals};
};

TEST_F(MediaCall, EchoGatewayReturnsTheCallersToneInPcmuAndG729) {
    // Each codec gets a new gateway and phone; both processes from the last round are destroyed at
    // the end of each loop pass.
    for (const char* codec : {"pcmu", "g729"}) {
        SCOPED_TRACE(codec);
        auto gw = gateway({"--audio", "echo", "--codec", codec});
        auto alice = phone("alice", "a", 1000);
        ASSERT_TRUE(e2e::Dial(*alice, "5551234"));
        const auto lines = e2e::WaitForEach(*alice, {"state 3", "audio on"});
        EXPECT_EQ(lines[0], "state 3 0 5551234");
        // The payload type in "audio on" is 18 for G.729 and 0 for PCMU.
        EXPECT_EQ(lines[1], std::string("audio on ") + (std::strcmp(codec, "g729") == 0 ? "18" : "0"));
        // 2.5 s at about 50 packets a second gives roughly 125 packets each way; the checks ask
        // for more than 50, which leaves a wide margin.
        std::this_thread::sleep_for(2500ms);
        const std::string stats = gw->ask("stats alice", "stats alice");
        unsigned long received = 0, sent = 0;
        // Both counters must be parsed, or the stats line is shown.
        ASSERT_EQ(std::sscanf(stats.c_str(), "stats alice received %lu sent %lu", &received, &sent), 2) << stats;
        EXPECT_GT(received, 50u) << "about 50 packets a second reach the gateway";
        EXPECT_GT(sent, 50u);
        endCall(*alice);
        const auto x = heard("alice");
        ASSERT_GE(x.size(), kEnoughToJudge) << "enough of the call was recorded";
        EXPECT_TRUE(testsupport::ToneDominates(x, 1000)) << "the caller hears its own 1 kHz tone back";
    }
}

TEST_F(MediaCall, ToneGatewayIsHeardAndKeysArriveInOrderOnce) {
    auto gw = gateway({"--audio", "tone", "--tone-hz", "700"});
    auto alice = phone("alice", "a", 1000);
    // A key without a call is refused with -1.
    EXPECT_EQ(alice->ask("key 1", "result key"), "result key -1") << "no touch tones without a call";
    ASSERT_TRUE(e2e::Dial(*alice, "5551234"));
    ASSERT_EQ(e2e::WaitForEach(*alice, {"state 3", "audio on"})[1], "audio on 0");
    const std::string keys = "12#9*";
    // All five keys are sent before any report is read. The gateway must then list them in the
    // same order.
    for (char key : keys) EXPECT_EQ(alice->ask(std::string("key ") + key, "result key"), "result key 0") << key;
    for (char key : keys) EXPECT_EQ(gw->waitFor("dtmf "), std::string("dtmf alice ") + key);
    std::this_thread::sleep_for(1500ms);
    // Anything the gateway printed since the last key comes before this answer.
    gw->writeLine("stats alice");
    // rfind with position 0 is a starts-with test. Lines are read until the stats answer, and any
    // dtmf line seen before it would be a repeated key.
    for (std::string line = gw->readLine(); line.rfind("stats", 0) != 0; line = gw->readLine()) {
        ASSERT_FALSE(line.empty()) << "the gateway's output ended";
        EXPECT_NE(line.rfind("dtmf", 0), 0u) << "each key is reported once: " << line;
    }
    endCall(*alice);
    const auto x = heard("alice");
    ASSERT_GE(x.size(), kEnoughToJudge);
    EXPECT_TRUE(testsupport::ToneDominates(x, 700)) << "the caller hears the gateway's 700 Hz tone";
}

TEST_F(MediaCall, TwoBridgedUsersHearEachOther) {
    auto gw = gateway({"--user", "100=alice", "--user", "200=bob"});
    // Each side plays its own tone, 600 Hz for alice and 1000 Hz for bob, so the recordings show
    // which way sound went.
    auto alice = phone("alice", "a", 600);
    auto bob = phone("bob", "b", 1000);
    // The gateway can ring bob only once his engine has signed in.
    ASSERT_EQ(bob->waitFor("signed"), "signed in");
    EXPECT_EQ(alice->ask("dial 200", "result dial"), "result dial 0");
    EXPECT_EQ(alice->waitFor("state 2"), "state 2 0 200");
    ASSERT_EQ(bob->waitFor("state 11"), "state 11 0 100");
    EXPECT_EQ(bob->ask("answer", "result answer"), "result answer 0");
    // Bob's stream starts with his answer; alice must then reach state 3 and start her audio, in
    // that order.
    ASSERT_EQ(bob->waitFor("audio on"), "audio on 0");
    ASSERT_EQ(e2e::WaitForEach(*alice, {"state 3", "audio on"}), (std::vector<std::string>{"state 3 0 200", "audio on 0"}));
    // Three seconds of sound flow both ways before bob ends the call.
    std::this_thread::sleep_for(3s);
    // endCall also makes bob quit, so his recording is complete.
    endCall(*bob);
    ASSERT_EQ(alice->waitFor("state 4"), "state 4 6 200") << "alice hears that the far side hung up";
    EXPECT_EQ(alice->waitFor("audio off"), "audio off") << "and her stream stops with the call";
    alice->writeLine("quit");
    // Alice's exit code is not checked; the wait only makes sure her speaker file is finished.
    alice->wait();
    const auto atAlice = heard("alice"), atBob = heard("bob");
    ASSERT_GE(atAlice.size(), kEnoughToJudge);
    ASSERT_GE(atBob.size(), kEnoughToJudge);
    // Each side hearing the other's tone, not its own, shows that the bridge carries sound in both
    // directions.
    EXPECT_TRUE(testsupport::ToneDominates(atAlice, 1000)) << "alice hears bob's 1 kHz";
    EXPECT_TRUE(testsupport::ToneDominates(atBob, 600)) << "bob hears alice's 600 Hz";
}

// --- the engine in this process ---

int threadCount() {
    // Each entry of /proc/self/task other than "." and ".." is one thread of this process.
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

struct EngineInProcess : MediaCall {
    void SetUp() override {
        // This WAV file is the virtual microphone that the engine plays into the call.
        platform::audio::WriteWav(dir.path() / "in.wav", testsupport::Tone(1000, 8000));
        setenv("ORVANE_AUDIO", "virtual", 1);
        setenv("ORVANE_AUDIO_IN", (dir.path() / "in.wav").c_str(), 1);
        setenv("ORVANE_AUDIO_OUT", (dir.path() / "out.wav").c_str(), 1);
        // A gateway that falls silent is taken for lost after 3 s instead of 30 s.
        setenv("QLTERMINAL_TEST_SILENCE_MS", "3000", 1);
        in = NVX_UDP_Init(0);
        // If an ASSERT here fails, SetUp returns early and in may stay null, which TearDown
        // checks.
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(QL_Netphone_Init(&c), 0);
        ASSERT_EQ(QL_Netphone_SetInstance(in), 0);
        std::strcpy(c.terminalName, "alice");
        std::strcpy(c.password, "a");
        std::strcpy(c.serviceHost, "127.0.0.1");
        c.servicePort = host.port();
    }
    void TearDown() override {
        QL_Netphone_Free();
        if (in) NVX_UDP_Destroy(in);
        unsetenv("ORVANE_AUDIO");
        unsetenv("ORVANE_AUDIO_IN");
        unsetenv("ORVANE_AUDIO_OUT");
        unsetenv("QLTERMINAL_TEST_SILENCE_MS");
    }
    // The engine's thread writes the context: the test reads a copy taken under the engine's lock.
    NetphoneContext view() const {
        NetphoneContext v{};
        QL_Netphone_ReadContext(&v);
        return v;
    }
    int state() const { return view().callState; }
    // The client's poll: media starts on this thread.
    bool reaches(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return testsupport::waitUntil(
            [&] {
                // Each poll runs QL_MainThreadProcess, so the stream can start while the test
                // waits.
                QL_MainThreadProcess();
                return done();
            },
            timeout);
    }

    UdpInstance* in = nullptr;
    NetphoneContext c{};
};

TEST_F(EngineInProcess, GatewayLossStopsTheStreamsAndLeavesNoThreadBehind) {
    auto gw = gateway({"--audio", "echo"});
    ASSERT_EQ(QL_Netphone_Start(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return NVX_UDP_GetServerStatus(in) == 3; }, 30s));
    // The baseline is taken after sign-in but before the call, so it already includes the engine's
    // own threads.
    const int before = threadCount();
    std::strcpy(c.number, "5551234");
    ASSERT_EQ(QL_Netphone_Call(), 0);
    ASSERT_TRUE(reaches([&] { return state() == NETPHONE_STATE_CONNECTED && view().audioStream != 0; }, 30s));
    // The local audio port is expected to be 6000 or higher.
    EXPECT_GE(testsupport::Packed(view().localAudioPort), 6000);
    EXPECT_NE(testsupport::Packed(view().audioSession), 0u);
    EXPECT_NE(testsupport::Packed(view().audioEventQueue), 0u);
    EXPECT_EQ(QL_Netphone_DialKey('5'), 0);
    EXPECT_EQ(gw->waitFor("dtmf"), "dtmf alice 5");
    EXPECT_GT(threadCount(), before) << "the stream runs threads of its own";
    // SIGKILL stops the gateway without a hang-up, so the engine has to notice the silence, after
    // 3 s here.
    gw->signal(SIGKILL);
    ASSERT_TRUE(reaches([&] { return state() == NETPHONE_STATE_LOST_AFTER_CONNECT; }, 60s));
    EXPECT_EQ(testsupport::Packed(view().reason), NETPHONE_REASON_FAR_SIDE_GONE);
    // The stream and session handles return to 0 when the call is lost.
    EXPECT_EQ(testsupport::Packed(view().audioStream), 0u) << "the engine stopped the stream with the call";
    EXPECT_EQ(testsupport::Packed(view().audioSession), 0u);
    EXPECT_EQ(QL_Netphone_DialKey('5'), -1);
    // Stream threads may take a moment to exit, so the count is polled for up to 5 s.
    EXPECT_TRUE(testsupport::waitUntil([&] { return threadCount() <= before; }, 5s))
        << "no stream thread left: " << threadCount() << " threads, " << before << " before the call";
    EXPECT_EQ(QL_Netphone_Hangup(), 0);
}

// A busy user-interface thread may start the stream only once the call is connected, after every
// progress of the gateway: the stream still goes to the gateway's port.
TEST_F(EngineInProcess, MediaStartedAfterTheConnectReachesTheGateway) {
    auto gw = gateway({"--audio", "echo"});
    ASSERT_EQ(QL_Netphone_Start(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return NVX_UDP_GetServerStatus(in) == 3; }, 30s));
    std::strcpy(c.number, "5551234");
    // Call is retried until it returns 0 or 30 s pass.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QL_Netphone_Call() == 0; }, 30s));
    ASSERT_EQ(gw->waitFor("connected"), "connected alice 5551234");
    // waitUntil, not reaches, is used here, so QL_MainThreadProcess has not yet run. The stream
    // can start only at the next step, after the gateway's every progress.
    ASSERT_TRUE(testsupport::waitUntil([&] { return state() == NETPHONE_STATE_CONNECTED; }, 30s));
    EXPECT_NE(testsupport::Packed(view().remoteAudioPort), 0) << "the connected call still names the gateway's port";
    // The first main-thread processing starts the stream now, late.
    ASSERT_TRUE(reaches([&] { return view().audioStream != 0; }, 30s));
    EXPECT_EQ(QL_Netphone_DialKey('7'), 0);
    // The key reaching the gateway shows that the late stream went to the gateway's port.
    EXPECT_EQ(gw->waitFor("dtmf"), "dtmf alice 7") << "the stream reaches the gateway";
    EXPECT_EQ(QL_Netphone_Hangup(), 0);
}

TEST_F(EngineInProcess, StopDuringAConnectedCallHangsUpAndReturnsWithinASecond) {
    auto gw = gateway({"--audio", "echo"});
    ASSERT_EQ(QL_Netphone_Start(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return NVX_UDP_GetServerStatus(in) == 3; }, 30s));
    std::strcpy(c.number, "5551234");
    ASSERT_TRUE(testsupport::waitUntil([&] { return QL_Netphone_Call() == 0; }, 30s));
    ASSERT_TRUE(reaches([&] { return state() == NETPHONE_STATE_CONNECTED && view().audioStream != 0; }, 30s));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QL_Netphone_Stop(), 0);
    // Stop must hang up and return in under a second, leaving the state idle and no stream.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(state(), NETPHONE_STATE_IDLE);
    EXPECT_EQ(testsupport::Packed(view().audioStream), 0u);
    EXPECT_EQ(gw->waitFor("hangup"), "hangup alice") << "the gateway heard the hang-up";
}

TEST_F(EngineInProcess, StopDuringASignInToASilentHostReturnsWithinASecond) {
    // A host that takes datagrams and never answers.
    const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&a), &length), 0);
    c.servicePort = ntohs(a.sin_port);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(QL_Netphone_Start(), 0);
        // The waits grow to 300, 700 and 1100 ms, so each Stop lands at a different point of a
        // sign-in that repeats about once a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 400 * round));  // the sign-in is under way
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(QL_Netphone_Stop(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "round " << round;
    }
    // The silent socket is closed only after all three rounds have stopped the engine.
    close(silent);
}

}  // namespace
