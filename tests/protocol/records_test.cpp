/*
 * Encodes protocol records and checks the bytes at fixed offsets, reading little-endian integers
 * and length-prefixed texts, then decodes them back. Sample payloads for each command are checked
 * against the lengths AcceptsPayload allows on their link. Fixed sizes are pinned for the short
 * and datagram chat forms, the details record and the friend notice. Further tests check that a
 * decoded user record re-encodes the bytes between its named fields unchanged, that over-long
 * texts and short buffers fail to decode, and that each relayed command carries its receiver, and
 * any sender, within its shortest accepted payload.
 */
#include <gtest/gtest.h>

#include <random>

#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/contact_records.h"
#include "protocol/friend_records.h"
#include "protocol/login_records.h"
#include "protocol/peer_records.h"
#include "protocol/relay_fields.h"
#include "protocol/user_details_record.h"

using namespace orvane;

namespace {

// Runs the record's own encode into a fresh Writer and returns the bytes. They have no command
// byte in front, unlike EncodePayload's result, so offsets here are record offsets.
template <class R>
std::vector<std::uint8_t> encoded(const R& r) {
    wire::Writer w;
    r.encode(w);
    return w.take();
}

std::uint32_t le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Little-endian, lowest byte first: bytes 0x11 0x27 0x00 0x00 give 10001. The top byte is
    // widened to 32 bits before the shift by 24. The caller must keep at + 3 inside the vector,
    // since operator[] does no check.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A text[N] field at `at`: its length byte and bytes.
std::string textAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The caller must make sure the length byte plus that many bytes lie inside the buffer.
    return std::string(reinterpret_cast<const char*>(&b[at + 1]), b[at]);
}

}  // namespace

// CMD_USER_INFO appears twice because the request going to the server and the details coming back
// have different layouts.
TEST(Records, EveryPayloadHasTheCatalogueLength) {
    struct Case {
        std::uint8_t code;
        Link link;
        std::vector<std::uint8_t> payload;
    };
    UserDetails details;
    // A 100-byte photo gives the details payload a variable tail past its fixed part, in both
    // directions.
    details.photo.assign(100, 0xAB);
    ChatMessageRecord chat;
    // With 16 text bytes, the short chat form measures 127 + 16, while the datagram form stays at
    // 1151 whatever the text length, as the last two checks assert.
    chat.setText(std::vector<std::uint8_t>(16, 1));
    const Case cases[] = {
        {CMD_LOGIN, Link::ToServer, EncodePayload(CMD_LOGIN, LoginRequest{})},
        {CMD_LOGIN_CHALLENGE, Link::ToClient, EncodePayload(CMD_LOGIN_CHALLENGE, LoginChallenge{"abc"})},
        {CMD_LOGIN_RESULT, Link::ToClient, EncodePayload(CMD_LOGIN_RESULT, LoginResult{0, "x"})},
        {CMD_USER_LIST, Link::ToClient, EncodePayload(CMD_USER_LIST, UserListEntry{})},
        {CMD_STATE, Link::ToServer, EncodePayload(CMD_STATE, MakeStateEntry(UserRecord{}))},
        {CMD_GROUP_LIST, Link::ToClient, EncodePayload(CMD_GROUP_LIST, GroupListEntry{})},
        {CMD_PEER_ENDPOINTS, Link::ToServer, EncodePayload(CMD_PEER_ENDPOINTS, PeerEndpoints{})},
        {CMD_UDP_REGISTER, Link::Datagram, EncodePayload(CMD_UDP_REGISTER, UdpRegister{})},
        {CMD_UDP_PROBE, Link::Datagram, EncodePayload(CMD_UDP_PROBE, UdpProbe{})},
        {CMD_UDP_PROBE_REPLY, Link::Datagram, EncodePayload(CMD_UDP_PROBE_REPLY, UdpProbeReply{})},
        {CMD_SEARCH, Link::ToServer, EncodePayload(CMD_SEARCH, SearchRequest{})},
        {CMD_SEARCH_RESULT, Link::ToClient, EncodePayload(CMD_SEARCH_RESULT, UserDetails{})},
        {CMD_FRIEND_OP, Link::ToServer, EncodePayload(CMD_FRIEND_OP, FriendOp{})},
        {CMD_GROUP_OP, Link::ToServer, EncodePayload(CMD_GROUP_OP, GroupOp{})},
        {CMD_FRIEND_REMARK, Link::ToServer, EncodePayload(CMD_FRIEND_REMARK, FriendRemark{})},
        {CMD_USER_INFO, Link::ToServer, EncodePayload(CMD_USER_INFO, UserInfoRequest{})},
        {CMD_USER_INFO, Link::ToClient, EncodePayload(CMD_USER_INFO, details)},
        {CMD_USER_INFO_UPDATE, Link::ToServer, EncodePayload(CMD_USER_INFO_UPDATE, details)},
        {CMD_CHAT, Link::ToServer, EncodeChatPayload(chat, false)},
        {CMD_CHAT, Link::Datagram, EncodeChatPayload(chat, true)},
        {CMD_CHAT_RECEIPT, Link::Datagram, EncodePayload(CMD_CHAT_RECEIPT, ChatReceipt{})},
        {CMD_TYPING, Link::Datagram, EncodePayload(CMD_TYPING, TypingNotice{})},
        {CMD_CONVERSATION_MEMBERS, Link::ToClient, EncodePayload(CMD_CONVERSATION_MEMBERS, ConversationMembers{})},
    };
    for (const auto& c : cases) {
        // The trace names the failing command, and the streamed size shows which length was
        // refused.
        SCOPED_TRACE(std::string(CommandName(c.code)));
        EXPECT_TRUE(AcceptsPayload(c.link, c.payload.data(), c.payload.size())) << c.payload.size();
    }
    EXPECT_EQ(EncodeChatPayload(chat, false).size(), 127u + 16u);
    EXPECT_EQ(EncodeChatPayload(chat, true).size(), 1151u);
}

