/*
 * Builds contact records and list entries for the contact tests, so a test can state a user,
 * department or friend group in one call and wrap it as a change entry. An entry carries a change
 * kind, a position and a count, and the defaults (position 0, count 1) describe a single entry.
 * Records take their text as UTF-8.
 */
#pragma once
// Small builders for contact-list tests: records in list texts (UTF-8) and list entries.

#include "client/contacts/contact_lists.h"

namespace contactfixtures {

using namespace orvane;

// Unless given otherwise, a user goes into the group "我的好友", is not a member and has department 0.
// The member flag becomes kFlagYes or kFlagNo.
inline UserRecord user(std::int32_t id, std::string number, std::string nickname, std::string presence,
                       std::string group = "我的好友", bool member = false, std::int32_t department = 0) {
    UserRecord u;
    u.userId = id;
    u.userNumber = std::move(number);
    u.nickname = std::move(nickname);
    u.presence = std::move(presence);
    u.groupName = std::move(group);
    u.member = member ? kFlagYes : kFlagNo;
    u.departmentId = department;
    return u;
}

inline GroupRecord department(std::int32_t id, std::int32_t parent, std::string name) {
    GroupRecord g;
    g.kind = GroupRecord::kDepartment;
    g.groupId = id;
    g.parentId = parent;
    g.name = std::move(name);
    return g;
}

// newName stays empty unless the entry is to rename the group.
inline GroupRecord friendGroup(std::string name, std::string newName = {}) {
    GroupRecord g;
    g.kind = GroupRecord::kFriendGroup;
    g.name = std::move(name);
    g.newName = std::move(newName);
    return g;
}

inline UserListEntry userEntry(UserChange change, UserRecord u, std::int32_t position = 0, std::int32_t count = 1) {
    UserListEntry e;
    e.change = change;
    e.position = position;
    e.count = count;
    e.record = std::move(u);
    return e;
}

inline GroupListEntry groupEntry(GroupChange change, GroupRecord g, std::int32_t position = 0, std::int32_t count = 1) {
    GroupListEntry e;
    e.change = change;
    e.position = position;
    e.count = count;
    e.record = std::move(g);
    return e;
}

}  // namespace contactfixtures
