/*
 * Tests the byte layout of data, channel and relay records. A data record is a fixed head of
 * big-endian fields at the datarec offsets, followed by the name list and then the data.
 * ReadDataHead accepts a head only when its lengths add up exactly to the buffer and the names fit
 * the given limit. A channel record, as read from a link, is turned into a data record whose
 * sender is the link's peer and whose only receiver is given with a trailing zero. DataHeadToHost
 * then puts the head into host order for a DataPacket. A relay record wraps a whole message behind
 * a peer name that can be rewritten in place.
 */
#include "terminal/transport/data_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "terminal/transport/session_records.h"

using namespace qlterminal;

namespace {

// Copies the characters of text into a byte vector.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

// The 32-byte sender field holds at most 31 characters, so a 40-character sender is cut to 31. The
// record size is the head plus 9 name bytes plus 5 data bytes.
TEST(DataRecord, LaysOutTheHeadBigEndianWithTheSenderCutTo31Characters) {
    const std::string longSender(40, 's');
    const Bytes r = DataRecord(0x01020304, longSender, "bob\tcarol", bytesOf("hello"));
    ASSERT_EQ(r.size(), datarec::Size + 9 + 5);
    EXPECT_EQ(getBE32(&r[datarec::Type]), 0x01020304u);
    EXPECT_EQ(FixedText(&r[datarec::Sender], 32), std::string(31, 's'));
    EXPECT_EQ(getBE32(&r[datarec::NamesLength]), 9u);
    EXPECT_EQ(getBE32(&r[datarec::DataLength]), 5u);
    EXPECT_EQ(std::string(r.begin() + datarec::Size, r.end()), "bob\tcarolhello");

    // 1024 is the largest names length the reader accepts in this call.
    const auto head = ReadDataHead(r.data(), r.size(), 1024);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->type, 0x01020304u);
    EXPECT_EQ(head->sender, std::string(31, 's'));
    EXPECT_EQ(head->namesLength, 9u);
    EXPECT_EQ(head->dataLength, 5u);
}

// The cases cover a buffer shorter than a head, a data length whose sum with the head overruns
// (0xFFFFFFF0), names longer than the record, one stray trailing byte (lengths must add up
// exactly), and names over the maxNames limit of 2.
TEST(DataRecord, HeadsWhoseLengthsDoNotAddUpAreRefused) {
    const Bytes good = DataRecord(1, "alice", "bob", bytesOf("data"));
    struct Case {
        const char* what;
        std::size_t namesLength, dataLength, size;
        std::uint32_t maxNames;
    } cases[] = {
        {"shorter than a head", 3, 4, datarec::Size - 1, 1024},
        {"data longer than the record", 3, 0xFFFFFFF0u, good.size(), 1024},
        {"names past the end", 40, 4, good.size(), 1024},
        {"one byte left over", 3, 4, good.size() + 1, 1024},
        {"too many names", 3, 4, good.size(), 2},
    };
    for (const Case& c : cases) {
        Bytes r = good;
        // The vector is grown to at least the good size so the length fields can always be
        // written, while c.size alone is the length the reader is told.
        r.resize(std::max(c.size, good.size()));
        putBE32(&r[datarec::NamesLength], static_cast<std::uint32_t>(c.namesLength));
        putBE32(&r[datarec::DataLength], static_cast<std::uint32_t>(c.dataLength));
        EXPECT_FALSE(ReadDataHead(r.data(), c.size, c.maxNames)) << c.what;
    }
}

TEST(ChannelRecord, BecomesADataRecordFromTheLinksPeerToTheReceiverAlone) {
    const Bytes channel = ChannelRecord(4, bytesOf("file message"));
    ASSERT_EQ(channel.size(), channelrec::Size + 12);
    const auto head = ReadChannelHead(channel.data(), channel.size());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->type, 4u);
    EXPECT_EQ(head->dataLength, 12u);
    EXPECT_FALSE(ReadChannelHead(channel.data(), channel.size() - 1));
    EXPECT_FALSE(ReadChannelHead(channel.data(), channelrec::Size - 1));

    // The link's peer "bob" becomes the sender, and the receiver "alice" becomes the name list
    // with a trailing zero, 6 bytes in all.
    Bytes data = DataRecordFromChannel(channel.data(), "bob", "alice");
    EXPECT_EQ(data, DataRecord(4, "bob", std::string_view("alice\0", 6), bytesOf("file message")));

    // Handed to the caller with the head in host order.
    DataHeadToHost(data);
    DataPacket p;
    std::memcpy(&p, data.data(), sizeof p);
    EXPECT_EQ(p.dataType, 4);
    EXPECT_STREQ(p.sender, "bob");
    EXPECT_EQ(p.namesLength, 6);
    EXPECT_EQ(p.dataLength, 12);
}

TEST(RelayRecord, CarriesAWholeMessageAndTheRelayRenamesItsPeer) {
    const Bytes message = bytesOf("a whole message");
    Bytes r = RelayRecord("carol", message);
    ASSERT_EQ(r.size(), relayrec::Size + message.size());
    auto head = ReadRelayHead(r.data(), r.size());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->peer, "carol");
    EXPECT_EQ(head->messageLength, message.size());
    EXPECT_FALSE(ReadRelayHead(r.data(), r.size() + 1));
    EXPECT_FALSE(ReadRelayHead(r.data(), relayrec::Size - 1));

    // The peer field is rewritten in place and cut to 31 characters; the message bytes after the
    // head stay the same.
    SetRelayPeer(r, std::string(35, 'x'));
    head = ReadRelayHead(r.data(), r.size());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->peer, std::string(31, 'x'));
    EXPECT_EQ(Bytes(r.begin() + relayrec::Size, r.end()), message);
}