TEST(Records, UserRecordFieldsSitAtTheirOffsetsAndOtherBytesTravelUnchanged) {
    // A record as another program would send it: every byte set, texts with valid lengths.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> wireBytes(UserRecord::kSize);
    for (auto& b : wireBytes) b = static_cast<std::uint8_t>(rng());
    // Caps each text's length byte at its field's capacity, so the random record still decodes.
    // For example, the pair {47, 30} leaves the nickname length anywhere from 0 to 30, while every
    // other byte stays random.
    for (auto [at, n] : {std::pair{4, 20}, {47, 30}, {78, 1}, {80, 20}, {153, 20}}) wireBytes[at] = static_cast<std::uint8_t>(rng() % (n + 1));

    auto user = DecodeData<UserRecord>(wireBytes);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->nickname, textAt(wireBytes, 47));

    user->userId = 10001;
    user->nickname = "\xd5\xc5\xc8\xfd";  // GBK bytes travel as they are
    user->presence = "x";
    user->groupName = "friends";
    user->departmentId = 7;
    // Only the named fields were changed; everything else must come out as it came in.
    auto out = encoded(*user);
    EXPECT_EQ(le32At(out, 0), 10001u);
    EXPECT_EQ(textAt(out, 47), "\xd5\xc5\xc8\xfd");
    EXPECT_EQ(textAt(out, 80), "x");
    EXPECT_EQ(le32At(out, 149), 7u);
    EXPECT_EQ(textAt(out, 153), "friends");
    // The unnamed text at 25 and the reserved bytes between the fields keep their values.
    for (auto [from, to] : {std::pair{25, 46}, {118, 149}, {174, 232}, {234, 238}, {242, 246}})
        for (int at = from; at < to; ++at) EXPECT_EQ(out[at], wireBytes[at]) << at;
}

