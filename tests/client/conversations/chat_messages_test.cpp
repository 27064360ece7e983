/*
 * Exercises the chat message path on top of ChatFixture. Sending through messages_ puts enciphered
 * CMD_CHAT records into the peers_ fake and keeps each copy pending until a matching receipt
 * arrives. Meanwhile resendPass, driven by the fake clock_, resends, relays and finally gives up.
 * Receiving goes through receiveChat, receiveTyping and receiveMembers, which find or make windows
 * through windows_, append to their documents, write history files and answer with receipts. Small
 * helpers decode payloads, read history files and count substrings, so a test can check the wire
 * bytes, the shown HTML and the stored history together. SeenMessages is checked on its own for
 * how long it remembers ids and how many it keeps.
 */
#include <fstream>
#include <sstream>

#include "client/conversations/chat_record_text.h"
#include "platform/gbk.h"
#include "protocol/command_catalogue.h"
#include "protocol/record_codec.h"
#include "tests/support/chat_fixture.h"

namespace orvane {
namespace {

using ChatMessagesTest = ChatFixture;

// Font look given to every send in these tests; its font name is read back from the record through
// GBK to check that it survives encoding.
const FontLook kLook{"宋体", 0x0000FF, 10};

// A failed decode marks the test as failed but still returns an empty record, so the checks after
// it fail instead of touching an empty optional.
ChatMessageRecord decodeChat(const std::vector<std::uint8_t>& payload) {
    auto r = DecodePayload<ChatMessageRecord>(payload);
    EXPECT_TRUE(r.has_value());
    return r.value_or(ChatMessageRecord{});
}

// Reads the whole file as raw bytes; history files are GBK, so callers pass the result through
// toUtf8 before searching it.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts non-overlapping occurrences by restarting each search just past the previous match.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST_F(ChatMessagesTest, SendsTheFirst1014CharactersEnciphered) {
    ChatWindow& w = twoPerson();
    // 1014 characters plus a tail; only the first 1014 may reach the peer.
    std::string text(1014, 'a');
    text += "overflow";
    ASSERT_TRUE(messages_.send(w, text, kLook));
    auto chats = peers_.ofCode(CMD_CHAT);
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].to, kPeer);
    // A fresh send goes straight to the peer and is not forced through the server.
    EXPECT_FALSE(chats[0].forceServer);
    ChatMessageRecord r = decodeChat(chats[0].payload);
    // textLength is 1016 for 1014 characters of text, so it is not the plain character count; the
    // next line checks that the payload ends right after those 1016 bytes.
    EXPECT_EQ(r.textLength, 1016u);
    EXPECT_EQ(chats[0].payload.size(), 127u + 1016u);  // only the used part travels
    // Deciphering with the fixture's message key gives back just the first 1014 characters, with
    // the tail dropped.
    EXPECT_EQ(ChatText(r, env_.messageKey), std::string(1014, 'a'));
    EXPECT_EQ(r.senderId, kOwn);
    EXPECT_EQ(r.receiverId, kPeer);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.participants, ChatParticipants::pair(kOwn, kPeer));
    EXPECT_EQ(platform::gbk::toUtf8(r.fontName), "宋体");
    // The copy stays pending until a receipt for it comes back.
    EXPECT_EQ(messages_.pending().size(), 1u);
}

TEST_F(ChatMessagesTest, BlankOrOversizedInputIsRefused) {
    ChatWindow& w = twoPerson();
    // Spaces and line breaks alone count as blank.
    EXPECT_FALSE(messages_.send(w, "  \r\n ", kLook));
    // A fourth argument of 100000 is refused with the second message box, even though the text
    // itself is fine.
    EXPECT_FALSE(messages_.send(w, "hi", kLook, 100000));
    auto boxes = ui_.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "消息内容不能为空！");
    EXPECT_EQ(boxes[1].text, "图标数量过多！");
    // Neither refusal sends anything or writes into the window.
    EXPECT_TRUE(peers_.sent.empty());
    EXPECT_TRUE(w.document().bodyHtml().empty());
}

