/*
 * Tests the table that decides whether a payload is accepted on a link: server to client, client
 * to server, or datagram. The first payload byte is the command code. Most commands need an exact
 * length; some read a count inside the payload to set their length, and datagram records must end
 * with a four-byte end mark. Codes with no entry are refused.
 */
#include "protocol/command_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/frame.h"

using namespace orvane;

namespace {

// A zeroed payload of the given length with only the command code set.
std::vector<std::uint8_t> payload(std::uint8_t code, std::size_t length) {
    std::vector<std::uint8_t> p(length, 0);
    p[0] = code;
    return p;
}

// Data offsets count from after the code byte, hence the +1. The count is copied in host byte
// order.
void putCount(std::vector<std::uint8_t>& p, std::size_t dataOffset, std::uint32_t n) {
    std::memcpy(p.data() + dataOffset + 1, &n, 4);
}

void putEndMark(std::vector<std::uint8_t>& p, std::size_t dataOffset) {
    std::uint32_t mark = RECORD_END_MARK;
    std::memcpy(p.data() + dataOffset + 1, &mark, 4);
}

bool accepts(Link link, const std::vector<std::uint8_t>& p) { return AcceptsPayload(link, p.data(), p.size()); }

}  // namespace

TEST(Catalogue, ExactLengthsOnTheServerLink) {
    struct Case {
        std::uint8_t code;
        std::size_t length;
        bool accepted;
    } cases[] = {
        {CMD_USER_LIST, 260, true},  {CMD_USER_LIST, 259, false},   {CMD_LOGIN_RESULT, 83, true},
        {CMD_GROUP_LIST, 69, true},  {CMD_KEEPALIVE, 1, true},      {CMD_KEEPALIVE, 2, false},
        {CMD_LOGIN_CHALLENGE, 22, true}, {CMD_LOGIN_CHALLENGE, 1, false}, {CMD_SEARCH_RESULT, 614, true},
        {CMD_AUDIO_DATA, 1041, true}, {CMD_AUDIO_DATA, 1040, false}, {CMD_VIDEO_DATA, 1054, true},
        {CMD_CONFIG_CHANGED, 1, true}, {CMD_LOGIN, 172, false},    {33, 1, false}, {0, 1, false}, {200, 1, false},
    };
    // Lengths are exact on this link, so one byte short or long is refused. Codes with no entry
    // (33, 0, 200) are refused too, and so is CMD_LOGIN, which is only accepted toward the server.
    for (auto c : cases) EXPECT_EQ(accepts(Link::ToClient, payload(c.code, c.length)), c.accepted) << int(c.code) << "/" << c.length;
}

TEST(Catalogue, DirectionsHaveTheirOwnRules) {
    EXPECT_TRUE(accepts(Link::ToServer, payload(CMD_LOGIN, 172)));
    EXPECT_TRUE(accepts(Link::ToServer, payload(CMD_LOGIN_CHALLENGE, 1)));
    EXPECT_TRUE(accepts(Link::ToServer, payload(CMD_SEARCH_RESULT, 1)));
    EXPECT_TRUE(accepts(Link::ToServer, payload(CMD_USER_INFO, 96)));
    EXPECT_FALSE(accepts(Link::ToServer, payload(CMD_USER_LIST, 260)));
    EXPECT_FALSE(accepts(Link::Datagram, payload(CMD_STATE, 260)));
}

TEST(Catalogue, UserInfoLengthFollowsThePhotoSize) {
    // The record must be exactly 614 bytes plus the photo count at data offset 609. With a count
    // of zero it is 614 bytes, and 500 photo bytes need 1114.
    auto p = payload(CMD_USER_INFO, 614);
    EXPECT_TRUE(accepts(Link::ToClient, p));  // photo size 0
    p = payload(CMD_USER_INFO, 615);
    EXPECT_FALSE(accepts(Link::ToClient, p));
    p = payload(CMD_USER_INFO, 614 + 500);
    putCount(p, 609, 500);
    EXPECT_TRUE(accepts(Link::ToClient, p));
    putCount(p, 609, 0xFFFFFFFF);  // a lying count never wraps into acceptance
    EXPECT_FALSE(accepts(Link::ToClient, p));
}

TEST(Catalogue, ChatNeedsAtLeastItsCountedLength) {
    // The chat count at data offset 9 sets a minimum of 127 plus the count, so longer payloads
    // such as 1151 bytes are still accepted.
    auto p = payload(CMD_CHAT, 127 + 20);
    putCount(p, 9, 20);
    EXPECT_TRUE(accepts(Link::ToClient, p));
    EXPECT_TRUE(accepts(Link::Datagram, p));
    putCount(p, 9, 21);
    EXPECT_FALSE(accepts(Link::ToClient, p));
    auto resent = payload(CMD_CHAT, 1151);
    putCount(resent, 9, 20);
    EXPECT_TRUE(accepts(Link::ToClient, resent));
    EXPECT_FALSE(accepts(Link::ToClient, payload(CMD_CHAT, 12)));  // too short to hold the count
}

TEST(Catalogue, AudioDataInADatagramUsesItsCount) {
    // In a datagram the count at data offset 12 is checked against the 1040 bytes: 1023 fits and
    // 1024 does not. The server link wants exactly 1041 bytes whatever the count.
    auto p = payload(CMD_AUDIO_DATA, 1040);
    putCount(p, 12, 1023);
    EXPECT_TRUE(accepts(Link::Datagram, p));
    EXPECT_FALSE(accepts(Link::ToClient, p));
    putCount(p, 12, 1024);
    EXPECT_FALSE(accepts(Link::Datagram, p));
}

TEST(Catalogue, DatagramsNeedTheirEndMark) {
    struct Case {
        std::uint8_t code;
        std::size_t length;
        std::size_t mark;
    } cases[] = {{CMD_UDP_REGISTER, 49, 44}, {CMD_UDP_PROBE, 93, 88}, {CMD_UDP_PROBE_REPLY, 73, 68},
                 {CMD_TYPING, 82, 77},       {CMD_MEETING_INVITE, 45, 40}, {CMD_CHAT_RECEIPT, 21, 16},
                 {CMD_FILE_DATA, 1406, 1401}, {CMD_FILE_ACK, 106, 101}};
    // Each mark offset is the length minus five, so the mark fills the payload's last four bytes.
    // Without the mark the datagram link refuses the payload.
    for (auto c : cases) {
        auto p = payload(c.code, c.length);
        EXPECT_FALSE(accepts(Link::Datagram, p)) << int(c.code);
        putEndMark(p, c.mark);
        EXPECT_TRUE(accepts(Link::Datagram, p)) << int(c.code);
    }
    // The server-link reader does not look at the mark.
    EXPECT_TRUE(accepts(Link::ToClient, payload(CMD_TYPING, 82)));
}

TEST(Catalogue, NamesAndUnknownCodes) {
    EXPECT_EQ(CommandName(CMD_CHAT), "CMD_CHAT");
    EXPECT_EQ(CommandName(CMD_UDP_KEEPALIVE), "CMD_UDP_KEEPALIVE");
    // These codes have no entry, so FindCommand returns null.
    for (int code : {0, 33, 34, 39, 42, 52, 61, 127, 129, 255}) EXPECT_EQ(FindCommand(static_cast<std::uint8_t>(code)), nullptr) << code;
}
