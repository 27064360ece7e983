// Audio conversations end to end: lumafon-server and two orvane-cli on loopback with the virtual
// audio backend. A records a tone, B the hiss of a quiet room; B's output file must hold A's
// tone and A's output must hold sound, the speech must have gone over the direct path (the server
// relays no CMD_AUDIO_DATA), and stopping ends both sides with the right events.

#include <cstdlib>

#include "platform/audio/wav_file.h"
#include "tests/support/orvane_cli_fixture.h"
#include "tests/support/tone.h"
#include "tests/support/wait.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
class AudioEndToEnd : public EndToEnd {
protected:
    // Logs a client in with the virtual audio backend recording `in` (empty: silence) and playing
    // into `out`.
    Process& loginWithAudio(const std::string& user, const std::filesystem::path& in, const std::filesystem::path& out) {
        ::setenv("ORVANE_AUDIO", "virtual", 1);
        ::setenv("ORVANE_AUDIO_IN", in.c_str(), 1);
        ::setenv("ORVANE_AUDIO_OUT", out.c_str(), 1);
        Process& p = login(user);
        for (const char* name : {"ORVANE_AUDIO", "ORVANE_AUDIO_IN", "ORVANE_AUDIO_OUT"}) ::unsetenv(name);
        return p;
    }
};

// The samples of a WAV file once it holds at least `seconds` of audio; empty after the limit.
std::vector<std::int16_t> waitForAudio(const std::filesystem::path& wav, double seconds) {
    std::vector<std::int16_t> found;
    testsupport::waitUntil(
        [&] {
            auto samples = platform::audio::ReadWav(wav.string());
            if (!samples || samples->size() < static_cast<std::size_t>(seconds * 8000)) return false;
            found = std::move(*samples);
            return true;
        },
        60s);
    return found;
}

TEST_F(AudioEndToEnd, ToneCrossesTheDirectLinkAndStopEndsBothSides) {
    startServer();
    ASSERT_TRUE(platform::audio::WriteWav((dir / "a_in.wav").string(), testsupport::Tone(1000, 16000)));
    ASSERT_TRUE(platform::audio::WriteWav((dir / "b_in.wav").string(), testsupport::Noise(16000, 300)));
    Process& a = loginWithAudio("10001", dir / "a_in.wav", dir / "a_out.wav");
    Process& b = loginWithAudio("10002", dir / "b_in.wav", dir / "b_out.wav");
    // Both see each other with a sound device before the invitation.
    ASSERT_NE(a.waitFor({"presence", "number=10002"}, 30s), "") << a.output();

    a.send("audio 10002");
    ASSERT_NE(a.waitFor({"audio-offer", "direction=inviting", "peer=10002"}), "") << a.output();
    ASSERT_NE(b.waitFor({"audio-offer", "direction=invited", "peer=10001"}), "") << b.output();
    b.send("audio-accept 10001");
    ASSERT_NE(b.waitFor({"audio-state", "peer=10001", "state=active"}), "") << b.output();
    ASSERT_NE(a.waitFor({"audio-state", "peer=10002", "state=active"}), "") << a.output();

    auto atB = waitForAudio(dir / "b_out.wav", 1.5);
    auto atA = waitForAudio(dir / "a_out.wav", 1.5);
    ASSERT_FALSE(atB.empty()) << "no speech reached B\n" << a.output() << b.output();
    ASSERT_FALSE(atA.empty()) << "no speech reached A\n" << a.output() << b.output();
    // The codec settles within a few frames; the rest carries each side's tone.
    EXPECT_TRUE(testsupport::ToneDominates({atB.data() + 2400, atB.size() - 2400}, 1000));
    EXPECT_GT(testsupport::Energy(atA), 100.0) << "B's hiss reached A";

    a.send("audio-stop 10002");
    EXPECT_NE(a.waitFor({"audio-end", "peer=10002", "reason=stopped", "by-peer=0"}), "") << a.output();
    EXPECT_NE(b.waitFor({"audio-end", "peer=10001", "reason=stopped", "by-peer=1"}), "") << b.output();

    waitForStableRelayStats();
    EXPECT_EQ(relayed("CMD_AUDIO_INVITE", 1, 2), 1) << readStats();
    EXPECT_EQ(relayed("CMD_AUDIO_ANSWER", 2, 1), 1) << readStats();
    EXPECT_EQ(relayed("CMD_AUDIO_STOP", 1, 2), 1) << readStats();
    EXPECT_EQ(relayed("CMD_AUDIO_DATA", 1, 2), 0) << readStats();
    EXPECT_EQ(relayed("CMD_AUDIO_DATA", 2, 1), 0) << readStats();
}

TEST_F(AudioEndToEnd, RefusedAndCancelledInvitationsEndBothSides) {
    startServer();
    Process& a = loginWithAudio("10001", "", "");
    Process& b = loginWithAudio("10002", "", "");

    a.send("audio 10002");
    ASSERT_NE(b.waitFor({"audio-offer", "direction=invited", "peer=10001"}), "") << b.output();
    b.send("audio-refuse 10001");
    EXPECT_NE(b.waitFor({"audio-end", "reason=declined", "by-peer=0"}), "") << b.output();
    EXPECT_NE(a.waitFor({"audio-end", "reason=declined", "by-peer=1"}), "") << a.output();

    a.send("audio 10002");
    ASSERT_NE(b.waitFor({"audio-offer", "direction=invited", "peer=10001"}), "") << b.output();
    a.send("audio-stop 10002");
    EXPECT_NE(a.waitFor({"audio-end", "reason=cancelled", "by-peer=0"}), "") << a.output();
    EXPECT_NE(b.waitFor({"audio-end", "reason=cancelled", "by-peer=1"}), "") << b.output();
}

}  // namespace
}  // namespace orvane::e2e
