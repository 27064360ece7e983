// CPU cost of the speech path per 20 ms block (320 samples at 8 kHz): the send side (echo
// canceller, noise suppressor, four G.729A encodes) and the receive side (four decodes), each as a
// share of the block's 20 ms of real time and against a baseline measured in the same run (copying
// the 640-byte block). Not a test: run build/<preset>/bench/audio_speech_bench by hand.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "QLTerminal.h"
#include "tests/support/tone.h"

namespace {

constexpr int kBlocks = 3000;  // one minute of speech
constexpr double kBlockRealTimeNs = 20e6;

double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU nanoseconds per block of `work(block index)`, the best of three runs.
double perBlock(const std::function<void(int)>& work) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const double start = threadCpuNs();
        for (int i = 0; i < kBlocks; ++i) work(i);
        best = std::min(best, (threadCpuNs() - start) / kBlocks);
    }
    return best;
}

}  // namespace

int main() {
    const auto mic = testsupport::Noise(320 * kBlocks, 2000, 1);
    const auto far = testsupport::Tone(700, 320 * kBlocks, 6000);
    std::vector<std::int16_t> block(320), copy(320);
    std::vector<std::uint8_t> coded(40 * kBlocks);

    void* aec = ql_echocancel_init_vc6();
    void* ns = ql_denoise_init();
    void* enc = ql_g729a_init_encoder_vc6();
    void* dec = ql_g729a_init_decoder_vc6();

    volatile std::int16_t sink = 0;
    const double baseline = perBlock([&](int i) {
        std::memcpy(copy.data(), mic.data() + i * 320, 640);
        sink = copy[static_cast<std::size_t>(i) % 320];
    });
    const double send = perBlock([&](int i) {
        std::memcpy(block.data(), mic.data() + i * 320, 640);
        ql_echocancel_do_vc6(aec, block.data(), far.data() + i * 320, 320);
        ql_denoise_do(ns, block.data(), 320);
        for (int f = 0; f < 4; ++f) ql_g729a_encoder_vc6(enc, block.data() + f * 80, coded.data() + i * 40 + f * 10);
    });
    const double receive = perBlock([&](int i) {
        for (int f = 0; f < 4; ++f) ql_g729a_decoder_vc6(dec, coded.data() + i * 40 + f * 10, block.data() + f * 80);
        sink = block[0];
    });
    const double encodeOnly = perBlock([&](int i) {
        for (int f = 0; f < 4; ++f) ql_g729a_encoder_vc6(enc, mic.data() + i * 320 + f * 80, coded.data() + i * 40 + f * 10);
    });

    std::printf("speech path, CPU per 20 ms block (%d blocks, best of 3)\n", kBlocks);
    std::printf("%-40s %10s %14s %14s\n", "path", "us/block", "share of 20ms", "x baseline");
    auto row = [&](const char* name, double ns) {
        std::printf("%-40s %10.2f %13.3f%% %14.1f\n", name, ns / 1e3, 100.0 * ns / kBlockRealTimeNs, ns / baseline);
    };
    row("baseline: copy 640 bytes", baseline);
    row("send: echo + denoise + 4 x G.729A encode", send);
    row("  of which 4 x G.729A encode", encodeOnly);
    row("receive: 4 x G.729A decode", receive);

    ql_echocancel_destroy_vc6(aec);
    ql_denoise_destroy(ns);
    ql_g729a_destroy_encoder_vc6(enc);
    ql_g729a_destroy_decoder_vc6(dec);
    return 0;
}