TEST(Records, TextLongerThanItsFieldIsMalformed) {
    auto user = encoded(UserRecord{});
    // Set to 31, one past the 30 bytes the nickname field holds, as the pair {47, 30} above shows.
    user[UserRecord::kNicknameAt] = 31;
    EXPECT_FALSE(DecodeData<UserRecord>(user));

    auto op = encoded(FriendOp{});
    op[1] = 21;
    EXPECT_FALSE(DecodeData<FriendOp>(op));

    auto reg = encoded(UdpRegister{});
    // Dropping the last byte leaves the buffer shorter than the record, which must also fail.
    reg.pop_back();
    EXPECT_FALSE(DecodeData<UdpRegister>(reg));
}

TEST(Records, ListEntriesRoundTrip) {
    GroupListEntry g;
    g.change = GroupChange::Changed;
    g.position = 3;
    g.count = 9;
    g.record.kind = GroupRecord::kDepartment;
    g.record.groupId = 12;
    g.record.parentId = 1;
    g.record.name = "dev";
    g.record.newName = "ops";
    // EncodePayload puts the command byte first, so the entry starts at offset 1. The record
    // follows the entry's 9 header bytes.
    auto bytes = EncodePayload(CMD_GROUP_LIST, g);
    auto back = DecodePayload<GroupListEntry>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->change, GroupChange::Changed);
    EXPECT_EQ(back->position, 3);
    EXPECT_EQ(back->count, 9);
    EXPECT_EQ(back->record.name, "dev");
    EXPECT_EQ(back->record.newName, "ops");
    // The department kind is encoded as the character '1', not the number 1.
    EXPECT_EQ(bytes[1 + 9], '1');                // kind byte of the record
    EXPECT_EQ(textAt(bytes, 1 + 9 + 38), "ops");  // new name at record offset 38

    auto state = MakeStateEntry(UserRecord{});
    auto sb = EncodePayload(CMD_STATE, state);
    // A state entry made from a default record has 2 right after the command byte, then the int32
    // value 1 twice, at payload offsets 2 and 6.
    EXPECT_EQ(sb[1], 2);
    EXPECT_EQ(le32At(sb, 2), 1u);
    EXPECT_EQ(le32At(sb, 6), 1u);
}

TEST(Records, DetailsCarryThePhotoAndRefuseOversizePhotos) {
    UserDetails d;
    d.record.userId = 5;
    d.record.account = "10001";
    d.record.signature = "sig";
    d.record.introduction = std::string(100, 'i');
    d.record.homePage = "http://x";
    d.photo.assign(UserDetailsRecord::kMaxPhotoSize, 0x5A);
    auto bytes = encoded(d);
    // The fixed part is 613 bytes. Its last four bytes, at 609, hold the photo size, and the photo
    // follows.
    ASSERT_EQ(bytes.size(), 613u + UserDetailsRecord::kMaxPhotoSize);
    EXPECT_EQ(le32At(bytes, 609), UserDetailsRecord::kMaxPhotoSize);
    EXPECT_EQ(textAt(bytes, 271), std::string(100, 'i'));
    EXPECT_EQ(textAt(bytes, 578), "http://x");
    auto back = DecodeData<UserDetails>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->photo, d.photo);
    EXPECT_EQ(back->record.introduction, d.record.introduction);

    // The extra byte keeps the data long enough, so the only thing wrong is a declared size one
    // past kMaxPhotoSize.
    bytes.push_back(0);
    bytes[609] += 1;  // one byte more than the limit
    EXPECT_FALSE(DecodeData<UserDetails>(bytes));
    // Ten photo bytes remain but twenty are declared, so the size runs past the data.
    bytes.resize(613 + 10);
    bytes[609] = 20;  // photo size beyond the data
    bytes[610] = 0;
    EXPECT_FALSE(DecodeData<UserDetails>(bytes));
}

