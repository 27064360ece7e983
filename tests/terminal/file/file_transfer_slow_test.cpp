// The long impaired transfer: 50 MB through udp-impair with 5 % loss, duplication and reordering.

#include "file_e2e_fixture.h"

namespace file_e2e {
namespace {

TEST_F(FileTransferE2E, FiftyMegabytesThroughLossDuplicationAndReordering) {
    auto impair = impairEverything();
    sendAndCompare(makeFile("impaired-big.bin", 50'000'000));
}

}  // namespace
}  // namespace file_e2e
