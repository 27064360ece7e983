/*
 * Tests the file-transfer records and helpers. It covers identifiers built from an MD5 key and
 * each record's wire size, field offsets and round trip through EncodePayload and DecodePayload.
 * It also covers block arithmetic over 1280-byte blocks, cleaning of received names, the HTML of
 * offer boxes and progress text. Two checks tie separate paths together: ApplyBlockMap must read
 * the bytes the encoder writes, and DecodeFileData over a run of payloads must agree entry by
 * entry with decoding each one alone. Payloads begin with the command byte, so paths that take the
 * record body get the payload with its first byte skipped.
 */
#include <gtest/gtest.h>

#include "client/conversations/file_records.h"
#include "client/conversations/file_transfers.h"
#include "protocol/cipher.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/record_codec.h"

namespace orvane {
namespace {

// A transfer id shaped as two numbers, a 32-digit hex key and a counter, joined by underscores.
const std::string kId = "1_2_0123456789ABCDEF0123456789ABCDEF_42";

TEST(FileIdentifiers, KeyIsUpperHexMd5OfNameAndSizeAndIdJoinsItsParts) {
    // The key hashes the name followed by the size in decimal, so "a.txt" with 3000 hashes
    // "a.txt3000".
    EXPECT_EQ(MakeFileKey("a.txt", 3000), ToHex(Md5Raw("a.txt3000")));
    EXPECT_EQ(MakeFileKey("a.txt", 3000).size(), 32u);
    EXPECT_NE(MakeFileKey("a.txt", 3000), MakeFileKey("a.txt", 3001));
    EXPECT_EQ(MakeTransferId(10, 20, "ABC", 99), "10_20_ABC_99");
    // The comparison trims spaces and ignores case but still needs the whole id to match, so 5 and
    // 50 differ.
    EXPECT_TRUE(SameTransferId(" 1_2_abc_5 ", "1_2_ABC_5"));
    EXPECT_FALSE(SameTransferId("1_2_abc_5", "1_2_abc_50"));
}

// Every record has its size on the wire (code byte included) and reads back what was written.
TEST(FileRecords, SizesAndRoundTrips) {
    FileOffer o;
    o.receiverId = 2;
    o.senderId = 1;
    o.fileKey = MakeFileKey("x.bin", 5);
    o.transferId = kId;
    o.fileName = "x.bin";
    o.size = 5'000'000'000LL;
    o.participants = ChatParticipants::pair(1, 2);
    o.senderLocal = {"192.168.1.2", 4000};
    o.senderPublic = {"203.0.113.9", 5000};
    auto p = EncodePayload(CMD_FILE_OFFER, o);
    // 341 bytes, the command byte included.
    ASSERT_EQ(p.size(), 341u);
    EXPECT_EQ(p[224], 0x00);  // size at 224, little-endian i64: 5e9 = 0x12A05F200
    EXPECT_EQ(p[225], 0xF2);
    EXPECT_EQ(p[123], 5);     // file name length byte
    auto o2 = DecodePayload<FileOffer>(p);
    ASSERT_TRUE(o2);
    EXPECT_EQ(o2->size, o.size);
    EXPECT_EQ(o2->transferId, kId);
    EXPECT_EQ(o2->senderPublic.port, 5000u);
    EXPECT_EQ(o2->participants, o.participants);

    FileAnswer a{1, true, kId, {"10.0.0.1", 1}, {"10.0.0.2", 2}};
    p = EncodePayload(CMD_FILE_ANSWER, a);
    ASSERT_EQ(p.size(), 127u);
    // Byte 5 holds the accepted flag.
    EXPECT_EQ(p[5], 1);
    auto a2 = DecodePayload<FileAnswer>(p);
    ASSERT_TRUE(a2);
    EXPECT_TRUE(a2->accepted);
    EXPECT_EQ(a2->receiverPublic.ip, "10.0.0.2");

    FileData d;
    d.receiverId = 2;
    d.transferId = kId;
    d.offset = 2560;
    d.block = {'a', 'b', 'c'};
    d.counter = 77;
    p = EncodePayload(CMD_FILE_DATA, d);
    ASSERT_EQ(p.size(), 1406u);
    // The length is two bytes at 94 and the data starts at 98. The digest at 1378 leaves 1378 - 98
    // = 1280 bytes of data room, one full block.
    EXPECT_EQ(p[94], 3);  // length
    const Digest md5 = Md5("abc");
    // The digest sits after the whole data area, not after the three used bytes.
    EXPECT_TRUE(std::equal(md5.begin(), md5.end(), p.begin() + 1378));
    // The low byte of RECORD_END_MARK is at 1402.
    EXPECT_EQ(p[1402], RECORD_END_MARK & 0xFF);
    auto d2 = DecodePayload<FileData>(p);
    ASSERT_TRUE(d2);
    // digestOk reports whether the data matches the digest carried in the record.
    EXPECT_TRUE(d2->digestOk);
    EXPECT_EQ(d2->block, d.block);
    EXPECT_EQ(d2->counter, 77u);
    // A changed data byte no longer matches its digest.
    p[98] ^= 1;
    EXPECT_FALSE(DecodePayload<FileData>(p)->digestOk);
    // A length beyond the block is not a record.
    p[94] = 0xFF;
    p[95] = 0xFF;
    EXPECT_FALSE(DecodePayload<FileData>(p));

    p = EncodePayload(CMD_FILE_ACK, FileAck{1, kId, 3840, 9});
    ASSERT_EQ(p.size(), 106u);
    // 3840 is the end of the third 1280-byte block.
    EXPECT_EQ(DecodePayload<FileAck>(p)->endOffset, 3840);

    // A map starting at block 400 that marks 200 blocks as '1'.
    FileBlockMapRecord m{1, 2, kId, 400, std::string(200, '1')};
    p = EncodePayload(CMD_FILE_BLOCK_MAP, m);
    ASSERT_EQ(p.size(), 502u);
    auto m2 = DecodePayload<FileBlockMapRecord>(p);
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->first, 400);
    EXPECT_EQ(m2->states.size(), 200u);
    // The reader thread's block-map update reads the same layout.
    TransferTable table;
    auto blocks = std::make_shared<TransferBlocks>();
    blocks->blockMap.assign(1000, '0');
    table.add(kId, blocks);
    // ApplyBlockMap takes the record without its command byte and finds the transfer by id. It
    // marks blocks 400 to 599, raises doneBlocks by 200 and leaves block 399 untouched.
    EXPECT_TRUE(ApplyBlockMap(table, std::span(p).subspan(1)));
    EXPECT_EQ(blocks->doneBlocks, 200u);
    EXPECT_EQ(blocks->blockMap[400], '1');
    EXPECT_EQ(blocks->blockMap[399], '0');