TEST_F(ChatMessagesTest, GroupMessageGoesOncePerRecipientAndIsShownOnce) {
    ChatParticipants p = ChatParticipants::pair(kOwn, kPeer);
    // Adds a third member by hand, so the block now holds four ids.
    p.ids[p.count++] = kThird;
    p.ids[p.count++] = 999;  // not a contact: skipped
    ChatWindow* w = windows_.FindOrCreateChatWindow(p, true);
    ASSERT_TRUE(messages_.send(*w, "大家好 :)", kLook));

    auto chats = peers_.ofCode(CMD_CHAT);
    // Only the two contacts get a record, in the order they appear in the block.
    ASSERT_EQ(chats.size(), 2u);
    ChatMessageRecord a = decodeChat(chats[0].payload), b = decodeChat(chats[1].payload);
    EXPECT_EQ(a.receiverId, kPeer);
    EXPECT_EQ(b.receiverId, kThird);
    // Each recipient's copy has its own message id and is pending on its own, which makes two
    // pending entries.
    EXPECT_NE(a.messageId, b.messageId);
    EXPECT_EQ(ChatText(b, env_.messageKey), "大家好 :)");  // faces travel as their codes
    EXPECT_EQ(messages_.pending().size(), 2u);
    // The text is shown once, not once per recipient, and the ":)" code appears in the window as
    // the face image.
    EXPECT_EQ(count(w->document().bodyHtml(), "大家好"), 1);
    EXPECT_NE(w->document().bodyHtml().find("/prog/Face/1.gif"), std::string::npos);
    // History is written per contact; the stranger 999 gets no file.
    EXPECT_TRUE(std::filesystem::exists(history_.fileOf(kPeer)));
    EXPECT_TRUE(std::filesystem::exists(history_.fileOf(kThird)));
    EXPECT_FALSE(std::filesystem::exists(history_.fileOf(999)));
}

// Both sends happen without moving the clock, so an id taken from the time alone would collide.
TEST_F(ChatMessagesTest, TwoMessagesInOneMillisecondKeepDistinctIds) {
    ChatWindow& w = twoPerson();
    messages_.send(w, "one", kLook);
    messages_.send(w, "two", kLook);
    auto chats = peers_.ofCode(CMD_CHAT);
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_NE(decodeChat(chats[0].payload).messageId, decodeChat(chats[1].payload).messageId);
}

TEST_F(ChatMessagesTest, ResendsEveryFiveSecondsRelaysAfterFifteenAndGivesUpAfterThirty) {
    ChatWindow& w = twoPerson();
    ASSERT_TRUE(messages_.send(w, "hello", kLook));
    // Drops the first send so that later counts hold resends only.
    peers_.sent.clear();

    clock_.advance(5000);
    // resendPass returns true while anything is still pending.
    EXPECT_TRUE(messages_.resendPass());
    EXPECT_TRUE(peers_.sent.empty());  // 5 s old: left alone

    // At 10 s the record is sent again.
    clock_.advance(5000);
    messages_.resendPass();
    ASSERT_EQ(peers_.sent.size(), 1u);
    EXPECT_EQ(peers_.sent[0].payload.size(), 1151u);  // a resend carries the whole record
    // Nothing has been relayed yet at 10 s.
    EXPECT_TRUE(peers_.relayed.empty());

    clock_.advance(6000);  // 16 s
    messages_.resendPass();
    // Past 15 s the peer is also handed to the relay and the record is sent once more, which makes
    // two sends in all.
    EXPECT_EQ(peers_.relayed, (std::vector<std::int32_t>{kPeer}));
    EXPECT_EQ(peers_.sent.size(), 2u);

    // While the server link is down nothing is resent and nothing given up.
    peers_.connected = false;
    // The clock reaches 36 s while offline, yet resendPass still reports pending work and sends
    // nothing.
    clock_.advance(20000);
    EXPECT_TRUE(messages_.resendPass());
    EXPECT_EQ(peers_.sent.size(), 2u);
    peers_.connected = true;

    EXPECT_FALSE(messages_.resendPass());  // 36 s: given up, nothing left
    EXPECT_EQ(peers_.sent.size(), 2u);
    EXPECT_TRUE(messages_.pending().empty());
    // Giving up writes a failure heading that names the peer into the window and raises one alert
    // for that window.
    EXPECT_NE(w.document().bodyHtml().find("【以下消息没有成功发送给收件人“小王”（等待反馈超时）】"), std::string::npos);
    EXPECT_EQ(alerts_.windows, (std::vector<int>{w.serial()}));
    // The failure is recorded in the history as a second copy.
    EXPECT_EQ(count(platform::gbk::toUtf8(readFile(history_.fileOf(kPeer))), "<Message "), 2);
}

