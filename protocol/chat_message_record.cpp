/*
 * Encodes and decodes the chat records field by field through wire::Writer and wire::Reader in
 * little-endian order. Chat message decoding reads through a zero-padded copy, so a short record
 * still parses, then checks the text length against the bytes that arrived and fails the caller's
 * reader by seeking past its end. EncodeChatPayload cuts a full payload down to its header and
 * text for new messages.
 */
#include "protocol/chat_message_record.h"

#include <algorithm>
#include <bit>

#include "protocol/command_catalogue.h"

namespace orvane {

void ChatParticipants::encode(wire::Writer& w) const {
    w.i32(count);
    // All 16 ids are written whatever the count, so the block is always 4 + 16 * 4 = 68 bytes.
    for (auto id : ids) w.i32(id);
}

ChatParticipants ChatParticipants::decode(wire::Reader& r) {
    ChatParticipants v;
    v.count = r.i32();
    for (auto& id : v.ids) id = r.i32();
    return v;
}

bool ChatParticipants::contains(std::int32_t id) const {
    if (!valid()) return false;
    // Only the first count entries are searched; an invalid count returns false before any
    // indexing.
    return std::find(ids.begin(), ids.begin() + count, id) != ids.begin() + count;
}

ChatParticipants ChatParticipants::pair(std::int32_t a, std::int32_t b) {
    ChatParticipants v;
    v.count = 2;
    v.ids[0] = a;
    v.ids[1] = b;
    return v;
}

void ChatMessageRecord::setText(std::span<const std::uint8_t> bytes) {
    // Clearing the whole area first keeps bytes past n from carrying older text.
    text.fill(0);
    std::size_t n = std::min(bytes.size(), kMaxTextLength);
    std::copy_n(bytes.begin(), n, text.begin());
    textLength = static_cast<std::uint32_t>(n);
}

std::span<const std::uint8_t> ChatMessageRecord::textBytes() const {
    return {text.data(), std::min<std::size_t>(textLength, kMaxTextLength)};
}

void ChatMessageRecord::encode(wire::Writer& w) const {
    // sendTime travels as the 8 raw bytes of the double.
    w.u8(kind).i32(receiverId).i32(senderId).u32(textLength).u64(std::bit_cast<std::uint64_t>(sendTime));
    w.u32(messageId).text(fontName, 20).u32(fontColor).i32(fontSize);
    w.u8(bold).u8(italic).u8(underline).u8(strikeOut);
    participants.encode(w);
    w.bytes(text.data(), text.size());
}

ChatMessageRecord ChatMessageRecord::decode(wire::Reader& r) {
    // Work on a full zero-padded copy so that a short record reads its missing tail as zeros.
    std::array<std::uint8_t, kSize> copy{};
    // Fewer bytes than kSize are allowed; the rest of copy stays zero.
    std::size_t available = std::min(r.remaining(), kSize);
    r.bytes(copy.data(), available);
    wire::Reader c(copy.data(), copy.size());
    ChatMessageRecord v;
    v.kind = c.u8();
    v.receiverId = c.i32();
    v.senderId = c.i32();
    v.textLength = c.u32();
    v.sendTime = std::bit_cast<double>(c.u64());
    v.messageId = c.u32();
    v.fontName = c.textClamped(20);
    v.fontColor = c.u32();
    v.fontSize = c.i32();
    v.bold = c.u8();
    v.italic = c.u8();
    v.underline = c.u8();
    v.strikeOut = c.u8();
    v.participants = ChatParticipants::decode(c);
    c.bytes(v.text.data(), v.text.size());
    // The record must hold its header and its n text bytes.
    if (v.textLength > kMaxTextLength || available < kTextAt + v.textLength) r.seek(r.size() + 1);
    return v;
}

std::vector<std::uint8_t> EncodeChatPayload(const ChatMessageRecord& record, bool whole) {
    auto payload = EncodePayload(CMD_CHAT, record);
    // Keeps 127 + n bytes; e.g. n = 5 leaves 132. The length is capped so a bad textLength cannot
    // grow the payload.
    if (!whole) payload.resize(1 + ChatMessageRecord::kTextAt + std::min<std::size_t>(record.textLength, ChatMessageRecord::kMaxTextLength));
    return payload;
}

void TypingNotice::encode(wire::Writer& w) const {
    w.i32(receiverId).i32(senderId).u8(typing);
    participants.encode(w);
    w.u32(endMark);
}

TypingNotice TypingNotice::decode(wire::Reader& r) {
    TypingNotice v;
    v.receiverId = r.i32();
    v.senderId = r.i32();
    v.typing = r.u8();
    v.participants = ChatParticipants::decode(r);
    v.endMark = r.u32();
    return v;
}

void ConversationMembers::encode(wire::Writer& w) const {
    w.i32(receiverId);
    added.encode(w);
    before.encode(w);
}

ConversationMembers ConversationMembers::decode(wire::Reader& r) {
    ConversationMembers v;
    v.receiverId = r.i32();
    v.added = ChatParticipants::decode(r);
    v.before = ChatParticipants::decode(r);
    return v;
}

}  // namespace orvane
