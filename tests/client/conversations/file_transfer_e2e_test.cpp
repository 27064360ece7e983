// File transfers end to end: lumafon-server --demo and two orvane-cli clients on loopback. A file
// sent after the peer links went direct arrives byte for byte; declining and cancelling show the
// right texts on both sides.

#include <random>

#include "client/conversations/file_records.h"
#include "tests/support/orvane_cli_fixture.h"
#include "tests/support/proxy_daemons.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

using FileTransferEndToEnd = EndToEnd;

const std::filesystem::path kUdpImpair = UDP_IMPAIR_PATH;

std::filesystem::path randomFile(const std::filesystem::path& at, std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    std::ofstream(at, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return at;
}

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
// result shows the sender sent only blocks from 400 on: the block maps leave before the answer
// that starts the sender.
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
    EXPECT_TRUE(readBytes(field(done, "path")) == held + data.substr(held.size()))
        << "the received file is not the held blocks followed by the rest";
    EXPECT_NE(a.waitFor({"file-end", "outcome=completed"}, 30s), "") << a.output();
}

// udp-impair stands between the two links like a pair of forwarded ports (as in the peer-link
// tests) and drops 10 % of the datagrams in each direction: lost blocks and acknowledgements are
// made up by the resend, and the file still arrives intact.
TEST_F(FileTransferEndToEnd, AFileArrivesIntactThroughTenPercentLoss) {
    startServer();
    Process& a = login("10005");
    a.send("peer-announce 10006");
    std::string link;
    auto publicKnown = [&] { return !field(link, "public").empty() && field(link, "public") != ":0"; };
    for (int i = 0; i < 50 && !publicKnown(); ++i) {
        if (i) std::this_thread::sleep_for(100ms);
        link = peerLine(a, "10006");
    }
    ASSERT_TRUE(publicKnown()) << a.output();
    const std::string senderPort = field(link, "local").substr(field(link, "local").rfind(':') + 1);
    Process impair(kUdpImpair,
                   {"--target", "127.0.0.1:" + senderPort, "--bind", "127.0.0.1", "--upstream-port", "0", "--seed",
                    "5", "--loss", "0.1"},
                   dir / "impair.err");
    std::string listening = impair.waitFor({"listening"}), upstream = impair.waitFor({"upstream"});
    ASSERT_NE(upstream, "");
    const std::string toSender = "127.0.0.1:" + listening.substr(listening.rfind(' ') + 1);
    const std::string toReceiver = "127.0.0.1:" + upstream.substr(upstream.rfind(' ') + 1);
    // The receiver's links announce U from the login on: a link made as soon as the sender's
    // endpoints arrive must not announce the receiver's own port first.
    Process& b = login("10006", "123456", {"--peer-announce", "10005=" + toReceiver});
    b.send("peer-announce 10005 " + toReceiver);
    a.send("peer-announce 10006 " + toSender);
    std::string aLink, bLink;
    for (int i = 0; i < 100 && (field(aLink, "relay") != "0" || field(bLink, "relay") != "0"); ++i) {
        if (i) std::this_thread::sleep_for(200ms);
        aLink = peerLine(a, "10006");
        bLink = peerLine(b, "10005");
    }
    ASSERT_EQ(field(aLink, "direct"), toReceiver) << a.output();

    const auto source = randomFile(dir / "lossy.bin", 400 * 1280 + 5, 3);
    a.send("send-file 10006 " + source.string());
    const std::string offered = b.waitFor({"file-offer", "direction=receive"});
    ASSERT_NE(offered, "") << a.output() << b.output();
    b.send("accept-file");
    const std::string done = b.waitFor({"file-end", "outcome=completed"}, 90s);
    ASSERT_NE(done, "") << a.output() << b.output();
    EXPECT_TRUE(readBytes(field(done, "path")) == readBytes(source)) << "the received file differs";
    EXPECT_NE(a.waitFor({"file-end", "outcome=completed"}, 30s), "") << a.output();
    // The resends take seconds: progress was shown on the way.
    EXPECT_NE((a.output() + b.output()).find("file-progress"), std::string::npos);
    impair.stop(SIGTERM);
    const std::string counters = readBytes(dir / "impair.err");
    EXPECT_EQ(counters.find("dropped=0 "), std::string::npos) << "the impairer dropped nothing\n" << counters;
}

}  // namespace
}  // namespace orvane::e2e
