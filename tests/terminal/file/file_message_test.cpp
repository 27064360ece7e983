// Wire forms of the file protocol: the offered head byte for byte, offers that must be refused,
// blocks and acknowledgement bitmaps.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "terminal/transport/packet_format.h"
#include "terminal/file/file_message.h"

using namespace qlterminal::file;

namespace {

// Every field is set, most to values other than zero, so the layout test can tell fields that
// travel from those cleared on the wire. Window 0x0102 and size 0x0000000912345678 have distinct
// bytes, which makes their byte order visible. The block count is derived so the head stays
// consistent.
FileRecord sampleHead() {
    FileRecord h{};
    std::strcpy(h.fileId, "0123456789abcdef0123456789abcdef");
    h.side = 1;
    std::strcpy(h.displayName, "report.pdf");
    std::strcpy(h.localPath, "/home/alice/report.pdf");
    h.memoryFile = 0;
    h.lanFlag = 1;
    h.window = 0x0102;
    h.blockSize = 1024;
    std::strcpy(h.sender, "alice");
    std::strcpy(h.receiver, "bob");
    h.fileSize = 0x0000000912345678ull;
    h.accepted = 1;
    h.state = 3;
    h.failureCode = 1;
    h.relayFlag = 1;
    std::strcpy(h.alternativePeer, "relay");
    h.blocksDone = 77;
    h.roundTripMs = 9;
    h.blockCount = BlockCountFor(h.fileSize, h.blockSize);
    return h;
}

}  // namespace

TEST(FileHead, WireLayoutByteForByte) {
    const FileRecord h = sampleHead();
    // Traced offsets: id at 0, side at 33, display name at 34, local path 290-545, byte 546, local
    // handles 547-563, window BE at 564, block size BE at 568, sender at 576, receiver at 608,
    // size LE at 640, flags 648-651, alternative peer at 652, local progress 684-808, block count
    // LE at 809; 817 bytes in all.
    const Bytes w = HeadToWire(h);
    ASSERT_EQ(w.size(), 817u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[0])), h.fileId);
    EXPECT_EQ(w[32 + 1], 0) << "side: the receiver sets its own";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[34])), "report.pdf");
    for (std::size_t i = 290; i < 546; ++i) ASSERT_EQ(w[i], 0) << "local path travels cleared, offset " << i;
    EXPECT_EQ(w[546], 0);
    for (std::size_t i = 547; i < 564; ++i) ASSERT_EQ(w[i], 0) << "local handles cleared, offset " << i;
    // Big-endian: 0x0102 is 00 00 01 02 and 1024 is 00 00 04 00. The size below is little-endian,
    // 78 56 34 12 09 00 00 00.
    EXPECT_EQ((std::vector<std::uint8_t>(&w[564], &w[568])), (std::vector<std::uint8_t>{0, 0, 1, 2})) << "window BE";
    EXPECT_EQ((std::vector<std::uint8_t>(&w[568], &w[572])), (std::vector<std::uint8_t>{0, 0, 4, 0})) << "block size BE";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[576])), "alice");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[608])), "bob");
    EXPECT_EQ((std::vector<std::uint8_t>(&w[640], &w[648])),
              (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12, 0x09, 0, 0, 0}))
        << "size LE";
    EXPECT_EQ(w[648], 0) << "accepted is local";
    EXPECT_EQ(w[649], 0) << "state is local";
    EXPECT_EQ(w[650], 0) << "failure code is local";
    EXPECT_EQ(w[651], 1) << "relay flag";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[652])), "relay");
    for (std::size_t i = 684; i < 809; ++i) ASSERT_EQ(w[i], 0) << "local progress cleared, offset " << i;
    // Unary plus turns the field into a plain value, which EXPECT_EQ can take by reference.
    EXPECT_EQ(GetLE64(&w[809]), +h.blockCount);

    FileRecord back{};
    // Reading back restores the fields that travel and leaves the local ones empty: no local path
    // and a null memory pointer.
    ASSERT_TRUE(HeadFromWire(w, back));
    EXPECT_EQ(+back.window, +h.window);
    EXPECT_EQ(+back.blockSize, +h.blockSize);
    EXPECT_EQ(+back.fileSize, +h.fileSize);
    EXPECT_EQ(+back.blockCount, +h.blockCount);
    EXPECT_EQ(+back.relayFlag, 1);
    EXPECT_STREQ(back.alternativePeer, "relay");
    EXPECT_EQ(back.localPath[0], 0);
    EXPECT_EQ(+back.memory, nullptr);
    EXPECT_TRUE(ConsistentHead(back));
}

