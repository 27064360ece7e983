#pragma once
// The user and group records of the contact lists and the list messages that carry them
// (CMD_USER_LIST, CMD_GROUP_LIST, CMD_STATE, CMD_NICKNAME). Texts are raw GBK bytes.

#include <cstdint>
#include <string>

#include "protocol/record_codec.h"

namespace orvane {

inline constexpr char kFlagYes = '1';
inline constexpr char kFlagNo = '0';

// UserRecord, 250 bytes. Bytes without a named field travel unchanged (kept in `raw`).
struct UserRecord {
    static constexpr std::size_t kSize = 250;
    static constexpr std::size_t kUserIdAt = 0, kUserNumberAt = 4, kUnusedTextAt = 25, kMemberAt = 46,
                                 kNicknameAt = 47, kSexAt = 78, kPresenceAt = 80, kShortNumberAt = 101,
                                 kPresenceByteAt = 105, kBirthDateAt = 106, kPresenceValueAt = 110,
                                 kBalanceAt = 114, kDepartmentAt = 149, kGroupNameAt = 153, kAudioAt = 232,
                                 kVideoAt = 233, kTreeNodeAt = 238, kPeerLinkAt = 246;
    static_assert(kPeerLinkAt + 4 == kSize);

    RawRecord<kSize> raw{};
    std::int32_t userId = 0;
    std::string userNumber;      // text[20], the login account
    char member = kFlagNo;       // '1': placed in a department of the organisation
    std::string nickname;        // text[30]
    std::string sex;             // text[1]: "F" female
    std::string presence;        // text[20]
    std::int32_t shortNumber = 0;
    std::uint8_t presenceByte = 0;
    std::int32_t birthDate = 0;  // whole days since 30 December 1899
    std::uint32_t presenceValue = 0;
    std::int32_t balance = 0;    // hundredths of the currency unit
    std::int32_t departmentId = 0;
    std::string groupName;       // text[20], the friend group
    char audio = kFlagNo;
    char video = kFlagNo;
    std::uint32_t treeNode = 0;  // client-side links, cleared on receipt
    std::uint32_t peerLink = 0;

    void encode(wire::Writer& w) const;
    static UserRecord decode(wire::Reader& r);
    bool isMember() const { return member == kFlagYes; }
};

// GroupRecord, 59 bytes.
struct GroupRecord {
    static constexpr std::size_t kSize = 59;
    static constexpr char kDepartment = '1';
    static constexpr char kFriendGroup = '0';
    static constexpr std::size_t kNameAt = 9, kTreeNodeAt = 34, kNewNameAt = 38;
    static_assert(kNewNameAt + 21 == kSize);

    RawRecord<kSize> raw{};
    char kind = kFriendGroup;    // '1' department, anything else a friend group
    std::int32_t groupId = 0;
    std::int32_t parentId = 0;
    std::string name;            // text[20]
    std::uint32_t treeNode = 0;
    std::string newName;         // text[20], used by the rename of a friend group

    void encode(wire::Writer& w) const;
    static GroupRecord decode(wire::Reader& r);
    bool isDepartment() const { return kind == kDepartment; }
};

enum class GroupChange : std::uint8_t { Initial = 0, Added = 1, Changed = 2, Deleted = 3 };
enum class UserChange : std::uint8_t { Initial = 0, Added = 1, Presence = 2, Removed = 3, Moved = 4 };

// A list message: kind of change, position and count of the initial download, then the record.
template <class Record, class Change>
struct ListEntry {
    static constexpr std::size_t kSize = 9 + Record::kSize;

    Change change{};
    std::int32_t position = 0;
    std::int32_t count = 0;
    Record record;

    void encode(wire::Writer& w) const {
        w.u8(static_cast<std::uint8_t>(change)).i32(position).i32(count);
        record.encode(w);
    }
    static ListEntry decode(wire::Reader& r) {
        ListEntry e;
        e.change = static_cast<Change>(r.u8());
        e.position = r.i32();
        e.count = r.i32();
        e.record = Record::decode(r);
        return e;
    }
};

// CMD_GROUP_LIST.
using GroupListEntry = ListEntry<GroupRecord, GroupChange>;
// CMD_USER_LIST; CMD_STATE and CMD_NICKNAME share the layout.
using UserListEntry = ListEntry<UserRecord, UserChange>;
static_assert(GroupListEntry::kSize + 1 == 69);
static_assert(UserListEntry::kSize + 1 == 260);

// CMD_STATE: kind 2, position 1, count 1, then the user's record.
UserListEntry MakeStateEntry(const UserRecord& user);

}  // namespace orvane
