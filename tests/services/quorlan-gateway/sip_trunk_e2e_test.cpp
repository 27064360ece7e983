// quorlan-gateway's SIP trunk end to end on loopback: quorlan-host, quorlan-gateway and
// quorlan-phone as processes; baresip as the telephone on the far side (answering by itself,
// playing a WAV tone and dumping what it hears to a WAV file) and SIPp as a trunk with scripted
// answers and digest challenges.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "platform/audio/wav_file.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/net_phone.h"
#include "tests/support/ports.h"
#include "tests/support/tone.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kEnoughToJudge = 2000;
constexpr double kNetPhoneHz = 1000, kSipPhoneHz = 600;
const std::vector<std::string> kTerminals = {"gw:g:1:10", "alice:a", "bob:b"};
const fs::path kScenarios = fs::path(LUMAFON_SOURCE_DIR) / "tests/services/quorlan-gateway/sipp";

// A socket bound to a free loopback port: holds the port until the program that uses it starts,
// and stands for a trunk that never answers.
struct UdpSocket {
    explicit UdpSocket(const char* address = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t size = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0)
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~UdpSocket() { ::close(fd); }
    void sendTo(int to, const std::string& text) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(to));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within `seconds`, or "".
    std::string receive(int seconds = 10) const {
        timeval t{seconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }
    int fd = -1;
    int port = 0;
};

// True once something has bound UDP 127.0.0.1:`port`: SIPp says nothing when it is ready, so
// this re-reads the kernel's socket table until the port shows there.
bool udpPortBound(int port) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, " 0100007F:%04X ", port);
    return e2e::eventually(
        [&] {
            std::ifstream table("/proc/net/udp");
            std::string line;
            while (std::getline(table, line))
                if (line.find(wanted) != std::string::npos) return true;
            return false;
        },
        10);
}

// baresip as a telephone with one account, NUMBER@127.0.0.1, answering every call at once; its
// microphone a tone from a WAV file, what it hears dumped to DIR/dump-*-dec.wav.
class Baresip {
public:
    Baresip(const fs::path& dir, int port, const std::string& number, const std::string& codecs) : dir_(dir) {
        fs::create_directories(dir);
        platform::audio::WriteWav(dir / "tone.wav", testsupport::Tone(kSipPhoneHz, 8000 * 30));
        std::ofstream(dir / "config") << "poll_method epoll\n"
                                      << "sip_listen 127.0.0.1:" << port << "\n"
                                      << "audio_source aufile," << (dir / "tone.wav").string() << "\n"
                                      << "audio_player alsa,null\naudio_alert alsa,null\n"
                                      << "module_path /usr/lib/baresip/modules\n"
                                      << "module stdio.so\nmodule g711.so\nmodule aufile.so\nmodule alsa.so\n"
                                      << "module sndfile.so\nmodule_app account.so\nmodule_app menu.so\n"
                                      << "snd_path " << dir.string() << "\n";
        std::ofstream(dir / "accounts") << "<sip:" << number
                                        << "@127.0.0.1>;regint=0;answermode=auto;audio_codecs=" << codecs << "\n";
        child_ =
            testsupport::ChildProcess({"baresip", "-f", dir.string()},
                                      testsupport::ChildOptions().pipeInput().readLines().mergeErrors().stopAfter(3s));
    }
    // True once a line holding `text` has come (lines already seen count too).
    bool saw(const std::string& text, std::chrono::seconds limit = 30s) {
        return child_.waitAnyLine(testsupport::containsAll({text}), limit).has_value();
    }
    void command(const std::string& line) { child_.writeLine(line); }
    // What it heard, from the first half second on.
    std::vector<std::int16_t> heard() {
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("dump-", 0) == 0 && name.find("-dec.wav") != std::string::npos) {
                auto samples = platform::audio::ReadWav(e.path());
                if (samples && samples->size() > 4000) return {samples->begin() + 4000, samples->end()};
            }
        }
        return {};
    }
    std::string output() const { return child_.output(); }

private:
    fs::path dir_;
    testsupport::ChildProcess child_;
};

