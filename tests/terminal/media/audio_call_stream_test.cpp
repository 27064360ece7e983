// Call audio over the media library: two streams on loopback, each with a virtual sound device
// that records a WAV tone and writes what it plays to a WAV file.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/audio/wav_file.h"
#include "terminal/media/audio_call_stream.h"
#include "terminal/media/media_library.h"
#include "tests/support/files.h"
#include "tests/support/ports.h"
#include "tests/support/wait.h"
#include "tests/support/tone.h"

namespace {

using namespace std::chrono_literals;
using qlterminal::media::AudioCallParams;
using qlterminal::media::AudioCallStream;
using qlterminal::media::MediaLibrary;
namespace pa = platform::audio;

// Ports from the kernel's ephemeral range, away from the ports of the net phone's streams and of
// other tests running beside this one.
const int kPortA = testsupport::freeUdpPort(), kPortB = testsupport::freeUdpPort();

struct Side {
    std::string in, out;
    std::unique_ptr<AudioCallStream> stream;
};

// Two streams A <-> B on loopback; A records a tone of `hzA`, B one of `hzB`.
struct Call {
    Call(const testsupport::TempDir& dir, int payloadType, double hzA, double hzB) {
        const auto& d = dir.path();
        a.in = d / "a_in.wav", a.out = d / "a_out.wav", b.in = d / "b_in.wav", b.out = d / "b_out.wav";
        pa::WriteWav(a.in, testsupport::Tone(hzA, 8000));
        pa::WriteWav(b.in, testsupport::Tone(hzB, 8000));
        a.stream = start(a, kPortA, kPortB, payloadType);
        b.stream = start(b, kPortB, a.stream ? a.stream->localPort() : kPortA, payloadType);
        if (b.stream) {
            EXPECT_EQ(b.stream->localPort(), kPortB) << "A sends to the port B was asked to take";
        }
    }
    static std::unique_ptr<AudioCallStream> start(const Side& s, int local, int remote, int pt) {
        AudioCallParams p;
        p.localPort = local;
        p.remoteAddress = "127.0.0.1";
        p.remotePort = remote;
        p.payloadType = pt;
        p.echoCanceller = false;
        std::string error;
        auto stream = AudioCallStream::start(p, pa::makeVirtualBackend({s.in, s.out, {}}), &error);
        EXPECT_TRUE(stream) << error;
        return stream;
    }
    // Keeps both event queues read for `time`.
    void run(std::chrono::milliseconds time, std::string* keysAtB = nullptr) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) {
            a.stream->readEvents({});
            b.stream->readEvents([&](char k) {
                if (keysAtB) *keysAtB += k;
            });
            std::this_thread::sleep_for(10ms);
        }
    }
    Side a, b;
};

// The second half of a recording: the part after the jitter buffer has settled.
std::vector<std::int16_t> settledPart(const std::string& path) {
    auto samples = pa::ReadWav(path);
    if (!samples || samples->size() < 8000) return {};
    return {samples->begin() + static_cast<std::ptrdiff_t>(samples->size() / 2), samples->end()};
}

class AudioCallStreamCodecs : public ::testing::TestWithParam<int> {};

TEST_P(AudioCallStreamCodecs, EachSideHearsTheOthersToneAndTheKeysArriveInOrder) {
    testsupport::TempDir dir;
    Call call(dir, GetParam(), 1000, 600);
    ASSERT_TRUE(call.a.stream && call.b.stream);
    std::string keys;
    call.run(800ms, &keys);
    for (char k : std::string("1#9*"))
        EXPECT_TRUE(call.a.stream->sendTone(k)) << k;
    call.run(1500ms, &keys);
    EXPECT_GT(call.a.stream->packetsSent(), 50u);
    EXPECT_GT(call.b.stream->packetsReceived(), 50u);
    call.a.stream.reset();
    call.b.stream.reset();
    EXPECT_EQ(keys, "1#9*") << "telephone events, each once, in order";
    const auto atB = settledPart(call.b.out), atA = settledPart(call.a.out);
    ASSERT_FALSE(atB.empty());
    ASSERT_FALSE(atA.empty());
    EXPECT_TRUE(testsupport::ToneDominates(atB, 1000)) << "B plays A's 1 kHz tone";
    EXPECT_TRUE(testsupport::ToneDominates(atA, 600)) << "A plays B's 600 Hz tone";
}

INSTANTIATE_TEST_SUITE_P(PcmuAndG729, AudioCallStreamCodecs, ::testing::Values(0, 18),
                         [](const auto& info) { return info.param == 0 ? std::string("PCMU") : std::string("G729"); });

