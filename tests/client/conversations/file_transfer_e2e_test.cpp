// File transfers end to end: lumafon-server --demo and two orvane-cli clients on loopback. A file
// sent after the peer links went direct arrives byte for byte; declining and cancelling show the
// right texts on both sides.

#include "client/conversations/file_records.h"
#include "impaired_pair.h"
#include "tests/support/proxy_daemons.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

using FileTransferEndToEnd = ImpairedPair;

TEST_F(FileTransferEndToEnd, AFileSentDirectlyArrivesByteForByte) {
    startServer();
    Process& a = login("10001");
    Process& b = login("10002");
    ASSERT_TRUE(chatUntilDirect(a, "10001", b, "10002")) << a.output() << b.output();

    // Not a multiple of the block size: the last block is short.
    const auto source = randomFile(dir / "photo album.bin", 4 * 1024 * 1024 + 777, 7);
    a.send("send-file 10002 " + source.string());
    const std::string offered = b.waitFor({"file-offer", "direction=receive", "peer=10001"});
    ASSERT_NE(offered, "") << a.output() << b.output();
    EXPECT_EQ(field(offered, "name"), "photo album.bin");
    EXPECT_EQ(field(offered, "size"), std::to_string(4 * 1024 * 1024 + 777));
    b.send("accept-file " + field(offered, "id"));

    const std::string done = b.waitFor({"file-end", "outcome=completed"}, 60s);
    ASSERT_NE(done, "") << a.output() << b.output();
    EXPECT_NE(a.waitFor({"file-end", "outcome=completed"}, 30s), "") << a.output();
    const std::filesystem::path target = field(done, "path");
    EXPECT_EQ(target, dir / "10002" / "Received" / "photo album.bin");
    EXPECT_TRUE(readBytes(target) == readBytes(source)) << "the received file differs from the sent one";
    const std::string all = a.output() + b.output();
    // The partial file is gone once the file is assembled.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "10002" / "Cache")) << all;
}

TEST_F(FileTransferEndToEnd, DecliningAndCancellingShowTheirTextsOnBothSides) {
    startServer();
    Process& a = login("10003");
    Process& b = login("10004");
    const auto source = randomFile(dir / "notes.txt", 3000, 1);

    a.send("send-file 10004 " + source.string());
    std::string offered = b.waitFor({"file-offer", "direction=receive"});
    ASSERT_NE(offered, "") << a.output() << b.output();
    // A second offer to the same contact is refused while the first is listed.
    a.send("send-file 10004 " + source.string());
    EXPECT_NE(a.waitFor({"有一个文件传输任务正在运行！"}), "") << a.output();
    b.send("decline-file");
    EXPECT_NE(b.waitFor({"file-end", "outcome=declined", "by-peer=0", "text=您已拒绝接受此文件"}), "") << b.output();
    EXPECT_NE(a.waitFor({"file-end", "outcome=declined", "by-peer=1", "text=对方拒绝接受此文件"}), "") << a.output();

    a.send("send-file 10004 " + source.string());
    offered = b.waitFor({"file-offer", "direction=receive"});
    ASSERT_NE(offered, "") << a.output() << b.output();
    a.send("cancel-file");
    EXPECT_NE(a.waitFor({"file-end", "outcome=cancelled", "text=您已取消发送此文件"}), "") << a.output();
    EXPECT_NE(b.waitFor({"file-end", "outcome=cancelled", "text=对方已取消发送此文件"}), "") << b.output();
    // Nothing was written for the declined and cancelled offers.
    EXPECT_FALSE(std::filesystem::exists(dir / "10004" / "Received")) << b.output();
}

