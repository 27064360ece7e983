// orvane-cli's net phone end to end: lumafon-server, quorlan-host accepting the server's users,
// quorlan-gateway playing a tone, and a client that dials, sends a touch tone, hears the tone
// through the virtual audio backend and hangs up. Everything listens on an address of its own
// (127.0.13.x), since the engine signs in at the message server's address, port 8899.

#include "platform/audio/wav_file.h"
#include "tests/support/orvane_cli_fixture.h"
#include "tests/support/tone.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

class PhoneEndToEnd : public EndToEnd {
protected:
    // Each test listens on an address of its own: the tests run side by side, all on port 8899.
    void SetUp() override {
        EndToEnd::SetUp();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        serverHost = name.rfind("Dial", 0) == 0 ? "127.0.13.1" : "127.0.13.2";
    }
    void startPhoneServices() {
        startServer();
        // The host keeps its own database, takes its accounts from the server's database in the
        // test folder, and is given a terminal whose leading gw and g match the gateway's --name
        // and --password below.
        host = spawn({}, kProgramDir / "quorlan-host",
                     {"--db", (dir / "host.db").string(), "--bind", serverHost, "--port", "8899", "--accounts",
                      (dir / "server.db").string(), "--terminal", "gw:g:1:10"},
                     dir / "host.err");
        // Each service's ready line is awaited before the next starts, so the gateway does not
        // sign in to a host that is not yet listening.
        ASSERT_NE(host->waitFor({"listening on UDP"}, 30s), "") << host->output();
        gateway = spawn({}, kProgramDir / "quorlan-gateway",
                        {"--host", serverHost, "--port", "8899", "--name", "gw", "--password", "g", "--audio", "tone", "--tone-hz", "700", "--ring-seconds", "1"},
                        dir / "gateway.err");
        ASSERT_NE(gateway->waitFor({"ready"}, 30s), "") << gateway->output();
    }
    std::unique_ptr<Process> host, gateway;
};

TEST_F(PhoneEndToEnd, DialHearTheGatewaySendAKeyAndHangUp) {
    startPhoneServices();
    ::setenv("ORVANE_AUDIO", "virtual", 1);
    ::setenv("ORVANE_AUDIO_OUT", (dir / "heard.wav").c_str(), 1);
    Process& c = login("10001");
    ::unsetenv("ORVANE_AUDIO");
    ::unsetenv("ORVANE_AUDIO_OUT");

    // A key pressed before any call exists is refused with an error rather than sent.
    c.send("phone-key 5");
    EXPECT_NE(c.waitFor({"error", "no touch tone sent: 5"}), "") << "no call yet\n" << c.output();
    c.send("dial 5551234");
    // State 2 is reported first, then state 3 once the gateway has seen the call; keys are sent
    // only after state 3.
    EXPECT_NE(c.waitFor({"call-state", "state=2", "reason=0", "number=5551234"}, 30s), "") << c.output();
    EXPECT_NE(gateway->waitFor({"call 10001 5551234"}), "") << gateway->output();
    ASSERT_NE(c.waitFor({"call-state", "state=3", "reason=0", "number=5551234"}, 30s), "") << c.output();
    c.send("phone-key 5");
    c.send("phone-key #");
    EXPECT_NE(gateway->waitFor({"dtmf 10001 5"}, 10s), "") << gateway->output();
    EXPECT_NE(gateway->waitFor({"dtmf 10001 #"}, 10s), "") << gateway->output();
    // The call is held open for two seconds so the heard file collects more audio than the check
    // below needs.
    std::this_thread::sleep_for(2s);
    c.send("hangup");
    EXPECT_NE(c.waitFor({"call-state", "state=0", "reason=0"}, 10s), "") << c.output();
    EXPECT_NE(gateway->waitFor({"hangup 10001"}, 10s), "") << gateway->output();
    // A second hangup, with no call left, reports an error instead of ending anything.
    c.send("hangup");
    EXPECT_NE(c.waitFor({"error", "no call to hang up"}), "") << c.output();

    auto heard = platform::audio::ReadWav((dir / "heard.wav").string());
    ASSERT_TRUE(heard && heard->size() > 8000) << "a second of the call was played";
    // The tone check skips the first 4000 samples, so only audio from later in the call is tested
    // for the gateway's 700 Hz.
    EXPECT_TRUE(testsupport::ToneDominates({heard->data() + 4000, heard->size() - 4000}, 700))
        << "the client heard the gateway's 700 Hz tone";
}

// Starts the same services by hand, but with a gateway that refuses 110 with 3 and plays no tone;
// the client reports state 5 with reason 3 and then falls back to state 0.
TEST_F(PhoneEndToEnd, RefusedNumberReportsItsReasonAndIsHungUp) {
    startServer();
    host = spawn({}, kProgramDir / "quorlan-host",
                 {"--db", (dir / "host.db").string(), "--bind", serverHost, "--port", "8899", "--accounts",
                  (dir / "server.db").string(), "--terminal", "gw:g:1:10"},
                 dir / "host.err");
    ASSERT_NE(host->waitFor({"listening on UDP"}, 30s), "");
    gateway = spawn({}, kProgramDir / "quorlan-gateway",
                    {"--host", serverHost, "--port", "8899", "--name", "gw", "--password", "g", "--refuse", "110=3"},
                    dir / "gateway.err");
    ASSERT_NE(gateway->waitFor({"ready"}, 30s), "");
    Process& c = login("10001");
    c.send("dial 110");
    EXPECT_NE(c.waitFor({"call-state", "state=5", "reason=3", "number=110"}, 30s), "") << c.output();
    EXPECT_NE(c.waitFor({"call-state", "state=0", "reason=0"}, 10s), "") << "an ended call is hung up\n" << c.output();
}

}  // namespace
}  // namespace orvane::e2e