struct SipTrunkCall : ::testing::Test {
    // The gateway with its trunk at 127.0.0.1:`trunkPort`; number 100 rings alice.
    std::unique_ptr<e2e::Process> gateway(int trunkPort, std::vector<std::string> extra = {}) {
        // The SIP port was free when it was chosen; a test beside this one may have taken it since
        // (its UDP or its TCP side): then the gateway cannot listen, and another port is tried.
        for (int attempt = 1;; ++attempt) {
            std::vector<std::string> argv = {e2e::programPath("quorlan-gateway"),
                                             "--port", std::to_string(host.port()),
                                             "--name", "gw", "--password", "g", "--user", "100=alice",
                                             "--sip-trunk", "sip:127.0.0.1:" + std::to_string(trunkPort),
                                             "--sip-listen", "127.0.0.1",
                                             "--sip-port", std::to_string(gatewaySipPort), "--media-log"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            auto p = std::make_unique<e2e::Process>(argv);
            const std::string ready = p->waitFor("ready");
            if (ready == "ready" || attempt == 5) {
                EXPECT_EQ(ready, "ready") << "quorlan-gateway";
                return p;
            }
            gatewaySipPort = testsupport::freeUdpPort();
        }
    }
    // baresip on a free port (another one when a test beside this one took it first).
    std::unique_ptr<Baresip> sipPhone(const std::string& name, const std::string& codecs, int& port) {
        for (int attempt = 1;; ++attempt) {
            port = testsupport::freeUdpPort();
            auto b = std::make_unique<Baresip>(dir / (name + "-" + std::to_string(attempt)), port, "5550100", codecs);
            const bool ready = b->saw("baresip is ready");
            if (ready || attempt == 5) {
                EXPECT_TRUE(ready) << b->output();
                return b;
            }
        }
    }
    std::unique_ptr<e2e::Process> phone(const std::string& name, const std::string& password) {
        return e2e::StartNetPhone(dir.path(), host.port(), name, password, kNetPhoneHz);
    }
    // SIPp running `scenario` as the trunk on `port`, for `calls` calls.
    testsupport::ChildProcess sipp(const fs::path& scenario, int port, std::vector<std::string> extra = {},
                                   int calls = 1) {
        std::vector<std::string> argv = {"sipp",
                                         "-sf",
                                         scenario.string(),
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(port),
                                         "-m",
                                         std::to_string(calls),
                                         "-nostdin",
                                         "-timeout",
                                         "60",
                                         "-trace_err",
                                         "-error_file",
                                         (dir / "sipp_errors.log").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        testsupport::ChildProcess p(argv, testsupport::ChildOptions().outputTo(dir / "sipp.out").stopAfter(1s));
        EXPECT_TRUE(udpPortBound(port)) << "SIPp listens";
        return p;
    }
    // The call records the host keeps, as `quorlan-host admin cdr` lists them.
    std::string callRecords() {
        testsupport::ChildProcess admin({e2e::programPath("quorlan-host"), "admin", "--db", host.db().string(), "cdr"},
                                        testsupport::ChildOptions().readLines());
        admin.wait(30s);
        return admin.output();
    }
    static std::string hex(const std::string& text) {
        std::string out;
        char two[3];
        for (unsigned char c : text) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    }

    testsupport::TempDir dir;
    e2e::Host host{kTerminals};
    int gatewaySipPort = testsupport::freeUdpPort();
};

// A net-phone user dials the SIP phone's number: it rings, answers, each side hears the other's
// tone (transcoded where the codecs differ), a key pressed on the net phone reaches the SIP phone
// as a telephone event, and a hang-up on either side ends both legs.
TEST_F(SipTrunkCall, NetPhoneUserTalksToSipPhone) {
    struct Case {
        const char* gatewayCodec;
        const char* transport;
        const char* sipCodecs;
        bool sipHangsUp;
    } cases[] = {
        {"pcmu", "udp", "PCMU", false},
        {"g729", "tcp", "PCMA", true},
        {"pcma", "udp", "PCMU,PCMA", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gatewayCodec) + " " + c.transport + " " + c.sipCodecs);
        int sipPhonePort = 0;
        auto phoneOnTrunk = sipPhone(std::string("baresip-") + c.gatewayCodec, c.sipCodecs, sipPhonePort);
        Baresip& sipPhone = *phoneOnTrunk;
        auto gw = gateway(sipPhonePort, {"--codec", c.gatewayCodec, "--sip-transport", c.transport});
        auto alice = phone("alice", "a");
        ASSERT_TRUE(e2e::Dial(*alice, "5550100"));
        // baresip may answer at once, without ringing first.
        ASSERT_EQ(e2e::WaitForEach(*alice, {"state 3", "audio on"})[0], "state 3 0 5550100")
            << gw->tail(40) << "alice:\n"
            << alice->tail(40);
        ASSERT_TRUE(sipPhone.saw("Call established")) << sipPhone.output();
        EXPECT_EQ(alice->ask("key 7", "result key"), "result key 0");
        EXPECT_TRUE(sipPhone.saw("received event: '7'")) << "the key reaches the SIP phone\n" << sipPhone.output();
        std::this_thread::sleep_for(3s);
        if (c.sipHangsUp) {
            sipPhone.command("/hangup");
            EXPECT_EQ(alice->waitFor("state 4"), "state 4 6 5550100") << "alice hears that the far side hung up";
            EXPECT_EQ(alice->waitFor("audio off"), "audio off");
            EXPECT_EQ(alice->ask("hangup", "result hangup"), "result hangup 0");
        } else {
            EXPECT_EQ(alice->ask("hangup", "result hangup"), "result hangup 0");
            EXPECT_EQ(alice->waitFor("audio off"), "audio off");
            EXPECT_TRUE(sipPhone.saw("terminated")) << "the SIP side's call ends too\n" << sipPhone.output();
        }
        const std::string cdr = gw->waitFor("cdr ");
        alice->writeLine("quit");
        EXPECT_EQ(alice->wait(), 0);
        const auto atAlice = e2e::NetPhoneHeard(dir.path(), "alice"), atSipPhone = sipPhone.heard();
        ASSERT_GE(atAlice.size(), kEnoughToJudge) << gw->tail(60);
        ASSERT_GE(atSipPhone.size(), kEnoughToJudge) << gw->tail(60) << sipPhone.output();
        EXPECT_TRUE(testsupport::ToneDominates(atAlice, kSipPhoneHz)) << "alice hears the SIP phone's 600 Hz\n"
                                                                       << gw->tail(60);
        EXPECT_TRUE(testsupport::ToneDominates(atSipPhone, kNetPhoneHz)) << "the SIP phone hears alice's 1 kHz\n"
                                                                         << gw->tail(60) << sipPhone.output();

        // The record of the call reaches the service host with the SIP Call-ID.
        char callId[128] = {};
        ASSERT_EQ(std::sscanf(cdr.c_str(), "cdr alice 5550100 %127s", callId), 1) << cdr;
        EXPECT_TRUE(e2e::eventually([&] { return callRecords().find(hex(callId)) != std::string::npos; }, 10))
            << callRecords() << gw->tail(40);
    }
}

// The SIP side calls a net-phone user's number: the user's phone rings, answers, both hear each
// other; the user hangs up and the SIP call ends. A number that is no user's is not found.
TEST_F(SipTrunkCall, SipPhoneCallsNetPhoneUser) {
    int sipPhonePort = 0;
    auto phoneOnTrunk = sipPhone("baresip", "PCMA", sipPhonePort);
    Baresip& sipPhone = *phoneOnTrunk;
    auto gw = gateway(sipPhonePort, {"--codec", "g729"});
    auto alice = phone("alice", "a");
    // The user is rung only once the engine signed in; until then the gateway cannot reach it.
    ASSERT_TRUE(e2e::eventually([&] {
        sipPhone.command("/dial sip:100@127.0.0.1:" + std::to_string(gatewaySipPort));
        for (std::string line = gw->readLine(); !line.empty(); line = gw->readLine()) {
            if (line == "ring alice 5550100") return true;
            if (line.rfind("sip-refused", 0) == 0) return false;
        }
        return false;
    }));
    ASSERT_EQ(alice->waitFor("state 11"), "state 11 0 5550100") << "alice's phone rings with the caller's number";
    EXPECT_TRUE(sipPhone.saw("180 Ringing"));
    EXPECT_EQ(alice->ask("answer", "result answer"), "result answer 0");
    EXPECT_EQ(alice->waitFor("audio on"), "audio on 18");
    ASSERT_TRUE(sipPhone.saw("Call established")) << sipPhone.output();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(alice->ask("hangup", "result hangup"), "result hangup 0");
    EXPECT_TRUE(sipPhone.saw("terminated")) << sipPhone.output();
    const std::string cdr = gw->waitFor("cdr ");
    EXPECT_EQ(cdr.rfind("cdr alice 5550100 ", 0), 0u) << cdr;
    alice->writeLine("quit");
    EXPECT_EQ(alice->wait(), 0);
    const auto atAlice = e2e::NetPhoneHeard(dir.path(), "alice"), atSipPhone = sipPhone.heard();
    ASSERT_GE(atAlice.size(), kEnoughToJudge);
    ASSERT_GE(atSipPhone.size(), kEnoughToJudge);
    EXPECT_TRUE(testsupport::ToneDominates(atAlice, kSipPhoneHz)) << "alice hears the SIP phone's 600 Hz";
    EXPECT_TRUE(testsupport::ToneDominates(atSipPhone, kNetPhoneHz)) << "the SIP phone hears alice's 1 kHz";

    sipPhone.command("/dial sip:999@127.0.0.1:" + std::to_string(gatewaySipPort));
    EXPECT_TRUE(sipPhone.saw("404")) << "a number that is no user's\n" << sipPhone.output();
}

// The trunk's final answers as the net phone reports them: busy, refused, bad number.
TEST_F(SipTrunkCall, TrunkAnswersGiveTheirReasons) {
    struct Case {
        const char* status;
        const char* phrase;
        int reason;
    } cases[] = {
        {"486", "Busy Here", 2},
        {"600", "Busy Everywhere", 2},
        {"403", "Forbidden", 3},
        {"603", "Decline", 3},
        {"404", "Not Found", 4},
        {"484", "Address Incomplete", 4},
        {"480", "Temporarily Unavailable", 1},
    };
    UdpSocket held;
    const int trunkPort = held.port;
    auto gw = gateway(trunkPort);
    auto alice = phone("alice", "a");
    ::close(held.fd);
    held.fd = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::ifstream in(kScenarios / "refuse.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.replace(text.find("@STATUS@"), 8, c.status);
        text.replace(text.find("@PHRASE@"), 8, c.phrase);
        const fs::path scenario = dir / (std::string("refuse-") + c.status + ".xml");
        std::ofstream(scenario) << text;
        auto trunk = sipp(scenario, trunkPort);
        ASSERT_TRUE(e2e::Dial(*alice, "5550100"));
        EXPECT_EQ(alice->waitFor("state 5"), "state 5 " + std::to_string(c.reason) + " 5550100");
        EXPECT_EQ(trunk.wait(30s), 0) << "the trunk's scenario ran to its end";
        EXPECT_EQ(alice->ask("hangup", "result hangup"), "result hangup 0");
    }
}

// A trunk that cannot be reached or does not answer: the call fails with the communication
// error reason, within the SIP timeout.
TEST_F(SipTrunkCall, UnreachableTrunkIsACommunicationError) {
    struct Case {
        const char* name;
        const char* transport;
        bool silent;  // a socket that takes the requests and never answers
    } cases[] = {{"nothing on the UDP port", "udp", false},
                 {"nothing on the TCP port", "tcp", false},
                 {"a trunk that never answers", "udp", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpSocket trunk;
        if (!c.silent) {
            ::close(trunk.fd);
            trunk.fd = -1;
        }
        auto gw = gateway(trunk.port, {"--sip-transport", c.transport, "--sip-timeout", "2"});
        auto alice = phone("alice", "a");
        ASSERT_TRUE(e2e::Dial(*alice, "5550100"));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(alice->waitFor("state 5"), "state 5 1 5550100") << gw->tail();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
        if (c.silent) {
            EXPECT_NE(trunk.receive().find("INVITE sip:5550100@"), std::string::npos);
        }
        alice->writeLine("quit");
        alice->wait();
    }
}

// Registration and calls answer the trunk's digest challenges; a call then connects.
TEST_F(SipTrunkCall, DigestChallengesAreAnswered) {
    UdpSocket held;
    const int trunkPort = held.port;
    ::close(held.fd);
    held.fd = -1;
    auto trunk = sipp(kScenarios / "challenge.xml", trunkPort, {"-mp", std::to_string(testsupport::freeUdpPort())}, 2);
    auto gw = gateway(trunkPort, {"--sip-user", "gw1", "--sip-password", "s3cret"});
    EXPECT_EQ(gw->waitFor("sip-register"), "sip-registered");
    auto alice = phone("alice", "a");
    ASSERT_TRUE(e2e::Dial(*alice, "5550100"));
    ASSERT_EQ(alice->waitFor("state 3"), "state 3 0 5550100") << gw->tail();
    EXPECT_EQ(alice->ask("hangup", "result hangup"), "result hangup 0");
    EXPECT_EQ(trunk.wait(30s), 0) << "the trunk saw the right answers and the BYE";
}

// Garbage and broken SIP from the network leave the gateway running; an INVITE from an address
// other than the trunk's is refused.
TEST_F(SipTrunkCall, MalformedMessagesDoNotStopTheGateway) {
    UdpSocket trunk;
    auto gw = gateway(trunk.port);
    const std::string port = std::to_string(gatewaySipPort);
    const std::vector<std::string> junk = {
        std::string("\0\0\0\0", 4),
        "garbage\r\n\r\n",
        "INVITE sip:100@127.0.0.1 SIP/2.0\r\n\r\n",
        "INVITE sip:100@127.0.0.1:" + port +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bKx\r\nFrom: <sip:1@x>\r\nTo: <sip:100@y>\r\n"
            "Call-ID: a\r\nCSeq: x INVITE\r\nContent-Length: 99999\r\n\r\nv=0",
        "SIP/2.0 200 OK\r\nVia: broken\r\nContent-Length: -1\r\n\r\n",
        "INVITE sip:100@127.0.0.1:" + port + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(trunk.port) +
            ";branch=z9hG4bKy\r\nMax-Forwards: 70\r\nFrom: <sip:1@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
            "Call-ID: b@x\r\nCSeq: 1 INVITE\r\nContact: <sip:1@127.0.0.1>\r\nContent-Type: application/sdp\r\n"
            "Content-Length: 20\r\n\r\nv=0\r\nm=audio x RTP\r\n",
        std::string(3000, 'A'),
    };
    for (const std::string& message : junk) trunk.sendTo(gatewaySipPort, message);
    // The same over TCP, and a connection that closes halfway through a message.
    for (const std::string& message : junk) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(gatewaySipPort));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            EXPECT_GT(send(fd, message.data(), message.size() / 2 + 1, MSG_NOSIGNAL), 0);
        }
        ::close(fd);
    }
    // A well-formed INVITE, but not from the trunk's address.
    UdpSocket stranger("127.0.0.2");
    const std::string invite =
        "INVITE sip:100@127.0.0.1:" + port + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + std::to_string(stranger.port) +
        ";branch=z9hG4bKstranger\r\nMax-Forwards: 70\r\nFrom: <sip:666@127.0.0.2>;tag=s\r\nTo: <sip:100@127.0.0.1>\r\n"
        "Call-ID: stranger@127.0.0.2\r\nCSeq: 1 INVITE\r\nContact: <sip:666@127.0.0.2:" +
        std::to_string(stranger.port) + ">\r\nContent-Length: 0\r\n\r\n";
    stranger.sendTo(gatewaySipPort, invite);
    std::string answer;
    for (answer = stranger.receive(); answer.rfind("SIP/2.0 1", 0) == 0; answer = stranger.receive()) {
    }
    EXPECT_EQ(answer.rfind("SIP/2.0 403", 0), 0u) << answer;
    // Still answering: SIP, and its command input.
    trunk.sendTo(gatewaySipPort,
                 "OPTIONS sip:127.0.0.1:" + port +
                     " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(trunk.port) +
                     ";branch=z9hG4bKopt\r\nMax-Forwards: 70\r\nFrom: <sip:t@127.0.0.1>;tag=o\r\n"
                     "To: <sip:127.0.0.1>\r\nCall-ID: opt@x\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    std::string reply;
    for (reply = trunk.receive(); !reply.empty() && reply.find("opt@x") == std::string::npos; reply = trunk.receive()) {
    }
    EXPECT_EQ(reply.rfind("SIP/2.0 200", 0), 0u) << reply;
    EXPECT_EQ(gw->ask("stats nobody", "stats"), "stats nobody received 0 sent 0");
}

}  // namespace
