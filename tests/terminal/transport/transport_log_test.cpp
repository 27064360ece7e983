// The transport's log under a flood: a burst gets through, then the average rate, and every
// dropped line is counted in a line of its own before the next one that gets through. A program
// of its own, as the limit is process-wide.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "terminal/transport/transport_log.h"

namespace {

using namespace qlterminal;
using Clock = std::chrono::steady_clock;

constexpr char kSuppressed[] = " log lines suppressed (too many)";

TEST(TransportLog, AFloodGetsABurstThroughAndEveryDroppedLineIsCounted) {
    std::vector<std::string> lines;
    SetLogSink([&](int, const std::string& text) { lines.push_back(text); });
    constexpr int kFlood = 5000;
    const auto t0 = Clock::now();
    for (int i = 0; i < kFlood; ++i) Log(LOG_INFO, "junk from [192.0.2.1:%d]", i);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(lines.front(), "junk from [192.0.2.1:0]");
    EXPECT_GE(lines.size(), static_cast<std::size_t>(kTransportLogBurst));
    // One line for each token: the burst, what came back during the flood, and a count beside each.
    EXPECT_LE(lines.size(), static_cast<std::size_t>(kTransportLogBurst + 2 * (kTransportLogLinesPerSecond * seconds + 1)))
        << "the flood took " << seconds << " s";

    // A token comes back every 1/50 s: the next line is preceded by the count of the rest.
    std::this_thread::sleep_for(std::chrono::duration<double>(2 / kTransportLogLinesPerSecond));
    Log(LOG_WARN, "after the flood");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "after the flood");
    EXPECT_NE(lines[lines.size() - 2].find(kSuppressed), std::string::npos) << lines[lines.size() - 2];
    std::size_t shown = 0, counted = 0;
    for (const auto& line : lines) {
        if (line.rfind("junk", 0) == 0) ++shown;
        else if (const auto end = line.find(kSuppressed); end != std::string::npos) counted += std::stoul(line.substr(0, end));
    }
    EXPECT_EQ(shown + counted, static_cast<std::size_t>(kFlood)) << "each line of the flood is shown or counted once";
    SetLogSink({});
}

}  // namespace