TEST_F(ChatMessagesTest, FailureHeadingIsCutByBytes) {
    EXPECT_EQ(FailureHeading("小王"), "【以下消息没有成功发送给收件人“小王”（等待反馈超时）】");
    // A 40-byte ASCII name does not fit whole.
    std::string longName(40, 'n');
    std::string h = FailureHeading(longName);
    // The name is cut to 30 bytes. In GBK the 16 characters before it take 32 bytes and the 10
    // after it take 20, so 32 + 30 + 20 = 82.
    EXPECT_EQ(platform::gbk::fromUtf8(h).size(), 82u);
    EXPECT_EQ(h, "【以下消息没有成功发送给收件人“" + std::string(30, 'n') + "”（等待反馈超时）】");
}

TEST_F(ChatMessagesTest, ReceiptRemovesOnlyTheMatchingCopy) {
    ChatWindow& w = twoPerson();
    messages_.send(w, "hello", kLook);
    ChatMessageRecord sent = decodeChat(peers_.ofCode(CMD_CHAT)[0].payload);
    // A receipt that matches in everything except the message id, off by one, must not clear the
    // pending copy.
    ChatReceipt receipt{sent.senderId, sent.receiverId, sent.textLength, sent.messageId + 1};
    messages_.receiveReceipt(receipt);
    EXPECT_EQ(messages_.pending().size(), 1u);
    receipt.messageId = sent.messageId;
    messages_.receiveReceipt(receipt);
    EXPECT_TRUE(messages_.pending().empty());
}

// Builds an incoming record with a fixed send time, an Arial look and text enciphered with the
// given key, so tests vary only the sender, receiver, id and text.
ChatMessageRecord incoming(std::int32_t from, std::int32_t to, std::uint32_t id, const std::string& text,
                           const std::string& key) {
    ChatMessageRecord r;
    r.senderId = from;
    r.receiverId = to;
    r.messageId = id;
    r.sendTime = 46000.25;
    r.participants = ChatParticipants::pair(from, to);
    SetLook(r, FontLook{"Arial", 0xFF0000, 9});
    SetChatText(r, text, key);
    return r;
}

TEST_F(ChatMessagesTest, ReceivedMessageIsShownOnceAndDuplicatesAreReceiptedThroughTheServer) {
    // The text holds markup so that escaping can be checked.
    ChatMessageRecord r = incoming(kPeer, kOwn, 777, "你好<b>", env_.messageKey);
    // Second argument false: this arrival did not come over the server link, unlike the repeat
    // below.
    messages_.receiveChat(r, false);
    ASSERT_EQ(windows_.windows().size(), 1u);
    ChatWindow& w = *windows_.windows()[0];
    EXPECT_EQ(w.participants(), ChatParticipants::pair(kPeer, kOwn));
    // The sender's name is followed by &nbsp;, and the text's markup is shown escaped, not
    // rendered.
    EXPECT_NE(w.document().bodyHtml().find("小王&nbsp;"), std::string::npos);
    EXPECT_NE(w.document().bodyHtml().find("你好&lt;b&gt;"), std::string::npos);
    auto receipts = peers_.ofCode(CMD_CHAT_RECEIPT);
    ASSERT_EQ(receipts.size(), 1u);
    // The receipt for an arrival off the server link is not forced through the server.
    EXPECT_FALSE(receipts[0].forceServer);
    auto receipt = DecodePayload<ChatReceipt>(receipts[0].payload);
    ASSERT_TRUE(receipt);
    // The receipt echoes the sender, receiver, message id and text length; these are what the
    // sending side matches its pending copies against.
    EXPECT_EQ(receipt->senderId, kPeer);
    EXPECT_EQ(receipt->receiverId, kOwn);
    EXPECT_EQ(receipt->messageId, 777u);
    EXPECT_EQ(receipt->textLength, r.textLength);
    EXPECT_EQ(receipts[0].payload.size(), 21u);

    // Hidden, not yet alerted: one sound, one flash, one alert.
    EXPECT_EQ(ui_.callsOf("sound").size(), 1u);
    EXPECT_EQ(ui_.callsOf("flash").size(), 1u);
    EXPECT_EQ(alerts_.windows.size(), 1u);

    std::string before = w.document().bodyHtml();
    // The same record again, now over the server link: nothing is appended, but a second receipt
    // goes out with forceServer set.
    messages_.receiveChat(r, true);
    EXPECT_EQ(w.document().bodyHtml(), before);
    receipts = peers_.ofCode(CMD_CHAT_RECEIPT);
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_TRUE(receipts[1].forceServer);
    // History still holds the message only once.
    EXPECT_EQ(count(platform::gbk::toUtf8(readFile(history_.fileOf(kPeer))), "<Message "), 1);
}

