// File transfers end to end: quorlan-host and two quorlan-file processes (each a terminal of the
// library) on loopback, directly and through udp-impair.

#include "file_e2e_fixture.h"

namespace file_e2e {
namespace {

TEST_F(FileTransferE2E, FiftyMegabytesArriveByteIdentical) { sendAndCompare(makeFile("big.bin", 50'000'000)); }

TEST_F(FileTransferE2E, ThroughLossDuplicationAndReordering) {
    auto impair = impairEverything();
    sendAndCompare(makeFile("impaired.bin", 8'000'000));
}

// The sender's window finds the rate of a narrow link: the transfer finishes, and few of its
// datagrams find the link's queue full (a sender that ignored the losses would lose most).
TEST_F(FileTransferE2E, ThroughATwoMegabytePerSecondBottleneckWithoutFloodingIt) {
    auto link = impairCounting({"--rate", "2000000", "--queue", "262144"});
    sendAndCompare(makeFile("narrow.bin", 8'000'000));
    auto peer = stopAndCount(*link, "peer");
    ASSERT_GT(peer["forwarded"], 200u) << "the data went between the two clients";
    EXPECT_LT(peer["overflowed"] * 100, peer["received"] * 5)
        << "overflowed " << peer["overflowed"] << " of " << peer["received"];
}

TEST_F(FileTransferE2E, MemoryFileArrivesInMemory) {
    const fs::path file = makeFile("block.bin", 700'000);
    auto rx = receiver({"--count", "1"});
    auto tx = sender(file, {"--memory"});
    const std::string offer = tx->waitFor("offer ");
    ASSERT_FALSE(offer.empty());
    const std::string id = offer.substr(6, 32);
    ASSERT_FALSE(tx->waitFor("done ").empty());
    const std::string saved = rx->waitFor("saved " + id);
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(content(file) == content(dir / "in" / (id + ".mem")));
}

TEST_F(FileTransferE2E, KilledReceiverResumesFromItsTemporaryFiles) {
    const fs::path file = makeFile("resume.bin", 12'000'000);
    // A link of 4 MB/s: the receiver is killed while blocks still flow.
    auto link = impair({"--rate", "4000000", "--queue", "262144"});
    auto rx = receiver();
    // The sender notices the vanished receiver after a few seconds and offers the file again.
    auto tx = sender(file, {"--retry"}, {"QLTERMINAL_TEST_SILENCE_MS=3000"});
    for (;;) {
        const std::string line = rx->waitFor("progress ");
        ASSERT_FALSE(line.empty()) << "no progress before completion";
        if (std::stoi(line.substr(line.rfind('%') - 3, 3)) >= 15) break;
    }
    rx->signal(SIGKILL);
    rx->wait();
    rx.reset();
    EXPECT_TRUE(std::any_of(fs::directory_iterator(dir / "in"), fs::directory_iterator(),
                            [](const fs::directory_entry& e) { return e.path().extension() == ".tp1"; }));

    // Without a count: an acceptance that fails while the links settle must not end the receiver.
    rx = receiver();
    const std::string resumed = tx->waitFor("event 3 resumed ");
    ASSERT_FALSE(resumed.empty()) << "the new receiver did not resume\nsender:\n"
                                  << tx->tail(20) << "receiver:\n" << rx->tail(20);
    EXPECT_GT(std::stoull(resumed.substr(resumed.rfind(' ') + 1)), 0u) << "resumed from block 0";
    ASSERT_FALSE(tx->waitFor("done ").empty());
    ASSERT_FALSE(rx->waitFor("saved ").empty());
    EXPECT_TRUE(content(file) == content(dir / "in" / "resume.bin")) << "resumed file differs";
}

// The sender hears that a file finished only once the receiver has put it in place: a receiver
// that cannot (a folder stands where the file goes) tells the sender it failed.
TEST_F(FileTransferE2E, TheSenderHearsOfAFileThatCouldNotBePutInPlace) {
    const fs::path file = makeFile("blocked.bin", 2'000'000);
    fs::create_directories(dir / "in" / "blocked.bin" / "kept");
    auto rx = receiver({"--count", "1"});
    auto tx = sender(file);
    EXPECT_FALSE(tx->waitFor("failed ").empty()) << "the sender was told the file arrived:\n" << tx->tail();
    EXPECT_EQ(tx->wait(), 1);
    EXPECT_FALSE(rx->waitFor("event 8 failed").empty()) << rx->tail();
    EXPECT_TRUE(fs::exists(dir / "in" / "blocked.bin" / "kept")) << "what stood there is kept";
}

TEST_F(FileTransferE2E, RefusalAndStopReachTheOtherSide) {
    const fs::path file = makeFile("unwanted.bin", 3'000'000);
    // A link of 2 MB/s, so that a stop at 1 % comes while the transfer runs.
    auto link = impair({"--rate", "2000000", "--queue", "262144"});
    {
        auto rx = receiver({"--refuse", "--count", "1"});
        auto tx = sender(file);
        EXPECT_FALSE(rx->waitFor("refuse ").empty());
        EXPECT_FALSE(tx->waitFor("event 4 refused ").empty());
        EXPECT_EQ(tx->wait(), 1);
    }
    {
        auto rx = receiver({"--stop-at", "1", "--count", "1"});
        auto tx = sender(file);
        EXPECT_FALSE(rx->waitFor("stopped ").empty());
        EXPECT_FALSE(tx->waitFor("event 5 stopped ").empty());
        EXPECT_EQ(tx->wait(), 1);
    }
    {
        auto rx = receiver();
        auto tx = sender(file, {"--stop-at", "1"});
        EXPECT_FALSE(tx->waitFor("failed ").empty());
        EXPECT_FALSE(rx->waitFor("event 5 stopped ").empty());
    }
}

}  // namespace
}  // namespace file_e2e
