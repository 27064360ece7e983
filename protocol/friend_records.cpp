/*
 * Encodes and decodes the fixed-size search, friend, group and remark records, each decode reading
 * the same widths in the same order its encode writes them. A friend notice is packed into the
 * text of a system chat record and read back from it.
 */
#include "protocol/friend_records.h"

#include "protocol/chat_message_record.h"

namespace orvane {

void SearchRequest::encode(wire::Writer& w) const {
    // The 4-byte field between signature and e-mail is always written as zero and skipped on
    // decode: 21 + 31 + 4 + 31 = 87 bytes.
    w.text(account, 20).text(signature, 30).u32(0).text(email, 30);
}

SearchRequest SearchRequest::decode(wire::Reader& r) {
    SearchRequest v;
    v.account = r.text(20);
    v.signature = r.text(30);
    r.u32();
    v.email = r.text(30);
    return v;
}

void FriendOp::encode(wire::Writer& w) const {
    w.u8(static_cast<std::uint8_t>(kind)).text(ownName, 20).text(account, 20).text(groupName, 20).text(note, 30);
}

FriendOp FriendOp::decode(wire::Reader& r) {
    FriendOp v;
    v.kind = static_cast<FriendOpKind>(r.u8());
    v.ownName = r.text(20);
    v.account = r.text(20);
    v.groupName = r.text(20);
    v.note = r.text(30);
    return v;
}

void GroupOp::encode(wire::Writer& w) const {
    w.u8(static_cast<std::uint8_t>(kind)).text(ownName, 20).text(name, 20).text(newName, 20);
}

GroupOp GroupOp::decode(wire::Reader& r) {
    GroupOp v;
    v.kind = static_cast<GroupOpKind>(r.u8());
    v.ownName = r.text(20);
    v.name = r.text(20);
    v.newName = r.text(20);
    return v;
}

void FriendRemark::encode(wire::Writer& w) const {
    // A leading zero byte and 31 trailing zero bytes surround the three texts, and decode skips
    // both: 1 + 3 × 21 + 31 = 95.
    w.u8(0).text(ownName, 20).text(account, 20).text(remark, 20).zeros(31);
}

FriendRemark FriendRemark::decode(wire::Reader& r) {
    FriendRemark v;
    r.u8();
    v.ownName = r.text(20);
    v.account = r.text(20);
    v.remark = r.text(20);
    r.skip(31);
    return v;
}

ChatMessageRecord FriendNotice::toChatRecord(std::int32_t receiverId) const {
    ChatMessageRecord record;
    record.kind = ChatMessageRecord::kSystemMessage;
    record.receiverId = receiverId;
    wire::Writer w;
    w.u8(static_cast<std::uint8_t>(kind));
    other.encode(w);
    record.setText(w.data());
    return record;
}

std::optional<FriendNotice> FriendNotice::fromChatRecord(const ChatMessageRecord& record) {
    if (record.kind != ChatMessageRecord::kSystemMessage) return std::nullopt;
    wire::Reader r(record.text.data(), record.text.size());
    FriendNotice v;
    v.kind = static_cast<FriendNoticeKind>(r.u8());
    v.other = UserRecord::decode(r);
    // A text too short for the kind byte and a whole UserRecord leaves the reader failed, which
    // gives none rather than a partly filled notice.
    if (!r.ok()) return std::nullopt;
    return v;
}

}  // namespace orvane
