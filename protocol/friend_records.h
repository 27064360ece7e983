#pragma once
// Requests of the friend search, friend operations, group operations and remarks, and the friend
// system message the server sends inside CMD_CHAT.

#include <cstdint>
#include <string>

#include "protocol/contact_records.h"
#include "protocol/record_codec.h"

namespace orvane {

struct ChatMessageRecord;

// CMD_SEARCH: account (or the short number as text), signature and e-mail to look for.
struct SearchRequest {
    std::string account;    // text[20]
    std::string signature;  // text[30]
    std::string email;      // text[30]

    static constexpr std::size_t kSize = 87;
    void encode(wire::Writer& w) const;
    static SearchRequest decode(wire::Reader& r);
};
static_assert(SearchRequest::kSize + 1 == 88);

// CMD_FRIEND_OP sub-operations.
enum class FriendOpKind : char {
    Invite = '1',
    Accept = '2',
    Refuse = '3',
    Move = '4',
    Remove = '5',
};

// CMD_FRIEND_OP.
struct FriendOp {
    FriendOpKind kind = FriendOpKind::Invite;
    std::string ownName;     // text[20]
    std::string account;     // text[20]: the other user
    std::string groupName;   // text[20]
    std::string note;        // text[30]

    static constexpr std::size_t kSize = 95;
    void encode(wire::Writer& w) const;
    static FriendOp decode(wire::Reader& r);
};
static_assert(FriendOp::kSize + 1 == 96);

enum class GroupOpKind : char { Add = '1', Rename = '2', Delete = '3' };

// CMD_GROUP_OP.
struct GroupOp {
    GroupOpKind kind = GroupOpKind::Add;
    std::string ownName;  // text[20]
    std::string name;     // text[20]: new group, current name, or the group to delete
    std::string newName;  // text[20]: rename only

    static constexpr std::size_t kSize = 64;
    void encode(wire::Writer& w) const;
    static GroupOp decode(wire::Reader& r);
};
static_assert(GroupOp::kSize + 1 == 65);

// CMD_FRIEND_REMARK.
struct FriendRemark {
    std::string ownName;  // text[20]
    std::string account;  // text[20]
    std::string remark;   // text[20]

    static constexpr std::size_t kSize = 95;
    void encode(wire::Writer& w) const;
    static FriendRemark decode(wire::Reader& r);
};
static_assert(FriendRemark::kSize + 1 == 96);

// Kinds of the friend system message.
enum class FriendNoticeKind : char {
    Invitation = '1',  // the other user asks to become friends
    Accepted = '2',    // your invitation was accepted
    Refused = '3',     // your invitation was refused
};

// A friend system message: a CMD_CHAT with MessageKind '1' whose text area holds the notice kind
// followed by the other user's UserRecord. In that record the presence field carries the note
// (invitation note or refusal reason) and the group name field the group the new friend went to.
struct FriendNotice {
    FriendNoticeKind kind = FriendNoticeKind::Invitation;
    UserRecord other;

    // The chat record to send to `receiverId` (the whole 1150 bytes are meant to travel).
    ChatMessageRecord toChatRecord(std::int32_t receiverId) const;
    // None unless the record is a system message.
    static std::optional<FriendNotice> fromChatRecord(const ChatMessageRecord& record);
};

}  // namespace orvane