TEST(AudioCallStream, RefusesPayloadTypesThatAreNotAudioOfTheProfile) {
    struct Case {
        int payloadType;
        const char* why;
    } cases[] = {{-1, "none"}, {26, "JPEG video"}, {34, "H.263 video"}, {101, "telephone events"},
                 {77, "an empty slot"}, {128, "out of range"}};
    for (const auto& c : cases) {
        AudioCallParams p;
        p.localPort = kPortA;
        p.remoteAddress = "127.0.0.1";
        p.remotePort = kPortB;
        p.payloadType = c.payloadType;
        std::string error;
        EXPECT_EQ(AudioCallStream::start(p, pa::makeVirtualBackend({}), &error), nullptr) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
    }
}

// A video start of a net phone call is refused with the reason the log shows: the standard
// profile's video types have no encoder in this media library.
TEST(MediaLibrary, VideoStartsAreRefusedWithTheirReason) {
    const auto library = MediaLibrary::acquire();
    ASSERT_TRUE(library);
    struct Case {
        int payloadType;
        const char* reason;
    } cases[] = {{34, "no encoder for H263"}, {31, "for H261"}, {0, "is not a video type"},
                 {-1, "is not a video type"}, {96, "is not a video type"}, {128, "is not a video type"}};
    for (const auto& c : cases)
        EXPECT_NE(library->videoRefusal(c.payloadType).find(c.reason), std::string::npos)
            << c.payloadType << ": " << library->videoRefusal(c.payloadType);
}

TEST(AudioCallStream, OnlyTouchToneKeysAreSent) {
    AudioCallParams p;
    p.localPort = kPortA;
    p.remoteAddress = "127.0.0.1";
    p.remotePort = kPortB;
    auto s = AudioCallStream::start(p, pa::makeVirtualBackend({}));
    ASSERT_TRUE(s);
    for (char k : std::string("0123456789*#ABCDabcd")) EXPECT_TRUE(s->sendTone(k)) << k;
    for (char k : std::string("xE+ \n")) EXPECT_FALSE(s->sendTone(k)) << static_cast<int>(k);
    EXPECT_FALSE(s->sendTone('\0'));
}

TEST(AudioCallStream, StopsQuicklyAndFreesItsPort) {
    AudioCallParams p;
    p.localPort = kPortA;
    p.remoteAddress = "127.0.0.1";
    p.remotePort = kPortB;
    for (int round = 0; round < 3; ++round) {
        auto s = AudioCallStream::start(p, pa::makeVirtualBackend({}));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->localPort(), kPortA) << "round " << round << ": the port of the last stream is free again";
        std::this_thread::sleep_for(100ms);
        const auto t0 = std::chrono::steady_clock::now();
        s.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    }
}

// A port someone else holds is passed over, never shared: two streams on one port would split the
// far side's packets between them.
TEST(AudioCallStream, TakesTheNextPortWhenTheAskedOneIsHeld) {
    const int held = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(kPortA));
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    AudioCallParams p;
    p.localPort = kPortA;
    p.remoteAddress = "127.0.0.1";
    p.remotePort = kPortB;
    auto first = AudioCallStream::start(p, pa::makeVirtualBackend({}));
    ASSERT_TRUE(first);
    EXPECT_GT(first->localPort(), kPortA);
    auto second = AudioCallStream::start(p, pa::makeVirtualBackend({}));
    ASSERT_TRUE(second);
    EXPECT_GT(second->localPort(), first->localPort()) << "a port held by another stream is passed over too";
    close(held);
}

}  // namespace

// A datagram from a stranger's port (a stale peer of an earlier program that had this port, or an
// attacker) must not take the call's audio away from the gateway's address.
TEST(AudioCallStream, AStrayDatagramDoesNotDivertTheAudio) {
    testsupport::TempDir dir;
    Call call(dir, 0, 1000, 600);
    ASSERT_TRUE(call.a.stream && call.b.stream);
    const int stray = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(stray, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(call.b.stream->localPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A plausible RTP packet (version 2, PCMU) and some noise.
    unsigned char rtp[172] = {0x80, 0x00, 0x12, 0x34, 0, 0, 0x10, 0, 0xde, 0xad, 0xbe, 0xef};
    for (int i = 0; i < 5; ++i) {
        rtp[3] = static_cast<unsigned char>(0x34 + i);
        sendto(stray, rtp, sizeof rtp, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        call.run(20ms);
    }
    const auto before = call.a.stream->packetsReceived();
    call.run(1500ms);
    close(stray);
    EXPECT_GT(call.a.stream->packetsReceived() - before, 50u) << "B still sends to A";
}