TEST_F(ChatMessagesTest, SoundsOffMeansSilence) {
    // With sounds off, the hidden window's sound and flash are both skipped.
    settings_.soundsOff = true;
    messages_.receiveChat(incoming(kPeer, kOwn, 1, "x", env_.messageKey), false);
    EXPECT_TRUE(ui_.callsOf("sound").empty());
    EXPECT_TRUE(ui_.callsOf("flash").empty());
}

TEST_F(ChatMessagesTest, MessagesFromStrangersOrForOthersAreDroppedWithoutReceipt) {
    messages_.receiveChat(incoming(999, kOwn, 1, "x", env_.messageKey), false);    // not a contact
    messages_.receiveChat(incoming(kPeer, kThird, 2, "x", env_.messageKey), false);  // for someone else
    messages_.receiveChat(incoming(kOwn, kOwn, 3, "x", env_.messageKey), false);   // from myself
    // None of the three opens a window or gets a receipt.
    EXPECT_TRUE(windows_.windows().empty());
    EXPECT_TRUE(peers_.sent.empty());
}

TEST_F(ChatMessagesTest, SystemMessagesOnlyFromTheServerLinkAndIntoTheNoticeQueue) {
    std::vector<ChatMessageRecord> notices;
    ChatEvents events;
    events.systemMessage = [&](const ChatMessageRecord& r) { notices.push_back(r); };
    messages_.setEvents(events);
    ChatMessageRecord r = incoming(-1, kOwn, 5, "notice", env_.messageKey);
    r.kind = ChatMessageRecord::kSystemMessage;
    // Off the server link, a system message is ignored.
    messages_.receiveChat(r, false);
    EXPECT_TRUE(notices.empty());
    // Over the server link it reaches the systemMessage event and raises the system alert count.
    messages_.receiveChat(r, true);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(alerts_.systemMessages, 1);
    EXPECT_TRUE(peers_.sent.empty());  // never receipted
    EXPECT_TRUE(windows_.windows().empty());
}

TEST_F(ChatMessagesTest, ABlockWithoutTheSenderGoesToTheTwoPersonWindow) {
    ChatParticipants group = ChatParticipants::pair(kOwn, kThird);
    ChatWindow* other = windows_.FindOrCreateChatWindow(group, true);
    ChatMessageRecord r = incoming(kPeer, kOwn, 9, "spoof", env_.messageKey);
    // The participant block names a group that does not include the sender kPeer.
    r.participants = group;
    // The block is ignored for routing: the message goes to the sender's two-person window, made
    // here, and the group window stays empty.
    messages_.receiveChat(r, false);
    EXPECT_TRUE(other->document().bodyHtml().empty());
    ChatWindow* w = windows_.findTwoPerson(kPeer);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->document().bodyHtml().find("spoof"), std::string::npos);
}

