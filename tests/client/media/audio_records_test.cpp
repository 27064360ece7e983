// The audio records byte for byte, the checks on received lengths and counts, and the offer box.
#include <gtest/gtest.h>

#include <tuple>

#include "client/media/audio_conversations.h"
#include "client/media/audio_records.h"
#include "protocol/command_catalogue.h"

namespace orvane {
namespace {

// Encodes and decodes the audio records and checks their exact byte layouts. It then checks how a
// data record's count is matched against the bytes present, and the HTML of the offer box. le32
// reads a little-endian 32-bit value at an offset, and the layout checks use it throughout.
// EncodePayload puts the command byte first, while DecodeData reads a data record from its 16-byte
// head onward without that byte.
std::uint32_t le32(const std::vector<std::uint8_t>& p, std::size_t at) {
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

TEST(AudioRecords, InviteAndAnswerLayouts) {
    AudioInvite inv;
    inv.invitedId = 7;
    inv.inviterId = 9;
    inv.participants = ChatParticipants::pair(9, 7);
    inv.inviterLocal = {"192.168.1.5", 4000};
    inv.inviterPublic = {"203.0.113.8", 5000};
    auto p = EncodePayload(CMD_AUDIO_INVITE, inv);
    // 117 = 1 command byte, two 4-byte ids, 68 bytes of participants (a 4-byte count and 64 more
    // bytes), and two 20-byte endpoints of a length byte, 15 text bytes and a 4-byte port.
    ASSERT_EQ(p.size(), 117u);
    EXPECT_EQ(p[0], 19);
    EXPECT_EQ(le32(p, 1), 7u);
    EXPECT_EQ(le32(p, 5), 9u);
    EXPECT_EQ(le32(p, 9), 2u);  // participant count
    EXPECT_EQ(p[77], 11);       // text[15] length of the local IP
    EXPECT_EQ(std::string(p.begin() + 78, p.begin() + 89), "192.168.1.5");
    // The port follows the 16-byte text field: 77 + 16 = 93.
    EXPECT_EQ(le32(p, 93), 4000u);
    EXPECT_EQ(std::string(p.begin() + 98, p.begin() + 109), "203.0.113.8");
    EXPECT_EQ(le32(p, 113), 5000u);
    auto back = DecodePayload<AudioInvite>(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inviterPublic, inv.inviterPublic);
    EXPECT_EQ(back->participants, inv.participants);

    AudioAnswer yes{9, 7, true, {"10.0.0.2", 4100}, {"198.51.100.1", 4200}};
    auto a = EncodePayload(CMD_AUDIO_ANSWER, yes);
    // 50 = command, two ids, the flag byte at 9 and two 20-byte endpoints, so the ports sit at 10
    // + 16 = 26 and 30 + 16 = 46.
    ASSERT_EQ(a.size(), 50u);
    EXPECT_EQ(a[0], 20);
    EXPECT_EQ(le32(a, 1), 9u);
    EXPECT_EQ(le32(a, 5), 7u);
    EXPECT_EQ(a[9], 1);
    EXPECT_EQ(le32(a, 26), 4100u);
    EXPECT_EQ(le32(a, 46), 4200u);

    AudioAnswer no{9, 7, false, {"10.0.0.2", 4100}, {}};
    auto n = EncodePayload(CMD_AUDIO_ANSWER, no);
    ASSERT_EQ(n.size(), 50u);
    EXPECT_EQ(n[9], 0);
    EXPECT_TRUE(std::all_of(n.begin() + 10, n.end(), [](std::uint8_t b) { return b == 0; })) << "a refusal carries ids and flag only";
    // A refusal whose unused bytes hold junk is still read.
    n[10] = 200;
    auto r = DecodePayload<AudioAnswer>(n);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->accepted);
}

TEST(AudioRecords, NoticeDataAndTimeoutLayouts) {
    auto stop = EncodePayload(CMD_AUDIO_STOP, AudioNotice{7, 9});
    // 9 = command byte and two ids; a notice holds nothing else.
    ASSERT_EQ(stop.size(), 9u);
    EXPECT_EQ(le32(stop, 1), 7u);
    EXPECT_EQ(le32(stop, 5), 9u);

    AudioData d;
    d.receiverId = 7;
    d.senderId = 9;
    for (int i = 0; i < 40; ++i) d.frames.push_back(static_cast<std::uint8_t>(i + 1));
    auto p = EncodePayload(CMD_AUDIO_DATA, d);
    // 57 = command, two ids, a zero word at 9, the count at 13, then the 40 frames from byte 17 to
    // byte 56.
    ASSERT_EQ(p.size(), 57u);
    EXPECT_EQ(p[0], 18);
    EXPECT_EQ(le32(p, 9), 0u);
    EXPECT_EQ(le32(p, 13), 40u);
    EXPECT_EQ(p[17], 1);
    EXPECT_EQ(p[56], 40);

    // One flag byte each: an audio conversation's speech, a video conversation's speech, its pictures.
    struct Timeout {
        MediaTimeout record;
        std::uint8_t a, b, c;
    } timeouts[] = {{{7, 9, true, false, false}, 1, 0, 0}, {{7, 9, false, true, false}, 0, 1, 0}, {{7, 9, false, false, true}, 0, 0, 1}};
    for (const auto& t : timeouts) {
        auto p = EncodePayload(CMD_MEDIA_TIMEOUT, t.record);
        EXPECT_EQ(p, (std::vector<std::uint8_t>{37, 7, 0, 0, 0, 9, 0, 0, 0, t.a, t.b, t.c}));
        auto back = DecodePayload<MediaTimeout>(p);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::tuple(back->audio, back->videoSpeech, back->videoPictures),
                  std::tuple(t.record.audio, t.record.videoSpeech, t.record.videoPictures));
    }
}

TEST(AudioRecords, DataCountsThatTheDataDoesNotHoldLeaveNoFrames) {
    struct Case {
        std::uint32_t n;
        std::size_t bytesPresent;
        std::size_t framesTaken;
    } cases[] = {{40, 40, 40}, {30, 30, 30}, {40, 39, 0}, {0xFFFFFFF0u, 40, 0}, {40, 1024, 40}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data(16 + c.bytesPresent, 0x55);
        // The word after the two ids is zero, as encoded records have it.
        data[8] = data[9] = data[10] = data[11] = 0;
        for (int i = 0; i < 4; ++i) data[12 + i] = static_cast<std::uint8_t>(c.n >> (8 * i));
        auto d = DecodeData<AudioData>(data);
        ASSERT_TRUE(d) << c.n;
        EXPECT_EQ(d->codedBytes, c.n);
        EXPECT_EQ(d->frames.size(), c.framesTaken) << c.n << " with " << c.bytesPresent;
    }
    // Fewer than 16 bytes cannot hold the head, so no record is produced.
    EXPECT_FALSE(DecodeData<AudioData>(std::vector<std::uint8_t>(15, 0)));
}

TEST(AudioRecords, OfferBoxCarriesTheIdsAndLinksOfEachSide) {
    const std::string invited = AudioOfferBoxHtml({true, "A7_123", "/prog", "小王"});
    // The invited side's box has an image, an action span, and accept and decline links, all named
    // from the conversation id.
    EXPECT_NE(invited.find("<img id=\"Image_A7_123\" src=\"/prog/Images/Audio.gif\" align=\"texttop\"> "), std::string::npos);
    EXPECT_NE(invited.find("<span id=\"ActionA7_123\" style=\"color:#545454\">"), std::string::npos);
    EXPECT_NE(invited.find("小王 邀请您开始音频对话，您可以选择 <a href=\"about:AHAccept_A7_123\" title=\"接受音频对话邀请\">接受</a> 或 "
                           "<a href=\"about:AHdecline_A7_123\" title=\"拒绝音频对话邀请\">拒绝</a> 该邀请。"),
              std::string::npos);
    const std::string inviting = AudioOfferBoxHtml({false, "A7_123", "/prog", "小王"});
    EXPECT_NE(inviting.find("您已邀请 小王 开始音频对话，请等待回应或 <a href=\"about:AHCancel_A7_123\" title=\"取消音频对话邀请\">取消</a> 该邀请。"),
              std::string::npos);
    // The inviting side's box offers only the cancel link.
    EXPECT_EQ(inviting.find("AHAccept"), std::string::npos);
    EXPECT_EQ(MakeAudioConversationId(7, 123), "A7_123");
    // WithoutLinks keeps the link text and drops the anchor tags around it.
    EXPECT_EQ(WithoutLinks("正在与 小王 进行音频对话... <a href=\"AHStop_A7_1\" title=\"结束音频对话\">结束</a> 。"),
              "正在与 小王 进行音频对话... 结束 。");
}

}  // namespace
}  // namespace orvane
