// The long impaired transfers: 50 MB through udp-impair with 5 % loss, duplication and reordering,
// and 200 MB through 5 % loss alone.

#include "file_e2e_fixture.h"

namespace file_e2e {
namespace {

TEST_F(FileTransferE2E, FiftyMegabytesThroughLossDuplicationAndReordering) {
    auto impair = impairEverything();
    sendAndCompare(makeFile("impaired-big.bin", 50'000'000));
}

TEST_F(FileTransferE2E, TwoHundredMegabytesThroughFivePercentLoss) {
    auto lossy = impair({"--loss", "0.05"});
    sendAndCompare(makeFile("lossy-huge.bin", 200'000'000));
}

}  // namespace
}  // namespace file_e2e