// A partial file left by an interrupted transfer of the same file (same name and size) holds
// blocks 0 to 399; the receiver agrees to resume, tells the sender its block map and the file is
// assembled from the held blocks and the rest. The held blocks are marked ('Z' bytes) so that the
// result shows the sender skipped them.
TEST_F(FileTransferEndToEnd, AnInterruptedTransferResumesFromItsPartialFile) {
    startServer();
    Process& a = login("10007");
    Process& b = login("10008");
    const std::size_t blocks = 1000;
    const auto source = randomFile(dir / "resume.bin", blocks * 1280 - 300, 9);
    const std::string data = readBytes(source);
    std::string partial(blocks, '0');
    std::fill_n(partial.begin(), 400, '1');
    const std::string held(400 * 1280, 'Z');
    partial += held;
    partial.resize(blocks + data.size(), '\0');
    std::filesystem::create_directories(dir / "10008" / "Cache");
    std::ofstream(dir / "10008" / "Cache" / MakeFileKey("resume.bin", static_cast<std::int64_t>(data.size())),
                  std::ios::binary)
        .write(partial.data(), static_cast<std::streamsize>(partial.size()));

    a.send("send-file 10008 " + source.string());
    ASSERT_NE(b.waitFor({"file-offer", "direction=receive"}), "") << a.output() << b.output();
    b.send("answer yes");
    b.send("accept-file");
    EXPECT_NE(b.waitFor({"message-box", "断点续传"}), "") << b.output();
    const std::string done = b.waitFor({"file-end", "outcome=completed"}, 60s);
    ASSERT_NE(done, "") << a.output() << b.output();
    // The block maps go straight to the sender while the answer takes the server, so a few blocks
    // from the start may go out before the maps arrive: each held block is either still held ('Z')
    // or the sender's own data, every later block is the sender's, and the end of the held run was
    // skipped.
    const std::string got = readBytes(field(done, "path"));
    ASSERT_EQ(got.size(), data.size());
    for (std::size_t i = 0; i * 1280 < data.size(); ++i) {
        const std::string block = got.substr(i * 1280, 1280), sent = data.substr(i * 1280, 1280);
        if (i < 400) EXPECT_TRUE(block == std::string(1280, 'Z') || block == sent) << "held block " << i;
        else EXPECT_TRUE(block == sent) << "block " << i;
    }
    EXPECT_EQ(got.substr(399 * 1280, 1280), std::string(1280, 'Z')) << "the sender skipped the held blocks";
    EXPECT_NE(a.waitFor({"file-end", "outcome=completed"}, 30s), "") << a.output();
}

// udp-impair stands between the two links and drops 10 % of the datagrams in each direction on a
// link of 250 kB/s: lost blocks and acknowledgements are made up by the resend, the file still
// arrives intact, and the transfer lasts long enough to show its progress.
TEST_F(FileTransferEndToEnd, AFileArrivesIntactThroughTenPercentLoss) {
    ASSERT_TRUE(linkThroughImpair({"--seed", "5", "--loss", "0.1", "--rate", "250000"}));
    sendAndCompare(randomFile(dir / "lossy.bin", 400 * 1280 + 5, 3), 90s);
    EXPECT_NE((a->output() + b->output()).find("file-progress"), std::string::npos);
    EXPECT_GT(stopAndCount("down")["dropped"], 0u) << "the impairer dropped nothing";
}

// The sender's window finds the rate of a 2 MB/s link: the file arrives, and few of its datagrams
// find the link's queue full (a sender that ignored the losses would lose most).
TEST_F(FileTransferEndToEnd, AFileCrossesATwoMegabytePerSecondBottleneckWithoutFloodingIt) {
    ASSERT_TRUE(linkThroughImpair({"--rate", "2000000", "--queue", "262144"}));
    sendAndCompare(randomFile(dir / "narrow.bin", 6'000'000, 4), 90s);
    auto down = stopAndCount("down");
    ASSERT_GT(down["forwarded"], 4000u) << "the data went through the bottleneck";
    EXPECT_LT(down["overflowed"] * 100, down["received"] * 5)
        << "overflowed " << down["overflowed"] << " of " << down["received"];
}

}  // namespace
}  // namespace orvane::e2e
