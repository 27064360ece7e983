/*
 * Copies the fixed-layout user and group records between their structs and the byte stream.
 * Encoding writes the whole raw copy first, then writes each named field over it at its fixed
 * offset from the record start. Bytes with no named field therefore go out as they were received.
 * Decoding keeps the raw bytes, then reads the named fields, seeking over the gaps between them.
 */
#include "protocol/contact_records.h"

namespace orvane {

void UserRecord::encode(wire::Writer& w) const {
    std::size_t base = PutRaw(w, raw);
    w.seek(base + kUserIdAt);
    w.i32(userId).text(userNumber, 20);
    w.seek(base + kMemberAt);
    w.u8(static_cast<std::uint8_t>(member)).text(nickname, 30).text(sex, 1).text(presence, 20);
    w.i32(shortNumber).u8(presenceByte).i32(birthDate).u32(presenceValue).i32(balance);
    w.seek(base + kDepartmentAt);
    w.i32(departmentId).text(groupName, 20);
    w.seek(base + kAudioAt);
    w.u8(static_cast<std::uint8_t>(audio)).u8(static_cast<std::uint8_t>(video));
    w.seek(base + kTreeNodeAt);
    w.u32(treeNode);
    w.seek(base + kPeerLinkAt);
    w.u32(peerLink);
}

UserRecord UserRecord::decode(wire::Reader& r) {
    UserRecord v;
    std::size_t base = PeekRaw(r, v.raw);
    v.userId = r.i32();
    v.userNumber = r.text(20);
    // The seek skips the unnamed text at kUnusedTextAt that lies between userNumber and member.
    r.seek(base + kMemberAt);
    v.member = static_cast<char>(r.u8());
    v.nickname = r.text(30);
    v.sex = r.text(1);
    v.presence = r.text(20);
    v.shortNumber = r.i32();
    v.presenceByte = r.u8();
    v.birthDate = r.i32();
    v.presenceValue = r.u32();
    v.balance = r.i32();
    r.seek(base + kDepartmentAt);
    v.departmentId = r.i32();
    v.groupName = r.text(20);
    r.seek(base + kAudioAt);
    v.audio = static_cast<char>(r.u8());
    v.video = static_cast<char>(r.u8());
    r.seek(base + kTreeNodeAt);
    v.treeNode = r.u32();
    r.seek(base + kPeerLinkAt);
    v.peerLink = r.u32();
    return v;
}

void GroupRecord::encode(wire::Writer& w) const {
    std::size_t base = PutRaw(w, raw);
    w.u8(static_cast<std::uint8_t>(kind)).i32(groupId).i32(parentId).text(name, 20);
    w.seek(base + kTreeNodeAt);
    // newName is written straight after treeNode, matching kNewNameAt four bytes past kTreeNodeAt.
    w.u32(treeNode).text(newName, 20);
}

GroupRecord GroupRecord::decode(wire::Reader& r) {
    GroupRecord v;
    std::size_t base = PeekRaw(r, v.raw);
    v.kind = static_cast<char>(r.u8());
    v.groupId = r.i32();
    v.parentId = r.i32();
    v.name = r.text(20);
    r.seek(base + kTreeNodeAt);
    v.treeNode = r.u32();
    v.newName = r.text(20);
    return v;
}

UserListEntry MakeStateEntry(const UserRecord& user) {
    UserListEntry e;
    e.change = UserChange::Presence;
    // A state message carries a single record, hence position 1 of count 1.
    e.position = 1;
    e.count = 1;
    e.record = user;
    return e;
}

}  // namespace orvane
