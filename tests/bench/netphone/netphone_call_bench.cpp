// Figures of a net phone call on loopback, all from one run: quorlan-host, quorlan-gateway
// echoing the caller's RTP audio, and quorlan-phone playing a WAV (1 s silence, 1 s of 1 kHz,
// looped) and recording what it hears.
//
//   call set-up   dial -> connected, beside the transport's round trip (a terminal query to
//                 quorlan-host from this process)
//   audio delay   onset of the tone in the recording minus its onset in the played file: the
//                 round trip phone -> gateway -> phone, devices included
//   CPU           seconds of CPU per second of call of quorlan-phone and of quorlan-gateway
//
// Not a test: run build/<preset>/bench/netphone_call_bench [SECONDS_OF_CALL].

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QLTerminal.h"
#include "host_process.h"
#include "platform/audio/wav_file.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"
#include "tests/support/tone.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPeriodMs = 2000, kToneOnsetMs = 1000;
constexpr std::size_t kWindow = 80;  // 10 ms

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// User plus system CPU seconds of a process so far.
double cpuSeconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Onsets (ms) of the 1 kHz tone: windows where it dominates after a window where it did not.
std::vector<double> toneOnsets(const std::vector<std::int16_t>& x) {
    std::vector<double> onsets;
    bool before = false;
    for (std::size_t i = 0; i + kWindow <= x.size(); i += kWindow) {
        std::span<const std::int16_t> w(x.data() + i, kWindow);
        const bool now = testsupport::Energy(w) > 1e5 && testsupport::GoertzelPower(w, 1000) > 0.3 * testsupport::Energy(w) / 2;
        if (now && !before) onsets.push_back(static_cast<double>(i) / 8.0);
        before = now;
    }
    return onsets;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int callSeconds = argc > 1 ? std::max(4, std::atoi(argv[1])) : 8;
    testsupport::TempDir dir;
    std::vector<std::int16_t> played(8000, 0);
    auto tone = testsupport::Tone(1000, 8000);
    played.insert(played.end(), tone.begin(), tone.end());
    platform::audio::WriteWav(dir.path() / "in.wav", played);

    e2e::Host host({"gw:g:1:10", "alice:a", "probe:p"});
    const std::string port = std::to_string(host.port());
    e2e::Process gateway({e2e::programPath("quorlan-gateway"), "--port", port, "--name", "gw", "--password", "g",
                          "--audio", "echo", "--ring-seconds", "0"});
    if (gateway.waitFor("ready") != "ready") return std::fprintf(stderr, "quorlan-gateway did not start\n"), 1;

    // The transport's round trip: terminal queries of a terminal in this process.
    UdpInstance* probe = NVX_UDP_Init(0);
    std::vector<double> rtts;
    if (NVX_UDP_ConnectQuorlan(probe, "127.0.0.1", host.port(), "probe", "p", 1, 0) == 0) {
        for (int i = 0; i < 20; ++i) {
            TerminalQuery q{};
            const auto t0 = Clock::now();
            if (NVX_UDP_GetTerminalInfo(probe, "gw", &q, 0) == 0) rtts.push_back(ms(Clock::now() - t0));
        }
    }
    NVX_UDP_Destroy(probe);

    e2e::Process phone({e2e::programPath("quorlan-phone"), "--port", port, "--name", "alice", "--password", "a",
                        "--play", dir.path() / "in.wav", "--record", dir.path() / "out.wav"});
    if (phone.waitFor("ready") != "ready") return std::fprintf(stderr, "quorlan-phone did not start\n"), 1;
    // A dial is refused until the phone has signed in; the set-up time runs from the accepted one.
    auto dialled = Clock::now();
    const bool placed = testsupport::waitUntil([&] {
        dialled = Clock::now();
        return phone.ask("dial 5551234", "result dial") == "result dial 0";
    }, 30s);
    if (!placed) return std::fprintf(stderr, "the dial was never accepted\n"), 1;
    // The stream may start while the far end rings, before "state 3", or after it.
    double setup = -1;
    for (bool connected = false, streaming = false; !connected || !streaming;) {
        const std::string line = phone.readLine();
        if (line.empty()) return std::fprintf(stderr, "no connection or no audio stream\n"), 1;
        if (line.starts_with("state 3")) {
            connected = true;
            setup = ms(Clock::now() - dialled);
        }
        if (line.starts_with("audio on")) streaming = true;
    }
    const double phoneCpu0 = cpuSeconds(phone.pid()), gatewayCpu0 = cpuSeconds(gateway.pid());
    const auto callStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(callSeconds));
    const double callTime = ms(Clock::now() - callStart) / 1000.0;
    const double phoneCpu = (cpuSeconds(phone.pid()) - phoneCpu0) / callTime;
    const double gatewayCpu = (cpuSeconds(gateway.pid()) - gatewayCpu0) / callTime;
    phone.ask("hangup", "audio off");
    phone.writeLine("quit");
    phone.wait();

    const auto heard = platform::audio::ReadWav(dir.path() / "out.wav");
    std::vector<double> delays;
    if (heard) {
        for (double onset : toneOnsets(*heard)) {
            // The played tone begins at 1000 + 2000 k ms of the stream; the nearest one before.
            const double sent = kToneOnsetMs + kPeriodMs * std::floor((onset - kToneOnsetMs) / kPeriodMs);
            if (onset >= kToneOnsetMs) delays.push_back(onset - sent);
        }
    }
    std::printf("netphone call bench (loopback, PCMU, echo gateway, %.1f s of call)\n", callTime);
    std::printf("  transport round trip (terminal query) median %.2f ms over %zu\n", median(rtts), rtts.size());
    std::printf("  call set-up dial -> connected          %.1f ms (%.0fx the round trip)\n", setup,
                median(rtts) > 0 ? setup / median(rtts) : 0.0);
    std::printf("  round-trip audio delay (tone onset)     median %.0f ms over %zu onsets\n", median(delays),
                delays.size());
    std::printf("  CPU per second of call: quorlan-phone %.1f ms, quorlan-gateway %.1f ms\n", phoneCpu * 1000,
                gatewayCpu * 1000);
    return 0;
}
