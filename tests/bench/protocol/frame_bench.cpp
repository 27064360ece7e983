// Frame building and checking against memcpy of the same payload bytes, in the same run.
// Prints, for each payload size, the frame path's throughput as a fraction of memcpy's (CPU time,
// which a machine shared with other work disturbs less than wall time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol/frame.h"

namespace {

std::vector<std::uint8_t> payloadOf(std::size_t size) {
    std::vector<std::uint8_t> p(size + orvane::kFrameOverhead);
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return p;
}

void Memcpy(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    auto src = payloadOf(size);
    std::vector<std::uint8_t> dst(size + orvane::kFrameOverhead);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// A sender builds the frame in place, a receiver checks it. The payload bytes do not change the
// cost, so the same buffer is built over and over.
void BuildAndCheck(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    auto buffer = payloadOf(size);
    for (auto _ : state) {
        std::size_t frame = orvane::BuildFrame(buffer.data(), size);
        bool ok = orvane::CheckFrame(buffer.data(), static_cast<std::int64_t>(frame));
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Build(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    auto buffer = payloadOf(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::BuildFrame(buffer.data(), size));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Check(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    auto buffer = payloadOf(size);
    std::size_t frame = orvane::BuildFrame(buffer.data(), size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::CheckFrame(buffer.data(), static_cast<std::int64_t>(frame)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(Memcpy)->Arg(64)->Arg(8000)->Repetitions(5);
BENCHMARK(BuildAndCheck)->Arg(64)->Arg(8000)->Repetitions(5);
BENCHMARK(Build)->Arg(64)->Arg(8000)->Repetitions(5);
BENCHMARK(Check)->Arg(64)->Arg(8000)->Repetitions(5);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The fastest repetition is the one least disturbed by other work on the machine.
        for (auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            auto name = run.run_name.function_name + "/" + run.run_name.args;
            double t = run.GetAdjustedCPUTime();
            if (!nanos.count(name) || t < nanos[name]) nanos[name] = t;
        }
    }
    std::map<std::string, double> nanos;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"64", "8000"})
        for (const char* what : {"BuildAndCheck", "Build", "Check"}) {
            auto m = reporter.nanos.find(std::string("Memcpy/") + size);
            auto f = reporter.nanos.find(std::string(what) + "/" + size);
            if (m == reporter.nanos.end() || f == reporter.nanos.end()) continue;
            std::printf("payload %5s bytes: %-13s runs at %.2f of memcpy speed (%.1f ns vs %.1f ns)\n", size, what,
                        m->second / f->second, f->second, m->second);
        }
    benchmark::Shutdown();
    return 0;
}
