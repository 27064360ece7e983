// terminal_transport_bench [--quick] [--only NAME]: measures every registered transport for 100-byte
// and 1,400-byte reliable payloads on loopback and prints the figures with their ratio to ENet.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "transport_bench.h"

int main(int argc, char** argv) {
    bench::Settings settings;
    std::string only;
    // An unknown argument, or --only with no name after it, prints usage and exits with 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            settings.throughputPackets = 2000;
            settings.latencyRounds = 200;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--only NAME]\n", argv[0]);
            return 2;
        }
    }

    const std::size_t payloads[] = {100, 1400};
    std::map<std::size_t, bench::Figures> baseline;
    std::printf("%-20s %7s %12s %8s %12s %8s %12s\n", "transport", "payload", "packets/s", "ratio", "rtt p50 us",
                "ratio", "rtt p99 us");
    bool allOk = true;
    for (std::size_t t = 0; t < bench::transports().size(); ++t) {
        const auto& entry = bench::transports()[t];
        // Index 0 is measured even when --only names another transport, so the selected one still
        // gets ratios.
        if (!only.empty() && entry.name != only && t != 0) continue;
        for (std::size_t payload : payloads) {
            // Each payload size gets a fresh pair. close runs even when connect failed.
            auto pair = entry.factory();
            std::string error;
            bench::Figures f;
            if (!pair->connect(&error)) {
                f.error = error;
            } else {
                f = bench::measure(*pair, payload, settings);
            }
            pair->close();
            if (!f.ok) {
                std::printf("%-20s %7zu  failed: %s\n", entry.name.c_str(), payload, f.error.c_str());
                allOk = false;
                continue;
            }
            // When the baseline failed, operator[] default-constructs Figures with ok false. Every
            // later row then prints ratios of 0 instead of dividing by a missing figure.
            if (t == 0) baseline[payload] = f;
            const bench::Figures& base = baseline[payload];
            // Ratios: throughput as this / ENet (above 1 is faster), latency as this / ENet (above 1 is slower).
            const double ppsRatio = base.ok ? f.packetsPerSecond / base.packetsPerSecond : 0;
            const double rttRatio = base.ok ? f.rttMedianUs / base.rttMedianUs : 0;
            std::printf("%-20s %7zu %12.0f %8.2f %12.1f %8.2f %12.1f\n", entry.name.c_str(), payload, f.packetsPerSecond,
                        ppsRatio, f.rttMedianUs, rttRatio, f.rttP99Us);
            std::fflush(stdout);
        }
    }
    // Any failed measurement makes the exit code 1, even though the remaining rows are still
    // printed.
    return allOk ? 0 : 1;
}
