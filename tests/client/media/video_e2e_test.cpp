// Video conversations end to end: lumafon-server and orvane-cli clients on loopback with the virtual
// camera and the virtual audio backend. A sends the moving test pattern and a tone, B a picture
// file and the hiss of a quiet room; each side's snapshot of the other's latest picture must look
// like what was sent (pixel by pixel, within what lossy coding changes), the tone must reach B,
// pictures must never take the server, and the invitation's refusal, cancel, busy and stop paths
// must end both sides with the right events.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include "client/media/video_codec.h"
#include "client/media/video_records.h"
#include "platform/audio/wav_file.h"
#include "platform/video/frames.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "tests/support/orvane_cli_fixture.h"
#include "tests/support/tone.h"
#include "tests/support/wait.h"
#include "tests/support/wire_client.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace video = platform::video;

const std::filesystem::path kUdpImpair = UDP_IMPAIR_PATH;

// A picture that the test pattern never looks like: a smooth red-green gradient on blue.
std::vector<std::uint8_t> gradientPicture() {
    std::vector<std::uint8_t> rgb(video::kFrameBytes);
    for (int y = 0; y < video::kHeight; ++y)
        for (int x = 0; x < video::kWidth; ++x) {
            std::uint8_t* p = rgb.data() + 3 * (y * video::kWidth + x);
            p[0] = static_cast<std::uint8_t>(x * 255 / (video::kWidth - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (video::kHeight - 1));
            p[2] = 160;
        }
    return rgb;
}

// The pixels of a binary PPM of 160 x 120; empty when the file is not one.
std::vector<std::uint8_t> readPpm(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    in.get();
    if (magic != "P6" || width != video::kWidth || height != video::kHeight || depth != 255) return {};
    std::vector<std::uint8_t> rgb(video::kFrameBytes);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return in ? rgb : std::vector<std::uint8_t>{};
}

// Mean absolute difference per colour value between two pictures.
double meanDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
    return sum / static_cast<double>(a.size());
}

// Lossy coding at 160 x 120 blurs the edges of the pattern's bars and blocks; a wrong picture
// (another bar phase, the other side's picture, grey) differs by far more.
constexpr double kSamePicture = 20.0;

class VideoEndToEnd : public EndToEnd {
protected:
    // Logs a client in with the virtual camera (showing `pictures`, empty: the test pattern) and
    // the virtual audio backend recording `in` and playing into `out` (empty: silence, nowhere).
    Process& loginWithMedia(const std::string& user, const std::filesystem::path& pictures = {},
                            const std::filesystem::path& in = {}, const std::filesystem::path& out = {}) {
        ::setenv("ORVANE_VIDEO", "virtual", 1);
        ::setenv("ORVANE_VIDEO_IN", pictures.c_str(), 1);
        ::setenv("ORVANE_AUDIO", "virtual", 1);
        ::setenv("ORVANE_AUDIO_IN", in.c_str(), 1);
        ::setenv("ORVANE_AUDIO_OUT", out.c_str(), 1);
        Process& p = login(user);
        for (const char* name :
             {"ORVANE_VIDEO", "ORVANE_VIDEO_IN", "ORVANE_AUDIO", "ORVANE_AUDIO_IN", "ORVANE_AUDIO_OUT"})
            ::unsetenv(name);
        return p;
    }

    // Invites `to` from `from` and accepts there; both sides report the conversation active.
    void startConversation(Process& from, const std::string& fromNumber, Process& to, const std::string& toNumber) {
        from.send("video " + toNumber);
        ASSERT_NE(from.waitFor({"video-offer", "direction=inviting", "peer=" + toNumber}), "") << from.output();
        ASSERT_NE(to.waitFor({"video-offer", "direction=invited", "peer=" + fromNumber}), "") << to.output();
        to.send("video-accept " + fromNumber);
        ASSERT_NE(to.waitFor({"video-state", "peer=" + fromNumber, "state=active"}), "") << to.output();
        ASSERT_NE(from.waitFor({"video-state", "peer=" + toNumber, "state=active"}), "") << from.output();
    }