    ASSERT_EQ(EncodePayload(CMD_FILE_CANCEL, FileCancel{2, kId}).size(), 86u);
    p = EncodePayload(CMD_FILE_DONE, FileNotice{1, 2, kId});
    ASSERT_EQ(p.size(), 90u);
    auto n = DecodePayload<FileNotice>(p);
    // fromId reads back the second field, 2.
    EXPECT_EQ(n->fromId, 2);
    EXPECT_EQ(n->transferId, kId);
}

TEST(FileBlocks, CountsEndsAndMarks) {
    struct Case {
        std::int64_t size;
        std::size_t blocks;
        std::uint32_t lastLength;
    };
    // With 1280-byte blocks, 2561 bytes make two full blocks and a last block of 1 byte.
    for (const Case& c : {Case{1, 1, 1}, Case{1280, 1, 1280}, Case{2560, 2, 1280}, Case{2561, 3, 1}}) {
        EXPECT_EQ(BlockCount(c.size), c.blocks) << c.size;
        EXPECT_EQ(BlockLength(c.size, c.blocks - 1), c.lastLength) << c.size;
        // BlockOfEnd maps an offset to the block that ends exactly there, so the file size maps to
        // the last block.
        EXPECT_EQ(BlockOfEnd(c.size, c.size), c.blocks - 1) << c.size;
    }
    EXPECT_EQ(BlockCount(0), 0u);
    // 1280 ends block 0 and 2560 ends block 1.
    EXPECT_EQ(BlockOfEnd(2561, 1280), 0u);
    EXPECT_EQ(BlockOfEnd(2561, 2560), 1u);
    EXPECT_FALSE(BlockOfEnd(2561, 2562));  // past the end
    EXPECT_FALSE(BlockOfEnd(2561, 0));
    EXPECT_FALSE(BlockOfEnd(2561, 100));   // inside the first block: no block ends there

    TransferBlocks b;
    b.blockMap.assign(3, '0');
    EXPECT_TRUE(MarkBlock(b, 1));
    EXPECT_FALSE(MarkBlock(b, 1));  // the same block twice (direct and relayed) counts once
    // An index past the map, 3 in a map of 3, is refused and counts nothing.
    EXPECT_FALSE(MarkBlock(b, 3));
    EXPECT_EQ(b.doneBlocks, 1u);
}

TEST(ReceiveName, KeepsTheLastComponentAndRefusesNamesThatLeaveTheFolder) {
    struct Case {
        const char* offered;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", ".bashrc"},
        {"C:\\Users\\x\\报告.doc", "报告.doc"},
        {"/etc/passwd", "passwd"},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"dir/", std::nullopt},
        {"", std::nullopt},
        {"a\nb", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeReceiveName(c.offered), c.stored) << c.offered;
}

TEST(OfferBox, ReceivingAndSendingBoxesCarryTheirTextsIdsAndLinks) {
    // Fields: receiving or not, transfer id, base path for images, peer name, file name and size
    // in bytes.
    const std::string receiving = OfferBoxHtml({true, kId, "/opt/l", "张三", "a<b>.txt", 3000});
    EXPECT_EQ(receiving.rfind("<table width=\"100%\" style=\"font-size:9pt;border:1px solid #808080;"
                              "background-color:#FFFFCE;padding:2px;Scolor:#545454;margin-top:2px;",
                              0),
              0u);
    // The file name is HTML-escaped and 3000 bytes show as 2 K; each id-bearing element and link
    // ends in the transfer id.
    for (const std::string& piece :
         {"<img id=\"Image_" + kId + "\" src=\"/opt/l/Images/File.gif\" align=\"absbottom\"> 张三 要给您发送文件：",
          std::string("a&lt;b&gt;.txt（2 K）<br>"),
          "<span id=\"Percent_" + kId + "\" style=\"position:relative;top:18px;left:5px;\">等待您的回应...</span><br>",
          "<td id=\"Completed_" + kId + "\" width=\"0%\" bgcolor=\"#5FFF3F\"></td>",
          "<td id=\"Undone_" + kId + "\" width=\"100%\" ></td>",
          "<span id=\"Action" + kId + "\"><a href=\"about:TFAccept_" + kId + "\" title=\"接受此文件\">接受</a>　",
          "<a href=\"about:TFdecline_" + kId + "\" title=\"拒绝接受此文件\">拒绝</a> </span></td></tr></table>"})
        EXPECT_NE(receiving.find(piece), std::string::npos) << piece << "\n" << receiving;

    const std::string sending = OfferBoxHtml({false, kId, "/opt/l", "李四", "n.txt", 1024});
    // In a sending box 1024 bytes stay in bytes, and only a cancel link is offered.
    for (const std::string& piece : {std::string(" 您要给 李四 发送文件：n.txt（1024 字节）<br>"),
                                    std::string("等待对方回应..."),
                                    "<a href=\"about:TFCancel_" + kId + "\" title=\"取消发送此文件\">取消</a> </span>"})
        EXPECT_NE(sending.find(piece), std::string::npos) << piece << "\n" << sending;
    EXPECT_EQ(sending.find("TFAccept"), std::string::npos);
}

TEST(FileProgress, TextsFollowTheUnitRules) {
    std::int64_t last = 0;
    // 2 MB done in the last second of a 10 MB file.
    EXPECT_EQ(ProgressText(10'000'000, 2'000'000, 2'000'000, last), "已传输 1953 K，剩余 7812 K，速度 2M/秒");
    // last is set to the done count, so the next call measures the following second's progress.
    EXPECT_EQ(last, 2'000'000);
    // 150,000 more bytes show as 150K, so the speed steps by 1000. Done and remaining use
    // 1024-byte K rounded down: 2,150,000 / 1024 gives 2099.
    EXPECT_EQ(ProgressText(10'000'000, 2'150'000, 2'150'000, last), "已传输 2099 K，剩余 7666 K，速度 150K/秒");
    // A speed of 500 bytes a second stays in bytes.
    EXPECT_EQ(ProgressText(10'000'000, 2'150'500, 2'150'500, last), "已传输 2100 K，剩余 7665 K，速度 500字节/秒");
    std::int64_t start = 0;
    // From a start of 0: 1280 / 1024 gives 1 K done, the 220 bytes left stay in bytes, and 1280
    // bytes a second shows as 1.2K.
    EXPECT_EQ(ProgressText(1500, 1280, 1280, start), "已传输 1 K，剩余 220 字节，速度 1.2K/秒");
}

// Blocks decoded as a run are checked as one by one: ten full blocks hashed together (eight side by
// side), a short last block, one whose data was changed on the way and one too long to be a block.
TEST(FileRecords, BlocksDecodedTogetherAreCheckedEachAlone) {
    std::vector<std::vector<std::uint8_t>> payloads;
    for (int i = 0; i < 12; ++i) {
        FileData d;
        d.receiverId = 2;
        d.transferId = "1_2_ABC_7";
        d.offset = i * 1280;
        // Blocks 0 to 10 are full and block 11 holds 100 bytes; byte 5 differs per block, so no
        // two blocks share their data.
        d.block.assign(i == 11 ? 100 : 1280, static_cast<std::uint8_t>(i * 37));
        d.block[5] = static_cast<std::uint8_t>(i);
        d.counter = static_cast<std::uint64_t>(i);
        payloads.push_back(EncodePayload(CMD_FILE_DATA, d));
    }
    payloads[3][98] ^= 1;  // a data byte
    payloads[6][94] = 0xFF, payloads[6][95] = 0xFF;  // the length
    std::vector<std::span<const std::uint8_t>> datas;
    // DecodeFileData gets each payload without its command byte.
    for (const auto& p : payloads) datas.push_back(std::span<const std::uint8_t>(p).subspan(1));
    const auto records = DecodeFileData(datas);
    ASSERT_EQ(records.size(), payloads.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto single = DecodePayload<FileData>(payloads[i]);
        // Each entry must agree with decoding that payload on its own.
        ASSERT_EQ(records[i].has_value(), single.has_value()) << i;
        if (!single) continue;
        EXPECT_EQ(records[i]->digestOk, single->digestOk) << i;
        // Only the block with the flipped data byte fails its digest.
        EXPECT_EQ(records[i]->digestOk, i != 3) << i;
        EXPECT_EQ(records[i]->block, single->block) << i;
        EXPECT_EQ(records[i]->counter, i) << i;
    }
    // The block whose length was broken gives no record.
    EXPECT_FALSE(records[6]);
}

}  // namespace
}  // namespace orvane
