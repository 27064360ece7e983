// The long peer transfer: 200 MB through udp-impair dropping 5 % of the datagrams each way.

#include "impaired_pair.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

using FileTransferSlow = ImpairedPair;

TEST_F(FileTransferSlow, TwoHundredMegabytesArriveIntactThroughFivePercentLoss) {
    ASSERT_TRUE(linkThroughImpair({"--seed", "11", "--loss", "0.05"}));
    sendAndCompare(randomFile(dir / "lossy-huge.bin", 200'000'000, 6), 280s);
}

}  // namespace
}  // namespace orvane::e2e