TEST(FileHead, BlockCountAndSizes) {
    // Counts round up: 2500 bytes are 1024 + 1024 + 452, three blocks; an empty file has none.
    EXPECT_EQ(BlockCountFor(2500, 1024), 3u);
    EXPECT_EQ(BlockCountFor(2048, 1024), 2u);
    EXPECT_EQ(BlockCountFor(0, 1024), 0u);
    // Block size follows the MTU: 1460 gives 1024, 1500 gives 1280, and 0 is read as 1460. Values
    // beyond either end clamp to kMinBlockSize or kMaxBlockSize.
    EXPECT_EQ(BlockSizeFor(0), 1024u) << "default MTU 1,460";
    EXPECT_EQ(BlockSizeFor(1460), 1024u);
    EXPECT_EQ(BlockSizeFor(1500), 1280u);
    EXPECT_EQ(BlockSizeFor(300), kMinBlockSize);
    EXPECT_EQ(BlockSizeFor(65465), kMaxBlockSize);
    // For a block size of 1024, setting the flag gives four times the window of the cleared flag.
    EXPECT_EQ(WindowFor(1024, true), 4096u);
    EXPECT_EQ(WindowFor(1024, false), 1024u);
}

// Each case spoils one field and passes through the wire form. HeadFromWire takes them all;
// refusal comes from two separate judgments, ConsistentHead for sizes, window and count, and
// SafeDisplayName for the name. A back-slashed name passes both.
TEST(FileHead, OffersThatMustBeRefused) {
    struct Case {
        const char* what;
        void (*spoil)(FileRecord&);
        bool consistent, safeName;
    };
    const Case cases[] = {
        {"as sent", [](FileRecord&) {}, true, true},
        {"back-slashed offline name", [](FileRecord& h) { std::strcpy(h.displayName, "\\bob\\notes.txt"); }, true, true},
        {"parent folder", [](FileRecord& h) { std::strcpy(h.displayName, "../.bashrc"); }, true, false},
        {"bare dots", [](FileRecord& h) { std::strcpy(h.displayName, ".."); }, true, false},
        {"sub-folder", [](FileRecord& h) { std::strcpy(h.displayName, "a/b"); }, true, false},
        {"absolute", [](FileRecord& h) { std::strcpy(h.displayName, "/etc/passwd"); }, true, false},
        {"empty name", [](FileRecord& h) { h.displayName[0] = 0; }, true, false},
        {"block size 0", [](FileRecord& h) { h.blockSize = 0; }, false, true},
        {"block size beyond a datagram", [](FileRecord& h) { h.blockSize = 1 << 20; }, false, true},
        {"window 0", [](FileRecord& h) { h.window = 0; }, false, true},
        {"window beyond 4 MiB of blocks", [](FileRecord& h) { h.window = 4097; }, false, true},
        {"block count that overruns", [](FileRecord& h) { h.blockCount += 1; }, false, true},
        {"disk file too large",
         [](FileRecord& h) {
             // The count is recomputed so that only the size is out of bounds.
             h.fileSize = QLFILE_MAX_FILE_SIZE + 1;
             h.blockCount = BlockCountFor(h.fileSize, h.blockSize);
         },
         false, true},
        {"memory file above 1 MiB",
         [](FileRecord& h) {
             h.memoryFile = 1;
             h.fileSize = QLFILE_MAX_MEMORY_FILE + 1;
             h.blockCount = BlockCountFor(h.fileSize, h.blockSize);
         },
         false, true},
    };
    for (const Case& c : cases) {
        FileRecord h = sampleHead();
        // A consistent base: 2500 bytes in three blocks of 1024, with a window of 1024. A window
        // of 4097 such blocks exceeds 4 MiB.
        h.window = 1024;
        h.fileSize = 2500;
        h.blockCount = 3;
        c.spoil(h);
        FileRecord back{};
        ASSERT_TRUE(HeadFromWire(HeadToWire(h), back)) << c.what;
        EXPECT_EQ(ConsistentHead(back), c.consistent) << c.what;
        EXPECT_EQ(SafeDisplayName(back.displayName), c.safeName) << c.what;
    }
}

TEST(FileHead, TextsWithoutTerminatorAreReported) {
    FileRecord h = sampleHead();
    Bytes w = HeadToWire(h);
    std::memset(&w[34], 'x', 256);  // display name fills its whole width
    FileRecord back{};
    bool oversize = false;
    // The head is still read, the overflow is reported through the flag, and the name is cut to
    // 255 characters plus its terminator.
    ASSERT_TRUE(HeadFromWire(w, back, &oversize));
    EXPECT_TRUE(oversize);
    EXPECT_EQ(std::strlen(back.displayName), 255u) << "terminated inside its field";
    EXPECT_FALSE(HeadFromWire(std::span(w).first(816), back)) << "a head is exactly 817 bytes";
}

