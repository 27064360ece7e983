#pragma once
// The shared contact lists of a session: `GroupList` (departments and friend groups) and
// `UserList` (every user the client may see), `OwnRecord` and `FindUser`, and the changes the
// server sends with CMD_GROUP_LIST, CMD_USER_LIST and CMD_NICKNAME.
//
// Records in the lists hold their texts as UTF-8; ToListTexts/ToWireTexts convert at the wire.
// The lists are written on the main thread only; other threads read them under the lists' lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/contact_records.h"

namespace orvane {

inline constexpr std::string_view kMyFriendsGroup = "我的好友";
inline constexpr std::string_view kDownloadingGroupsText = "正在下载部门列表...";
inline constexpr std::string_view kDownloadingUsersText = "正在下载帐号列表...";

// GBK texts of a received record to UTF-8, and back before sending.
void ToListTexts(UserRecord& user);
void ToWireTexts(UserRecord& user);
void ToListTexts(GroupRecord& group);
void ToWireTexts(GroupRecord& group);

// What the lists tell the session and the views when they change. Runs on the main thread.
class ContactListsObserver {
public:
    virtual ~ContactListsObserver() = default;
    // An initial entry of either list arrived: progress text and position out of count.
    virtual void initialEntry(std::string_view progressText, std::int32_t position, std::int32_t count) = 0;
    // The record of the logged-in user arrived in the initial download: the login is complete.
    virtual void ownRecordArrived() = 0;
    // Entries were added, removed, moved or renamed: the tree needs a rebuild. `initialDownload`
    // says the change is an initial entry (rebuilds may wait for the end of the download).
    virtual void structureChanged(bool initialDownload, bool lastOfDownload) = 0;
    // A presence change for a listed user (CMD_USER_LIST kinds 1 and 2); the record is UTF-8.
    virtual void presenceReceived(const UserRecord& record) = 0;
    // A listed user's nickname changed.
    virtual void nicknameChanged(std::int32_t userId, bool ownUser) = 0;
};

template <class Record>
class LockableList {
public:
    using Items = std::vector<std::unique_ptr<Record>>;
    // The lock other threads take while they read; the main thread takes it for every change.
    std::mutex& mutex() const { return mutex_; }
    // Main thread (or under the lock): the records in list order.
    const Items& items() const { return items_; }
    Items& items() { return items_; }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;  // guards items_
    Items items_;
};

using GroupList = LockableList<GroupRecord>;
using UserList = LockableList<UserRecord>;

class ContactLists {
public:
    explicit ContactLists(ContactListsObserver* observer = nullptr) : observer_(observer) {}
    void setObserver(ContactListsObserver* observer) { observer_ = observer; }

    // The user number of the logged-in user (whose initial entry becomes OwnRecord).
    void setOwnNumber(std::string number) { ownNumber_ = std::move(number); }
    const std::string& ownNumber() const { return ownNumber_; }

    // Empties both lists and forgets OwnRecord (each connect and logout).
    void clear();

    // Handlers of the list messages; records are already in list texts (UTF-8).
    void applyGroupEntry(const GroupListEntry& entry);
    void applyUserEntry(const UserListEntry& entry);
    void applyNickname(const UserListEntry& entry);

    // A copy of the user's record, found under the lock (any thread); ids below 0 never match.
    std::optional<UserRecord> FindUser(std::int32_t userId) const;
    // Main thread: the listed record itself, or nullptr.
    UserRecord* user(std::int32_t userId);
    const UserRecord* user(std::int32_t userId) const;
    const UserRecord* userByNumber(std::string_view number) const;

    // The logged-in user's element of UserList, or nullptr until it arrived.
    const UserRecord* OwnRecord() const { return own_; }
    UserRecord* OwnRecord() { return own_; }
    void forgetOwnRecord() { own_ = nullptr; }

    GroupList& groups() { return groups_; }
    const GroupList& groups() const { return groups_; }
    UserList& users() { return users_; }
    const UserList& users() const { return users_; }

    // Main thread: every listed user's presence becomes "断开" (logout), then both lists empty.
    template <class Fn>
    void forEachUser(Fn&& fn) {
        for (auto& u : users_.items()) fn(*u);
    }

private:
    GroupRecord* findMatchingGroup(const GroupRecord& received);
    void renameFriendGroupUsers(std::string_view oldName, std::string_view newName);
    void changed(bool initial, bool last = false);

    ContactListsObserver* observer_;
    std::string ownNumber_;
    GroupList groups_;
    UserList users_;
    UserRecord* own_ = nullptr;
};

}  // namespace orvane
