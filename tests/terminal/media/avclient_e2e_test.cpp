// Two audio clients in two processes, logged in to a real quorlan-host on loopback, each recording
// its own tone from a WAV file (virtual devices): each side's speaker file holds the other side's
// tone, and when one side stops the other notices that its peer is gone. A peer that cannot be
// connected is reported through the failure field and leaves no client registered.
#include <gtest/gtest.h>

#include "platform/audio/wav_file.h"
#include "tests/support/child_process.h"
#include "tests/support/tone.h"
#include "tests/terminal/sessions/host_process.h"

namespace {

using namespace std::chrono_literals;

struct Side {
    Side(std::string n, std::string p, std::string to, double tone)
        : name(std::move(n)), password(std::move(p)), peer(std::move(to)), hz(tone) {}
    std::string name, password, peer;
    double hz;
    std::filesystem::path in, out;
    std::unique_ptr<e2e::Process> process;
};

void StartPeer(Side& s, std::uint16_t port, const testsupport::TempDir& dir) {
    s.in = dir.path() / (s.name + "-mic.wav");
    s.out = dir.path() / (s.name + "-speaker.wav");
    // Bursts, as speech comes: a steady tone would be taken for noise by the suppressor.
    auto bursts = testsupport::Tone(s.hz, 8000);
    for (std::size_t i = 0; i < bursts.size(); ++i)
        if (i % 3200 >= 2000) bursts[i] = 0;
    ASSERT_TRUE(platform::audio::WriteWav(s.in.string(), bursts));
    s.process = std::make_unique<e2e::Process>(
        std::vector<std::string>{e2e::programPath("avclient-peer"), "--host", "127.0.0.1", "--port",
                                 std::to_string(port), "--name", s.name, "--password", s.password, "--peer", s.peer},
        std::vector<std::string>{"ORVANE_AUDIO=virtual", "ORVANE_AUDIO_IN=" + s.in.string(),
                                 "ORVANE_AUDIO_OUT=" + s.out.string()});
}

// Samples in the speaker file so far.
std::size_t Heard(const Side& s) {
    const auto samples = platform::audio::ReadWav(s.out.string());
    return samples ? samples->size() : 0;
}

TEST(AudioClientE2E, TwoClientsHearEachOthersToneAndNoticeWhenThePeerLeaves) {
    testsupport::TempDir dir;
    e2e::Host host({"alice:secret-a", "bob:secret-b"});
    Side alice{"alice", "secret-a", "bob", 1000}, bob{"bob", "secret-b", "alice", 500};
    StartPeer(alice, host.port(), dir);
    StartPeer(bob, host.port(), dir);
    ASSERT_EQ(alice.process->waitFor("login "), "login 0");
    ASSERT_EQ(bob.process->waitFor("login "), "login 0");

    ASSERT_EQ(alice.process->ask("start", "start "), "start 0");
    ASSERT_EQ(bob.process->ask("start", "start "), "start 0");
    EXPECT_EQ(alice.process->ask("state", "state "), "state 1 0");
    // Two seconds of each other's speech.
    ASSERT_TRUE(testsupport::waitUntil([&] { return Heard(alice) >= 16000 && Heard(bob) >= 16000; }, 30s))
        << Heard(alice) << " and " << Heard(bob) << " samples heard";

    ASSERT_EQ(bob.process->ask("stop", "stop "), "stop 0");
    EXPECT_TRUE(testsupport::waitUntil([&] { return alice.process->ask("state", "state ") == "state 5 0"; }, 10s))
        << "alice notices that bob is gone";
    ASSERT_EQ(alice.process->ask("stop", "stop "), "stop 0");
    EXPECT_EQ(alice.process->ask("stop", "stop "), "stop -1") << "unregistered";

    for (const Side* s : {&alice, &bob}) {
        const auto heard = platform::audio::ReadWav(s->out.string());
        ASSERT_TRUE(heard);
        ASSERT_GE(heard->size(), 16000u);
        // The codec and the noise suppressor settle in the first half second.
        const std::span<const std::int16_t> settled(heard->data() + 4000, 8000);
        const double peerHz = s == &alice ? bob.hz : alice.hz;
        EXPECT_TRUE(testsupport::ToneDominates(settled, peerHz)) << s->name << " hears the peer's tone";
        EXPECT_GT(testsupport::GoertzelPower(settled, peerHz), 10 * testsupport::GoertzelPower(settled, s->hz))
            << s->name << " does not hear itself";
        EXPECT_GT(testsupport::Energy(settled), 1e5) << s->name;
    }
}

TEST(AudioClientE2E, APeerThatCannotBeConnectedIsReportedAndUnregistersTheClient) {
    testsupport::TempDir dir;
    e2e::Host host({"alice:secret-a", "bob:secret-b"});
    // Bob never logs in.
    Side alice{"alice", "secret-a", "bob", 1000};
    StartPeer(alice, host.port(), dir);
    ASSERT_EQ(alice.process->waitFor("login "), "login 0");
    ASSERT_EQ(alice.process->ask("start", "start "), "start -1");
    EXPECT_EQ(alice.process->ask("stop", "stop "), "stop -1") << "the failed start unregistered the client";
    EXPECT_EQ(alice.process->ask("start", "start "), "start -1") << "registered again, and failing again";
    EXPECT_EQ(alice.process->ask("state", "state "), "state 0 1") << "idle, with the failure field set";
}

}  // namespace