TEST(FileMessage, RoundTripAndRefusals) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::uint8_t body[] = {1, 2, 3};
    // Frame: BE32 type at 0 (101 for MSG_BLOCK), a 33-byte id field from 4, BE32 body length at
    // 38, and the body from 42.
    const Bytes m = BuildFileMessage(MSG_BLOCK, id, body);
    ASSERT_EQ(m.size(), 42u + 3);
    EXPECT_EQ(qlterminal::getBE32(&m[0]), 101u);
    EXPECT_EQ(qlterminal::getBE32(&m[38]), 3u);
    auto p = ParseFileMessage(m);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, MSG_BLOCK);
    EXPECT_EQ(p->fileId, id);
    EXPECT_EQ(p->body.size(), 3u);

    Bytes shortBody = m;
    shortBody.pop_back();
    EXPECT_FALSE(ParseFileMessage(shortBody)) << "body length must match";
    // 41 bytes cannot hold the 42-byte header.
    EXPECT_FALSE(ParseFileMessage(std::span(m).first(41)));
    // A path, upper-case hex and a short id are each refused; id, in 32 lower-case characters, is
    // the accepted form.
    for (const char* bad : {"../../../../../../../../tmp/evil", "0123456789ABCDEF0123456789ABCDEF", "0123"}) {
        Bytes spoilt = m;
        std::memset(&spoilt[4], 0, 33);
        std::memcpy(&spoilt[4], bad, std::strlen(bad));
        EXPECT_FALSE(ParseFileMessage(spoilt)) << "file id " << bad << " would name a temporary file";
    }
}

TEST(FileBlock, ChecksumAndLengthGuardTheData) {
    const std::uint8_t data[] = {200, 100, 7};
    // Body: index, BE32 checksum at 8, BE32 data length at 12, data from 16; the checksum is 200 +
    // 100 + 7 = 307.
    Bytes b = BlockBody(5, data);
    ASSERT_EQ(b.size(), 16u + 3);
    EXPECT_EQ(qlterminal::getBE32(&b[8]), 307u) << "sum of the data bytes";
    auto p = ParseBlock(b);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->index, 5u);
    EXPECT_EQ(p->data.size(), 3u);

    Bytes damaged = b;
    // Byte 17 is the second data byte, so the sum no longer matches.
    damaged[17] ^= 1;
    EXPECT_FALSE(ParseBlock(damaged)) << "wrong checksum";
    Bytes lying = b;
    // Claims 4 data bytes where only 3 follow.
    qlterminal::putBE32(&lying[12], 4);
    EXPECT_FALSE(ParseBlock(lying)) << "data length beyond the body";
}

TEST(FileBlock, ChecksumIsThePlainSumOfTheBytesForEveryLength) {
    // Lengths around the word and run boundaries of the summing, with bytes that carry most.
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 1023u, 1024u, 1025u, 1031u, 32256u, 65537u}) {
        for (int fill : {0xFF, -1}) {
            std::vector<std::uint8_t> data(length);
            // Fill -1 gives the varying pattern (i * 131 + 7) & 0xFF; fill 0xFF makes every byte
            // as large as it can be.
            for (std::size_t i = 0; i < length; ++i)
                data[i] = static_cast<std::uint8_t>(fill >= 0 ? fill : (i * 131 + 7) & 0xFF);
            std::uint32_t expected = 0;
            for (std::uint8_t b : data) expected += b;
            EXPECT_EQ(BlockChecksum(data), expected) << length << " fill " << fill;
        }
    }
}

TEST(FileAck, BitmapCoversTheBlockAndThoseBelowMostSignificantFirst) {
    // Blocks 0..8 with 3 and 6 missing; acknowledgement of block 8.
    auto received = [](std::uint64_t i) { return i != 3 && i != 6; };
    // Body: first missing, index, BE32 bit count at 16, bitmap from 20. Index 8 needs 9 bits, so 2
    // bytes and 22 in all.
    Bytes a = AckBody(3, 8, received);
    ASSERT_EQ(a.size(), 22u) << "n = 9 gives a 2-byte bitmap";
    EXPECT_EQ(qlterminal::getBE32(&a[16]), 9u);
    // bit k = block 8 - k: blocks 8,7,6,5,4,3,2,1 | 0
    EXPECT_EQ(a[20], 0b11011011);
    // Only the top bit of the second byte is used, for block 0; the remaining bits are zero.
    EXPECT_EQ(a[21], 0b10000000);
    auto p = ParseAck(a);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->firstMissing, 3u);
    EXPECT_EQ(p->index, 8u);
    for (std::uint32_t k = 0; k < 9; ++k) EXPECT_EQ(p->received(k), received(8 - k)) << k;

    // An index of 1000 would need 1001 bits, but the count stops at 128: a 16-byte bitmap after
    // the 20-byte front.
    Bytes high = AckBody(0, 1000, [](std::uint64_t) { return true; });
    EXPECT_EQ(qlterminal::getBE32(&high[16]), 128u) << "at most 128 bits";
    EXPECT_EQ(high.size(), 20u + 16);

    Bytes tooMany = high;
    qlterminal::putBE32(&tooMany[16], 129);
    tooMany.push_back(0);
    EXPECT_FALSE(ParseAck(tooMany)) << "more than 128 bits";
    Bytes shortMap = a;
    shortMap.pop_back();
    EXPECT_FALSE(ParseAck(shortMap)) << "bitmap shorter than the bit count";
}