TEST_F(ChatMessagesTest, TypingNoticesBothWays) {
    ChatWindow& w = twoPerson();
    w.setShown(true);
    messages_.inputChanged(w, true);
    messages_.inputChanged(w, true);  // within 5 s: not again
    // 5001 ms later the 5 s throttle has passed, so another notice goes out.
    clock_.advance(5001);
    messages_.inputChanged(w, true);
    messages_.inputChanged(w, false);  // an emptied box always sends
    auto typing = peers_.ofCode(CMD_TYPING);
    ASSERT_EQ(typing.size(), 3u);
    auto first = DecodePayload<TypingNotice>(typing[0].payload);
    ASSERT_TRUE(first);
    // A typing notice payload is 82 bytes.
    EXPECT_EQ(typing[0].payload.size(), 82u);
    EXPECT_EQ(first->receiverId, kPeer);
    EXPECT_EQ(first->senderId, kOwn);
    EXPECT_EQ(first->typing, 1);
    EXPECT_EQ(DecodePayload<TypingNotice>(typing[2].payload)->typing, 0);

    // Not while a conversation is open or the peer is offline.
    clock_.advance(6000);
    w.audioOpen = true;
    messages_.inputChanged(w, true);
    w.audioOpen = false;
    contacts_.setState(kPeer, "显示为脱机");
    // Rebuilt so that the window sees the peer's new offline state before the next keystroke.
    w.rebuildParticipants();
    messages_.inputChanged(w, true);
    // Still three, so neither of the last two attempts sent anything.
    EXPECT_EQ(peers_.ofCode(CMD_TYPING).size(), 3u);

    TypingNotice in;
    in.receiverId = kOwn;
    in.senderId = kPeer;
    in.typing = 1;
    in.participants = ChatParticipants::pair(kPeer, kOwn);
    // typing=1 from a member shows the Typing notice, and typing=0 clears it.
    messages_.receiveTyping(in);
    EXPECT_EQ(w.noticeKind(), ChatWindow::NoticeKind::Typing);
    in.typing = 0;
    messages_.receiveTyping(in);
    EXPECT_EQ(w.noticeKind(), ChatWindow::NoticeKind::None);
    // A notice from someone outside the conversation changes nothing.
    in.typing = 1;
    in.senderId = kThird;
    messages_.receiveTyping(in);
    EXPECT_EQ(w.noticeKind(), ChatWindow::NoticeKind::None);
}

TEST_F(ChatMessagesTest, MemberAdditionsFromTheServerGrowTheirWindow) {
    ChatWindow& w = twoPerson();
    ConversationMembers m;
    m.receiverId = kOwn;
    m.before = ChatParticipants::pair(kPeer, kOwn);
    m.added.count = 1;
    m.added.ids[0] = kThird;
    messages_.receiveMembers(m, false);  // not from the server
    EXPECT_EQ(w.participants().count, 2);
    // From the server, kThird is added to the window whose participants equal before.
    messages_.receiveMembers(m, true);
    EXPECT_EQ(w.participants().count, 3);
    // The list caption counts everyone but the owner, so three members give 2.
    EXPECT_EQ(w.listCaption(), "当前对话（2）");
    m.before = ChatParticipants::pair(kThird, kOwn);  // no such window
    messages_.receiveMembers(m, true);
    // An addition that matches no window creates none.
    EXPECT_EQ(windows_.windows().size(), 1u);
}

TEST(SeenMessagesBound, KeepsDuplicatesForMinutesAndForgetsLater) {
    SeenMessages seen;
    // Entries are keyed by the pair of the first two arguments; the third is the time in ms.
    seen.add(1, 100, 0);
    seen.add(1, 101, 30000);
    EXPECT_TRUE(seen.contains(1, 100));
    EXPECT_FALSE(seen.contains(2, 100));
    seen.add(2, 5, SeenMessages::kKeepMs + 1);  // prunes the first, keeps the second
    // The entry from time 0 has aged past kKeepMs, while the one from 30000 has not yet.
    EXPECT_FALSE(seen.contains(1, 100));
    EXPECT_TRUE(seen.contains(1, 101));
    // Ten entries more than kMaxEntries arrive at one time: the size stays within the limit and
    // the newest entry is kept.
    for (std::uint32_t i = 0; i < SeenMessages::kMaxEntries + 10; ++i) seen.add(3, i, SeenMessages::kKeepMs + 2);
    EXPECT_LE(seen.size(), SeenMessages::kMaxEntries);
    EXPECT_TRUE(seen.contains(3, SeenMessages::kMaxEntries + 9));
}

}  // namespace
}  // namespace orvane