TEST(Records, ShortChatPayloadDecodesToTheFullRecord) {
    ChatMessageRecord m;
    m.receiverId = 2;
    m.senderId = 1;
    m.messageId = 0xABCDEF;
    m.sendTime = 46000.5;
    m.fontName = "宋体";
    m.participants = ChatParticipants::pair(1, 2);
    m.setText(std::vector<std::uint8_t>(24, 0x77));
    auto payload = EncodeChatPayload(m, false);
    // The short form is 127 fixed bytes followed by exactly the text bytes; decoding still yields
    // every field of the full record.
    ASSERT_EQ(payload.size(), 127u + 24u);
    EXPECT_EQ(payload[127], 0x77);        // text at payload offset 127
    EXPECT_EQ(le32At(payload, 2), 2u);    // receiver at payload offset 2
    auto back = DecodePayload<ChatMessageRecord>(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->senderId, 1);
    EXPECT_EQ(back->sendTime, 46000.5);
    EXPECT_EQ(back->participants, m.participants);
    EXPECT_EQ(back->text, m.text);

    // One byte short of 127 + 24 must be refused rather than truncating the text.
    payload.pop_back();  // shorter than 127 + n
    EXPECT_FALSE(DecodePayload<ChatMessageRecord>(payload));
}

TEST(Records, FriendNoticeFieldsSitWhereTheClientReadsThem) {
    FriendNotice n;
    n.kind = FriendNoticeKind::Refused;
    n.other.userNumber = "10002";
    n.other.nickname = "sig";
    n.other.sex = "F";
    n.other.presence = "no thanks";
    n.other.shortNumber = 802;
    n.other.birthDate = 30000;
    n.other.groupName = "team";
    auto record = n.toChatRecord(10);
    auto data = encoded(record);
    // 1150 bytes, one less than the 1151-byte datagram payload checked in the first test.
    ASSERT_EQ(data.size(), 1150u);
    EXPECT_EQ(data[0], '1');
    EXPECT_EQ(data[126], '3');
    EXPECT_EQ(textAt(data, 131), "10002");
    EXPECT_EQ(textAt(data, 174), "sig");
    EXPECT_EQ(textAt(data, 205), "F");
    EXPECT_EQ(textAt(data, 207), "no thanks");
    EXPECT_EQ(le32At(data, 228), 802u);
    EXPECT_EQ(le32At(data, 233), 30000u);
    EXPECT_EQ(textAt(data, 280), "team");
    auto back = FriendNotice::fromChatRecord(*DecodeData<ChatMessageRecord>(data));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->other.presence, "no thanks");
}

TEST(Records, EveryRelayedCommandNamesItsReceiverInsideItsShortestPayload) {
    // All 256 codes are checked. Codes unknown to the catalogue must have no relay fields either.
    for (int code = 0; code < 256; ++code) {
        const CommandInfo* info = FindCommand(static_cast<std::uint8_t>(code));
        auto fields = FindRelayFields(static_cast<std::uint8_t>(code));
        if (!info) {
            EXPECT_FALSE(fields) << code;
            continue;
        }
        SCOPED_TRACE(std::string(info->name));
        // Relay fields exist exactly for relayed commands, plus CMD_PEER_ENDPOINTS.
        EXPECT_EQ(bool(fields), info->relayed || code == CMD_PEER_ENDPOINTS);
        if (!fields) continue;
        std::uint32_t shortest = info->toServer.base;
        // The offset plus one plus the four id bytes must not pass the shortest payload the server
        // accepts, so any accepted payload holds the whole receiver id.
        EXPECT_LE(fields->receiverOffset + 1u + 4u, shortest);
        // A negative sender offset means the command names no sender.
        if (fields->senderOffset >= 0) {
            EXPECT_LE(fields->senderOffset + 1u + 4u, shortest);
        }
    }
    std::vector<std::uint8_t> invite = EncodePayload(CMD_MEETING_INVITE, ChatReceipt{7, 9, 0, 0, 0});
    EXPECT_EQ(PayloadId(invite, FindRelayFields(CMD_MEETING_INVITE)->receiverOffset), 9);
    // Three bytes cannot hold a four-byte id at offset 0, so PayloadId gives nothing.
    EXPECT_FALSE(PayloadId(std::vector<std::uint8_t>{41, 1, 2}, 0));
}
