// File transfers end to end: lumafon-server --demo and two orvane-cli clients on loopback. A file
// sent after the peer links went direct arrives byte for byte; declining and cancelling show the
// right texts on both sides.

#include <random>

#include "tests/client/conversations/process_fixture.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

using FileTransferEndToEnd = EndToEnd;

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

}  // namespace
}  // namespace orvane::e2e
