#pragma once
// The chat message record carried by CMD_CHAT, the participants block of a conversation, and the
// receipt, typing notice and member addition that travel beside chat messages.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/frame.h"
#include "protocol/record_codec.h"

namespace orvane {

// ChatParticipants, 68 bytes: a count of 1 to 16 and 16 user ids (entries past the count are 0).
struct ChatParticipants {
    static constexpr std::size_t kSize = 68;
    static constexpr std::int32_t kMaxCount = 16;

    std::int32_t count = 0;
    std::array<std::int32_t, kMaxCount> ids{};

    void encode(wire::Writer& w) const;
    static ChatParticipants decode(wire::Reader& r);
    bool valid() const { return count >= 1 && count <= kMaxCount; }
    bool contains(std::int32_t id) const;
    static ChatParticipants pair(std::int32_t a, std::int32_t b);
    bool operator==(const ChatParticipants&) const = default;
};

// ChatMessageRecord, 1150 bytes: the data of CMD_CHAT.
struct ChatMessageRecord {
    static constexpr std::size_t kSize = 1150;
    static constexpr std::size_t kTextAt = 126;            // record offset of the text area
    static constexpr std::size_t kTextArea = 1024;
    static constexpr std::size_t kMaxTextLength = 1023;
    static constexpr std::size_t kTextLengthAt = 9;        // data offset of n
    static constexpr std::uint8_t kSystemMessage = '1';    // MessageKind of a server message
    static_assert(kTextAt + kTextArea == kSize);

    std::uint8_t kind = 0;          // MessageKind
    std::int32_t receiverId = 0;
    std::int32_t senderId = 0;
    std::uint32_t textLength = 0;   // n
    double sendTime = 0;            // OLE Automation date
    std::uint32_t messageId = 0;    // the sender's millisecond tick when this copy was sent
    std::string fontName;           // text[20]
    std::uint32_t fontColor = 0;    // blue-green-red
    std::int32_t fontSize = 0;
    std::uint8_t bold = 0, italic = 0, underline = 0, strikeOut = 0;
    ChatParticipants participants;
    std::array<std::uint8_t, kTextArea> text{};  // n enciphered bytes, then don't-care bytes

    // Copies bytes into the text area (at most kMaxTextLength) and sets n.
    void setText(std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> textBytes() const;

    void encode(wire::Writer& w) const;
    // Reads a record of any length from 126 + n bytes up to 1150; the missing tail reads as zeros.
    static ChatMessageRecord decode(wire::Reader& r);
};

// A CMD_CHAT payload: the first 127 + n bytes (a new message), or all 1151 bytes (a resend, and the
// server's system messages).
std::vector<std::uint8_t> EncodeChatPayload(const ChatMessageRecord& record, bool whole);

// CMD_CHAT_RECEIPT, 20 bytes.
struct ChatReceipt {
    std::int32_t senderId = 0;     // sender of the acknowledged message
    std::int32_t receiverId = 0;   // the acknowledging user
    std::uint32_t textLength = 0;
    std::uint32_t messageId = 0;
    std::uint32_t endMark = RECORD_END_MARK;

    static constexpr std::size_t kSize = 20;
    void encode(wire::Writer& w) const { w.i32(senderId).i32(receiverId).u32(textLength).u32(messageId).u32(endMark); }
    static ChatReceipt decode(wire::Reader& r) {
        ChatReceipt v;
        v.senderId = r.i32();
        v.receiverId = r.i32();
        v.textLength = r.u32();
        v.messageId = r.u32();
        v.endMark = r.u32();
        return v;
    }
};
static_assert(ChatReceipt::kSize + 1 == 21);

// CMD_TYPING, 81 bytes.
struct TypingNotice {
    std::int32_t receiverId = 0;
    std::int32_t senderId = 0;
    std::uint8_t typing = 0;   // 1: text in the input box, 0: box emptied
    ChatParticipants participants;
    std::uint32_t endMark = RECORD_END_MARK;

    static constexpr std::size_t kSize = 81;
    void encode(wire::Writer& w) const;
    static TypingNotice decode(wire::Reader& r);
};
static_assert(TypingNotice::kSize + 1 == 82);

// CMD_CONVERSATION_MEMBERS, 140 bytes.
struct ConversationMembers {
    std::int32_t receiverId = 0;
    ChatParticipants added;    // the newcomers only
    ChatParticipants before;   // the conversation before the addition

    static constexpr std::size_t kSize = 140;
    void encode(wire::Writer& w) const;
    static ConversationMembers decode(wire::Reader& r);
};
static_assert(ConversationMembers::kSize + 1 == 141);

}  // namespace orvane