    // The latest picture `client` decoded from `peer`, once it has decoded `atLeast` of them.
    std::vector<std::uint8_t> snapshot(Process& client, const std::string& peer, int atLeast, const std::string& name) {
        if (client.waitFor({"video-frame", "peer=" + peer, "count=" + std::to_string(atLeast) + " "}).empty())
            return {};
        const auto file = dir / (name + ".ppm");
        client.send("video-snapshot " + peer + " " + file.string());
        if (client.waitFor({"video-snapshot", "file=" + file.string()}).empty()) return {};
        return readPpm(file);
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

void expectPattern(std::span<const std::uint8_t> got, const std::string& who) {
    ASSERT_FALSE(got.empty()) << who << " has no picture";
    // The counter blocks say which pattern picture it is; that picture is what must be seen.
    std::vector<std::uint8_t> sent(video::kFrameBytes);
    const std::uint32_t counter = video::ReadTestPatternCounter(got);
    video::DrawTestPattern(counter, sent);
    EXPECT_LT(meanDifference(got, sent), kSamePicture) << who << " counter " << counter;
    // Another bar phase of the pattern is not close.
    std::vector<std::uint8_t> shifted(video::kFrameBytes);
    video::DrawTestPattern(counter + 16, shifted);
    EXPECT_GT(meanDifference(got, shifted), 2 * kSamePicture) << who;
}

TEST_F(VideoEndToEnd, EachSideSeesTheOthersPicturesAndHearsSpeechOverDirectLinks) {
    startServer();
    const auto gradient = gradientPicture();
    testsupport::writeFile(dir / "b.rgb", std::string(gradient.begin(), gradient.end()));
    ASSERT_TRUE(platform::audio::WriteWav((dir / "a_in.wav").string(), testsupport::Tone(1000, 16000)));
    Process& a = loginWithMedia("10001", {}, dir / "a_in.wav", dir / "a_out.wav");
    Process& b = loginWithMedia("10002", dir / "b.rgb", {}, dir / "b_out.wav");
    ASSERT_NE(a.waitFor({"presence", "number=10002"}, 30s), "") << a.output();
    startConversation(a, "10001", b, "10002");

    // Two snapshots a few pictures apart: the pattern moves, and each one is what A sent then.
    expectPattern(snapshot(b, "10001", 4, "at_b_1"), "B");
    expectPattern(snapshot(b, "10001", 10, "at_b_2"), "B");
    const auto atA = snapshot(a, "10002", 4, "at_a");
    ASSERT_FALSE(atA.empty()) << a.output();
    EXPECT_LT(meanDifference(atA, gradient), kSamePicture);
    std::vector<std::uint8_t> pattern(video::kFrameBytes);
    video::DrawTestPattern(0, pattern);
    EXPECT_GT(meanDifference(atA, pattern), 2 * kSamePicture) << "A sees its own pattern";

    const std::string frame = b.waitFor({"video-frame", "peer=10001"});
    EXPECT_EQ(field(frame, "width"), "160") << frame;
    EXPECT_EQ(field(frame, "height"), "120") << frame;

    // Speech runs as in an audio conversation, over the conversation's own audio link.
    auto heard = waitForAudio(dir / "b_out.wav", 1.5);
    ASSERT_FALSE(heard.empty()) << "no speech reached B\n" << a.output() << b.output();
    EXPECT_TRUE(testsupport::ToneDominates({heard.data() + 2400, heard.size() - 2400}, 1000));

    // Either side may end it; here the invited one.
    b.send("video-stop 10001");
    EXPECT_NE(b.waitFor({"video-end", "peer=10001", "reason=stopped", "by-peer=0"}), "") << b.output();
    EXPECT_NE(a.waitFor({"video-end", "peer=10002", "reason=stopped", "by-peer=1"}), "") << a.output();
    a.send("video-status");
    const std::string status = a.waitFor({"video-status-end"});
    EXPECT_NE(field(status, "sent"), "0") << status;

    waitForStableRelayStats();
    EXPECT_EQ(relayed("CMD_VIDEO_INVITE", 1, 2), 1) << readStats();
    EXPECT_EQ(relayed("CMD_VIDEO_ANSWER", 2, 1), 1) << readStats();
    EXPECT_EQ(relayed("CMD_VIDEO_STOP", 2, 1), 1) << readStats();
    EXPECT_EQ(relayed("CMD_VIDEO_DATA", 1, 2), 0) << readStats();
    EXPECT_EQ(relayed("CMD_VIDEO_DATA", 2, 1), 0) << readStats();
    EXPECT_EQ(relayed("CMD_AUDIO_DATA", 1, 2), 0) << readStats();
}

TEST_F(VideoEndToEnd, RefusalCancelBusyAndStopByTheInviterEndBothSides) {
    startServer();
    Process& a = loginWithMedia("10001");
    Process& b = loginWithMedia("10002");
    Process& c = loginWithMedia("10003");
    ASSERT_NE(a.waitFor({"presence", "number=10003"}, 30s), "") << a.output();

    a.send("video 10002");
    ASSERT_NE(b.waitFor({"video-offer", "direction=invited", "peer=10001"}), "") << b.output();
    b.send("video-refuse 10001");
    EXPECT_NE(b.waitFor({"video-end", "reason=declined", "by-peer=0"}), "") << b.output();
    EXPECT_NE(a.waitFor({"video-end", "reason=declined", "by-peer=1"}), "") << a.output();

    a.send("video 10002");
    ASSERT_NE(b.waitFor({"video-offer", "direction=invited", "peer=10001"}), "") << b.output();
    a.send("video-stop 10002");
    EXPECT_NE(a.waitFor({"video-end", "reason=cancelled", "by-peer=0"}), "") << a.output();
    EXPECT_NE(b.waitFor({"video-end", "reason=cancelled", "by-peer=1"}), "") << b.output();

    startConversation(a, "10001", b, "10002");
    ASSERT_NE(b.waitFor({"video-frame", "peer=10001"}), "") << b.output();
    // A second conversation anywhere in the program is refused: asked for at A it is not even
    // sent; asked for by C, A's side declines it at once while the first goes on.
    a.send("video 10003");
    std::string box = a.waitFor({"message-box", "caption=提示"});
    EXPECT_NE(box.find("您已经打开了一个视频对话功能！"), std::string::npos) << box;
    c.send("video 10001");
    EXPECT_NE(c.waitFor({"video-end", "peer=10001", "reason=declined", "by-peer=1"}), "") << c.output();
    EXPECT_NE(a.waitFor({"video-end", "peer=10003", "reason=declined", "by-peer=0"}), "") << a.output();
    const std::string later = b.waitFor({"video-frame", "peer=10001"});
    EXPECT_NE(later, "") << "the first conversation stopped\n" << b.output();
    // Audio is refused while the video conversation runs.
    b.send("audio 10001");
    box = b.waitFor({"message-box", "caption=提示"});
    EXPECT_NE(box.find("您已经打开了一个视频对话功能！"), std::string::npos) << box;

    a.send("video-stop 10002");
    EXPECT_NE(a.waitFor({"video-end", "peer=10002", "reason=stopped", "by-peer=0"}), "") << a.output();
    EXPECT_NE(b.waitFor({"video-end", "peer=10001", "reason=stopped", "by-peer=1"}), "") << b.output();
    // Once it ended a new one may start.
    startConversation(b, "10002", a, "10001");
    EXPECT_NE(a.waitFor({"video-frame", "peer=10002"}), "") << a.output();
}

// A UDP socket on loopback: the test's own end of a video link.
class LoopbackSocket {
public:
    LoopbackSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    int port() const { return port_; }
    void sendTo(int port, std::span<const std::uint8_t> datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The pictures of the impaired stream: flat grey pictures, small enough to go in one fragment even
// as key frames, and every fourth one with a patch of noise that needs several fragments.
std::vector<std::uint8_t> impairedPicture(int i) {
    std::vector<std::uint8_t> rgb(video::kFrameBytes, static_cast<std::uint8_t>(60 + (i * 7) % 120));
    if (i % 4 == 3) {
        std::mt19937 noise(static_cast<unsigned>(i));
        for (int y = 20; y < 70; ++y)
            for (int x = 20; x < 90; ++x)
                for (int k = 0; k < 3; ++k) rgb[3 * (y * video::kWidth + x) + k] = static_cast<std::uint8_t>(noise());
    }
    return rgb;
}

// The peer here is the test itself, logged in with a wire client, so that it can send a crafted
// picture stream to A's video link through udp-impair. The impairer drops every datagram whose
// fragment number (byte 21 of the frame: the code at 8, the number at 13 after it) is 2, and
// another tenth at random: every frame in several fragments loses one, frames in one fragment get
// through or are lost whole. A must show only whole frames, go on showing them after each loss,
// and never tell its user about a decoder's trouble.
TEST_F(VideoEndToEnd, FramesMissingAFragmentAreDroppedAndTheStreamGoesOn) {
    startServer();
    Process& a = loginWithMedia("10001");
    lumafon::test::WireClient b(static_cast<std::uint16_t>(std::stoi(port)));
    const auto login = b.login("10002", "123456");
    ASSERT_TRUE(login.accepted) << login.reason;
    std::int32_t aId = 0;
    for (const auto& u : login.users)
        if (u.record.userNumber == "10001") aId = u.record.userId;
    ASSERT_NE(aId, 0);
    ASSERT_NE(a.waitFor({"presence", "number=10002"}, 30s), "") << a.output();

    // B invites A, naming its own socket for both links; A accepts and answers with its links.
    LoopbackSocket bSocket;
    const Endpoint bEndpoint{"127.0.0.1", static_cast<std::uint32_t>(bSocket.port())};
    VideoInvite invite;
    invite.invitedId = aId;
    invite.inviterId = b.userId();
    invite.participants = ChatParticipants::pair(b.userId(), aId);
    invite.inviter = {bEndpoint, bEndpoint, bEndpoint, bEndpoint};
    b.sendRecord(CMD_VIDEO_INVITE, invite);
    ASSERT_NE(a.waitFor({"video-offer", "direction=invited", "peer=10002"}), "") << a.output();
    a.send("video-accept 10002");
    ASSERT_NE(a.waitFor({"video-state", "peer=10002", "state=active"}), "") << a.output();
    auto answerPayload = b.waitFor(CMD_VIDEO_ANSWER, 20s);
    ASSERT_TRUE(answerPayload);
    auto answer = DecodePayload<VideoAnswer>(*answerPayload);
    ASSERT_TRUE(answer && answer->accepted);
    const auto aVideoPort = answer->answerer.videoLocal.port;
    ASSERT_NE(aVideoPort, 0u);

    auto compressor = VideoCompressor::open(video::kWidth, video::kHeight);
    ASSERT_TRUE(compressor);
    b.sendRecord(CMD_VIDEO_FORMAT, VideoFormatMessage{aId, compressor->outputFormat()});
    b.sendRecord(CMD_VIDEO_CODEC, VideoCodecMessage{aId, compressor->description()});

    Process impair(kUdpImpair,
                   {"--target", "127.0.0.1:" + std::to_string(aVideoPort), "--bind", "127.0.0.1", "--up-drop-byte",
                    "21=2", "--up-loss", "0.1", "--seed", "7"},
                   dir / "impair.err");
    const std::string listening = impair.waitFor({"listening"});
    ASSERT_NE(listening, "");
    const int impairPort = std::stoi(listening.substr(listening.rfind(' ') + 1));
    // The formats travel through the server; the pictures start once A has them.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            a.send("video-status");
            return !a.waitFor({"video-status-end"}).empty();
        },
        10s));

    std::set<std::uint32_t> whole, split;
    for (std::uint32_t n = 0; n < 90; ++n) {
        auto frame = compressor->compress(impairedPicture(static_cast<int>(n)));
        ASSERT_TRUE(frame);
        const auto fragments = SplitVideoFrame(aId, b.userId(), frame->key, n, frame->bytes);
        ASSERT_FALSE(fragments.empty()) << "frame " << n << " of " << frame->bytes.size() << " bytes";
        (fragments.size() == 1 ? whole : split).insert(n);
        for (const auto& f : fragments) {
            bSocket.sendTo(impairPort, BuildFrame(EncodePayload(CMD_VIDEO_DATA, f)));
            std::this_thread::sleep_for(10ms);  // the senders' spacing
        }
    }
    ASSERT_GE(split.size(), 10u) << "the noise pictures went in one fragment";
    ASSERT_GE(whole.size(), 30u);

    // Every picture A showed was a frame that could arrive whole; most of them did, the last ones too.
    std::set<std::uint32_t> shown;
    for (std::string line; !(line = a.waitFor({"video-frame", "peer=10002"}, 5s)).empty();)
        shown.insert(static_cast<std::uint32_t>(std::stoul(field(line, "number"))));
    for (std::uint32_t n : shown) EXPECT_TRUE(whole.count(n)) << "frame " << n << " was shown without a fragment";
    EXPECT_GE(shown.size(), whole.size() / 2) << a.output();
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(*shown.rbegin(), *split.rbegin() - 4) << "the stream stopped after a loss";

    impair.stop(SIGTERM);
    std::istringstream counters(readBytes(dir / "impair.err"));
    std::string up;
    while (std::getline(counters, up) && up.rfind("up:", 0) != 0) {
    }
    EXPECT_NE(up.find("dropped="), std::string::npos) << up;
    EXPECT_EQ(up.find("dropped=0 "), std::string::npos) << "the impairer dropped nothing: " << up;
    EXPECT_EQ(a.output().find("error"), std::string::npos) << a.output();
    const std::string errors = readBytes(dir / "10001" / "cli.err");
    for (const char* word : {"mpeg4", "msmpeg4", "concealing", "ac-tex", "Error"})
        EXPECT_EQ(errors.find(word), std::string::npos) << word << " in\n" << errors;
}

}  // namespace
}  // namespace orvane::e2e
