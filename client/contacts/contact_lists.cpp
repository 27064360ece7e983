/*
 * Keeps the session's group and user lists in step with the server's list messages, and converts
 * record texts between the GBK wire form and UTF-8. Each change is written into the LockableList
 * under that list's mutex, and then the observer hears about it. Main-thread lookups through
 * user() read without the lock. Renaming or deleting a friend group also rewrites the groupName of
 * the non-member users in it. The first initial user entry whose number equals ownNumber_ becomes
 * OwnRecord, until clear() or forgetOwnRecord() resets it.
 */
#include "client/contacts/contact_lists.h"

#include <algorithm>

#include "platform/gbk.h"

namespace orvane {

// Converts the five text fields in place; ToWireTexts below is the inverse for the same fields.
void ToListTexts(UserRecord& u) {
    for (std::string* s : {&u.userNumber, &u.nickname, &u.sex, &u.presence, &u.groupName})
        *s = platform::gbk::toUtf8(*s);
}

void ToWireTexts(UserRecord& u) {
    for (std::string* s : {&u.userNumber, &u.nickname, &u.sex, &u.presence, &u.groupName})
        *s = platform::gbk::fromUtf8(*s);
}

void ToListTexts(GroupRecord& g) {
    g.name = platform::gbk::toUtf8(g.name);
    g.newName = platform::gbk::toUtf8(g.newName);
}

void ToWireTexts(GroupRecord& g) {
    g.name = platform::gbk::fromUtf8(g.name);
    g.newName = platform::gbk::fromUtf8(g.newName);
}

void ContactLists::clear() {
    {
        // The groups lock is released before the users lock is taken, so clear() never holds both
        // mutexes at once.
        std::lock_guard lock(groups_.mutex());
        groups_.items().clear();
    }
    std::lock_guard lock(users_.mutex());
    // own_ points at an element of users_, so it is reset under the same lock as the vector that
    // owns that record.
    own_ = nullptr;
    users_.items().clear();
}

void ContactLists::changed(bool initial, bool last) {
    if (observer_) observer_->structureChanged(initial, last);
}

// Departments match on groupId and friend groups on name, and a department never matches a friend
// group. The caller holds the groups lock.
GroupRecord* ContactLists::findMatchingGroup(const GroupRecord& received) {
    for (auto& g : groups_.items()) {
        if (g->isDepartment() != received.isDepartment()) continue;
        if (g->isDepartment() ? g->groupId == received.groupId : g->name == received.name) return g.get();
    }
    return nullptr;
}

void ContactLists::renameFriendGroupUsers(std::string_view oldName, std::string_view newName) {
    // Only non-member users are renamed; members are placed by department and keep their
    // groupName.
    std::lock_guard lock(users_.mutex());
    for (auto& u : users_.items())
        if (!u->isMember() && u->groupName == oldName) u->groupName = std::string(newName);
}

void ContactLists::applyGroupEntry(const GroupListEntry& entry) {
    GroupRecord record = entry.record;
    // The list copy drops any treeNode value carried by the received record.
    record.treeNode = 0;
    switch (entry.change) {
    case GroupChange::Initial: {
        {
            std::lock_guard lock(groups_.mutex());
            groups_.items().push_back(std::make_unique<GroupRecord>(record));
        }
        // Initial group entries only report progress; a rebuild waits for the user download.
        if (observer_) observer_->initialEntry(kDownloadingGroupsText, entry.position, entry.count);
        break;
    }
    case GroupChange::Added: {
        {
            std::lock_guard lock(groups_.mutex());
            groups_.items().push_back(std::make_unique<GroupRecord>(record));
        }
        changed(false);
        break;
    }
    case GroupChange::Changed: {
        std::string oldName, newName;
        bool friendGroup = false;
        {
            std::lock_guard lock(groups_.mutex());
            GroupRecord* found = findMatchingGroup(record);
            // A change for an unknown group is dropped without a notification.
            if (!found) return;
            *found = record;
            if (!found->isDepartment()) {
                friendGroup = true;
                // record.name still holds the old name that matched; newName replaces it. Example:
                // friend group "A" renamed to "B" is found by "A", stored as "B", and its users
                // move from "A" to "B".
                oldName = record.name;
                newName = record.newName;
                found->name = newName;
            }
        }
        // Runs after the groups lock is released, because it takes the users lock itself.
        if (friendGroup) renameFriendGroupUsers(oldName, newName);
        changed(false);
        break;
    }
    case GroupChange::Deleted: {
        std::string deletedName;
        bool friendGroup = false;
        {
            std::lock_guard lock(groups_.mutex());
            GroupRecord* found = findMatchingGroup(record);
            if (!found) return;
            friendGroup = !found->isDepartment();
            // The name is copied before the erase, because the erase destroys the record that
            // found points to.
            deletedName = found->name;
            std::erase_if(groups_.items(), [found](const auto& g) { return g.get() == found; });
        }
        // Users of a deleted friend group move to kMyFriendsGroup.
        if (friendGroup) renameFriendGroupUsers(deletedName, kMyFriendsGroup);
        changed(false);
        break;
    }
    }
}

void ContactLists::applyUserEntry(const UserListEntry& entry) {
    UserRecord record = entry.record;
    record.treeNode = 0;
    record.peerLink = 0;
    switch (entry.change) {
    case UserChange::Initial: {
        UserRecord* added;
        {
            std::lock_guard lock(users_.mutex());
            users_.items().push_back(std::make_unique<UserRecord>(record));
            added = users_.items().back().get();
        }
        if (observer_) observer_->initialEntry(kDownloadingUsersText, entry.position, entry.count);
        // own_ is set at most once per clear: by the first initial entry whose userNumber equals
        // ownNumber_. The pointer stays valid as the vector grows, because the record is
        // heap-owned by its unique_ptr.
        bool ownArrived = !own_ && added->userNumber == ownNumber_;
        if (ownArrived) own_ = added;
        if (ownArrived && observer_) observer_->ownRecordArrived();
        // The last flag is true when position + 1 >= count. Example: position 9 of count 10 ends
        // the download and lets the updater rebuild.
        changed(true, entry.position + 1 >= entry.count);
        break;
    }
    case UserChange::Added:
        // An Added entry for a userId already listed is only reported as presence and adds no
        // duplicate.
        if (user(record.userId)) {
            if (observer_) observer_->presenceReceived(record);
            break;
        }
        {
            std::lock_guard lock(users_.mutex());
            users_.items().push_back(std::make_unique<UserRecord>(record));
        }
        changed(false);
        break;
    case UserChange::Presence:
        if (observer_) observer_->presenceReceived(record);
        break;
    case UserChange::Removed: {
        UserRecord* found = user(record.userId);
        // A Removed entry for the own record leaves it listed, so own_ keeps pointing at a live
        // element.
        if (!found || found == own_) return;
        {
            std::lock_guard lock(users_.mutex());
            std::erase_if(users_.items(), [found](const auto& u) { return u.get() == found; });
        }
        changed(false);
        break;
    }
    case UserChange::Moved: {
        UserRecord* found = user(record.userId);
        if (!own_ || !found) return;
        // The department is compared only when both users are members, otherwise the friend group
        // name is. Both fields are copied either way.
        bool byDepartment = found->isMember() && own_->isMember();
        bool differs = byDepartment ? found->departmentId != record.departmentId : found->groupName != record.groupName;
        if (!differs) return;
        {
            std::lock_guard lock(users_.mutex());
            found->departmentId = record.departmentId;
            found->groupName = record.groupName;
        }
        changed(false);
        break;
    }
    }
}

void ContactLists::applyNickname(const UserListEntry& entry) {
    UserRecord* found = user(entry.record.userId);
    if (!found) return;
    {
        std::lock_guard lock(users_.mutex());
        found->nickname = entry.record.nickname;
    }
    if (observer_) observer_->nicknameChanged(found->userId, found == own_);
}

std::optional<UserRecord> ContactLists::FindUser(std::int32_t userId) const {
    // This is the any-thread lookup: it returns a copy taken under the users lock, so no pointer
    // into the list escapes.
    if (userId < 0) return std::nullopt;
    std::lock_guard lock(users_.mutex());
    for (const auto& u : users_.items())
        if (u->userId == userId) return *u;
    return std::nullopt;
}

UserRecord* ContactLists::user(std::int32_t userId) {
    // It scans without the lock; a linear search that returns the first record with that id.
    if (userId < 0) return nullptr;
    for (auto& u : users_.items())
        if (u->userId == userId) return u.get();
    return nullptr;
}

const UserRecord* ContactLists::user(std::int32_t userId) const {
    // The const overload reuses the non-const search, which does not modify the list.
    return const_cast<ContactLists*>(this)->user(userId);
}

const UserRecord* ContactLists::userByNumber(std::string_view number) const {
    // Linear search without the lock; the first record with that number wins.
    for (const auto& u : users_.items())
        if (u->userNumber == number) return u.get();
    return nullptr;
}

}  // namespace orvane
