/*
 * Builds the displayed contact tree from ContactLists and remembers the selection and expanded
 * groups across rebuilds. BuildContactTree does nothing without OwnRecord. Otherwise it remembers
 * the current state, clears every node, builds the grouped or online/offline view while holding
 * both list locks, and then restores that state. Nodes are owned through unique_ptr in roots_ and
 * children. parent and userNodes_ hold raw pointers, so clear() invalidates all of them.
 * ShowUserNode sets a user node's text and picture, and in the online/offline view moves it
 * between the two roots. ContactTreeUpdater turns many structureChanged calls into one rebuild per
 * main-loop turn and holds initial-download rebuilds until the last entry.
 */
#include "client/contacts/contact_tree.h"

#include <algorithm>
#include <map>

#include "client/contacts/presence_texts.h"
#include "platform/gbk.h"
#include "platform/ini_file.h"
#include "platform/main_loop.h"

namespace orvane {
namespace {

// A UTF-8 text cut to at most `maxBytes` bytes of its GBK form, never splitting a character.
std::string cutToGbkBytes(const std::string& utf8, std::size_t maxBytes) {
    // The length is measured in GBK bytes. A text that already fits is returned unchanged;
    // otherwise the GBK form is cut at fittingPrefix and converted back.
    std::string gbk = platform::gbk::fromUtf8(utf8);
    if (gbk.size() <= maxBytes) return utf8;
    return platform::gbk::toUtf8(gbk.substr(0, platform::gbk::fittingPrefix(gbk, maxBytes)));
}

std::unique_ptr<ContactNode> groupNode(std::string text) {
    auto n = std::make_unique<ContactNode>();
    n->kind = ContactNode::Kind::Group;
    n->text = std::move(text);
    return n;
}

void detach(ContactNode* node, ContactTree::Nodes& roots, std::unique_ptr<ContactNode>& out) {
    // The node must sit in its parent's children, or in roots when it has no parent. Ownership
    // moves to out, and node->parent is left for the caller to set.
    auto& siblings = node->parent ? node->parent->children : roots;
    auto it = std::find_if(siblings.begin(), siblings.end(), [node](const auto& p) { return p.get() == node; });
    out = std::move(*it);
    siblings.erase(it);
}

}  // namespace

ViewMode ViewModeOfStyle(std::string_view viewStyle) {
    // Only "OnOrOff", in any letter case, selects the online/offline view; every other style is
    // grouped.
    return platform::equalsIgnoreCase(viewStyle, "OnOrOff") ? ViewMode::OnlineOffline : ViewMode::Grouped;
}

std::string ContactNode::pathText() const {
    std::string path;
    // The path runs from the node up to the root. A child "Sales" under "Company" gives
    // "\tSales\tCompany". Expansion is matched by this text, so a renamed group loses its
    // expansion.
    for (const ContactNode* n = this; n; n = n->parent) path += "\t" + n->text;
    return path;
}

ContactNode* ContactTree::addRoot(std::unique_ptr<ContactNode> node) {
    roots_.push_back(std::move(node));
    return roots_.back().get();
}

void ContactTree::moveTo(ContactNode* node, ContactNode* newParent, bool first) {
    std::unique_ptr<ContactNode> owned;
    detach(node, roots_, owned);
    node->parent = newParent;
    auto& target = newParent ? newParent->children : roots_;
    if (first) target.insert(target.begin(), std::move(owned));
    else target.push_back(std::move(owned));
}

void ContactTree::makeVisible(ContactNode* node) {
    // Only the ancestors are expanded, not the node itself.
    for (ContactNode* p = node->parent; p; p = p->parent) p->expanded = true;
}

void ContactTree::clear() {
    roots_.clear();
    userNodes_.clear();
    // The selection would dangle once the nodes are destroyed.
    selected_ = nullptr;
}

void ContactTree::BuildContactTree(const ContactLists& lists, ViewMode mode) {
    const UserRecord* own = lists.OwnRecord();
    // Without the own record nothing changes, not even rebuilds_, and the old tree stays.
    if (!own) return;
    ++rebuilds_;

    // Remembering must precede clear(), which destroys the nodes it reads.
    const Memory memory = remember();
    clear();
    mode_ = mode;
    std::lock_guard groupsLock(lists.groups().mutex());
    // Both locks stay held until the end, restore included, because own points into the user list.
    std::lock_guard usersLock(lists.users().mutex());
    if (mode == ViewMode::Grouped)
        buildGroupedView(lists.groups().items(), lists.users().items(), *own);
    else
        buildPresenceView(lists.users().items());
    restore(memory, own->userId);
}

// 1-2. What to restore after the rebuild: the selection and the expanded groups.
ContactTree::Memory ContactTree::remember() const {
    // A user selection is kept by user number and a group by id and name. Every expanded group
    // node is kept as its pathText.
    Memory m;
    if (selected_) {
        if (selected_->kind == ContactNode::Kind::User) {
            m.selected = Memory::Selected::User;
            m.number = selected_->userNumber;
        } else if (selected_->kind == ContactNode::Kind::Group) {
            m.selected = selected_->department ? Memory::Selected::Department : Memory::Selected::FriendGroup;
            m.groupId = selected_->groupId;
            m.groupName = selected_->groupName;
        }
    }
    forEach([&](const ContactNode& n, int) {
        // View roots are not group nodes, so their expansion is not remembered.
        if (n.kind == ContactNode::Kind::Group && n.expanded) m.expandedPaths.push_back(n.pathText());
    });
    return m;
}

ContactNode* ContactTree::addUserNode(ContactNode* parent, const UserRecord& u) {
    auto node = std::make_unique<ContactNode>();
    node->kind = ContactNode::Kind::User;
    node->text = u.nickname;
    node->userId = u.userId;
    node->userNumber = u.userNumber;
    node->parent = parent;
    parent->children.push_back(std::move(node));
    // userNodes_ indexes every user node in creation order for findUserNode and
    // findUserNodeByNumber.
    userNodes_.push_back(parent->children.back().get());
    return parent->children.back().get();
}

// 4. Departments (nested by their parent) and friend groups, each user under its own.
void ContactTree::buildGroupedView(const GroupList::Items& groups, const UserList::Items& users,
                                   const UserRecord& ownRecord) {
    const UserRecord* own = &ownRecord;
    // 4.1 Departments, nested by their parent.
    std::map<std::int32_t, ContactNode*> departments;
    std::vector<std::pair<const GroupRecord*, ContactNode*>> departmentNodes;
    for (const auto& g : groups) {
        if (!g->isDepartment()) continue;
        auto node = groupNode(g->name);
        node->department = true;
        node->groupId = g->groupId;
        node->groupName = g->name;
        ContactNode* added = addRoot(std::move(node));
        departments.emplace(g->groupId, added);
        departmentNodes.emplace_back(g.get(), added);
    }
    // Nesting runs as a second pass, once every department is a root, so a parent listed after its
    // child is still found. An unknown parentId or a self-parent leaves the department at the
    // root.
    for (auto& [g, node] : departmentNodes) {
        auto parent = departments.find(g->parentId);
        if (parent == departments.end() || parent->second == node) continue;
        // A department never moves under its own descendant (a cycle in the parent ids).
        bool cycle = false;
        // Walks up from the would-be parent. Example: A's parent is B and B's is A. A moves under
        // B first; B's parent A then has B among its ancestors, so B stays a root.
        for (ContactNode* p = parent->second; p; p = p->parent) cycle = cycle || p == node;
        if (cycle) continue;
        moveTo(node, parent->second, false);
        parent->second->expanded = false;
    }
    // 4.2-4.3 The fixed friend group and the own friend groups.
    auto friends = groupNode(std::string(kMyFriendsGroup));
    friends->groupName = std::string(kMyFriendsGroup);
    ContactNode* myFriends = addRoot(std::move(friends));
    // The map is seeded with the fixed group, so a listed friend group of that name is skipped.
    // With duplicate names, emplace keeps the first node.
    std::map<std::string, ContactNode*> friendGroups{{std::string(kMyFriendsGroup), myFriends}};
    for (const auto& g : groups) {
        if (g->isDepartment() || g->name == kMyFriendsGroup) continue;
        auto node = groupNode(g->name);
        node->groupName = g->name;
        node->groupId = g->groupId;
        ContactNode* added = addRoot(std::move(node));
        friendGroups.emplace(g->name, added);
    }
    // 4.4 The own node under "我的好友" for a user outside the organisation.
    if (!own->isMember()) addUserNode(myFriends, *own);
    // 4.5 Online users first, then offline ones, each pass from the last listed to the first.
    for (bool offlinePass : {false, true}) {
        // Users are visited from the last listed to the first, and every online user before any
        // offline one.
        for (auto it = users.rbegin(); it != users.rend(); ++it) {
            const UserRecord& u = **it;
            if (IsOfflinePresence(u.presence) != offlinePass) continue;
            // The non-member own user was already placed under the fixed friend group.
            if (&u == own && !own->isMember()) continue;
            ContactNode* parent = nullptr;
            // Users are placed by department only when both they and the own user are members;
            // otherwise by friend group name.
            if (u.isMember() && own->isMember()) {
                auto d = departments.find(u.departmentId);
                if (d != departments.end()) parent = d->second;
            } else {
                auto f = friendGroups.find(u.groupName);
                if (f != friendGroups.end()) parent = f->second;
            }
            // A user whose department or group has no node falls back to the fixed friend group.
            if (!parent) parent = myFriends;
            ShowUserNode(addUserNode(parent, u), u);
        }
    }
}

// 5. The online/offline view: every user under the offline root until presence moves them.
void ContactTree::buildPresenceView(const UserList::Items& users) {
    auto online = std::make_unique<ContactNode>();
    online->kind = ContactNode::Kind::ViewRoot;
    // The online root must be roots_[0] and the offline root roots_[1]; ShowUserNode relies on
    // this order.
    online->text = std::string(kOnlineRootText);
    addRoot(std::move(online));
    auto offline = std::make_unique<ContactNode>();
    offline->kind = ContactNode::Kind::ViewRoot;
    offline->text = std::string(kOfflineRootText);
    ContactNode* offlineRoot = addRoot(std::move(offline));
    // Every user starts under the offline root; ShowUserNode then moves online users to the front
    // of the online root.
    for (const auto& u : users) ShowUserNode(addUserNode(offlineRoot, *u), *u);
    offlineRoot->expanded = true;
}

// 6. Own node visible, expansions and selection restored.
void ContactTree::restore(const Memory& memory, std::int32_t ownUserId) {
    if (ContactNode* ownNode = findUserNode(ownUserId)) makeVisible(ownNode);
    if (!memory.expandedPaths.empty()) {
        std::vector<ContactNode*> all;
        // Pointers are gathered first and their expansion set afterwards, since forEach hands out
        // const references.
        forEach([&](const ContactNode& n, int) { all.push_back(const_cast<ContactNode*>(&n)); });
        for (ContactNode* n : all)
            if (n->kind == ContactNode::Kind::Group &&
                std::find(memory.expandedPaths.begin(), memory.expandedPaths.end(), n->pathText()) !=
                    memory.expandedPaths.end())
                n->expanded = true;
    }
    ContactNode* reselect = nullptr;
    if (memory.selected == Memory::Selected::User) {
        // A user is reselected by number, so the node of the same user is found again after a
        // rebuild.
        reselect = findUserNodeByNumber(memory.number);
    } else if (memory.selected != Memory::Selected::None) {
        forEach([&](const ContactNode& n, int) {
            // The first matching group in display order wins.
            if (reselect || n.kind != ContactNode::Kind::Group) return;
            bool match = memory.selected == Memory::Selected::Department
                             ? n.department && n.groupId == memory.groupId
                             : !n.department && n.groupName == memory.groupName;
            if (match) reselect = const_cast<ContactNode*>(&n);
        });
    }
    if (reselect) {
        makeVisible(reselect);
        // Besides its ancestors, the reselected node itself is expanded.
        reselect->expanded = true;
        selected_ = reselect;
    } else if (!roots_.empty()) {
        // 7. Nothing selected again: the first node is expanded and left unselected.
        roots_.front()->expanded = true;
        selected_ = nullptr;
    }
}

void ContactTree::ShowUserNode(ContactNode* node, const UserRecord& record) {
    if (!node) return;
    node->userNumber = record.userNumber;
    // Online users get picture 2 and offline users picture 3, each with the plain nickname. Any
    // other presence gets picture 3 plus the presence text in full-width brackets.
    if (SamePresence(record.presence, kPresenceOnline)) {
        node->picture = 2;
        node->text = record.nickname;
    } else if (IsOfflinePresence(record.presence)) {
        node->picture = 3;
        node->text = record.nickname;
    } else {
        node->picture = 3;
        // Each stage is cut separately: name plus "（" to 32 GBK bytes, plus presence to 52, plus
        // "）" to 54. Example: a 40-byte nickname exceeds 32, so the bracket and the name's tail
        // are dropped before the presence is added.
        std::string text = cutToGbkBytes(record.nickname + "（", 32);
        text = cutToGbkBytes(text + record.presence, 52);
        node->text = cutToGbkBytes(text + "）", 54);
    }
    // Nodes move only in the online/offline view, with both roots present and the node attached.
    if (mode_ != ViewMode::OnlineOffline || roots_.size() < 2 || !node->parent) return;
    ContactNode* onlineRoot = roots_[0].get();
    ContactNode* offlineRoot = roots_[1].get();
    bool offline = IsOfflinePresence(record.presence);
    ContactNode* target = nullptr;
    // Only moves between the two view roots happen; a node with the right parent stays where it
    // is.
    if (offline && node->parent == onlineRoot) target = offlineRoot;
    if (!offline && node->parent == offlineRoot) target = onlineRoot;
    if (!target) return;
    // The moved node goes to the front of its new root.
    moveTo(node, target, true);
    if (!target->children.empty()) target->expanded = true;
}

void ContactTree::refreshUser(const ContactLists& lists, std::int32_t userId) {
    ContactNode* node = findUserNode(userId);
    const UserRecord* record = lists.user(userId);
    // Nothing happens when either the node or the record is missing.
    if (node && record) ShowUserNode(node, *record);
}

ContactNode* ContactTree::findUserNode(std::int32_t userId) const {
    // Linear scan; the first node with the id is returned.
    for (ContactNode* n : userNodes_)
        if (n->userId == userId) return n;
    return nullptr;
}

ContactNode* ContactTree::findUserNodeByNumber(std::string_view number) const {
    for (ContactNode* n : userNodes_)
        if (n->userNumber == number) return n;
    return nullptr;
}

int ContactTree::PictureOf(const ContactNode& node) const {
    switch (node.kind) {
    case ContactNode::Kind::User: return node.picture;
    // View roots show picture 4 or 5 and groups 1 or 0, by expansion.
    case ContactNode::Kind::ViewRoot: return node.expanded ? 4 : 5;
    case ContactNode::Kind::Group: return node.expanded ? 1 : 0;
    }
    return 0;
}

std::uint32_t ContactTree::ColourOf(const ContactNode& node) const {
    if (&node == selected_) return kSelectedTextColour;
    switch (node.kind) {
    case ContactNode::Kind::User:
        return node.picture == 6 || node.picture == 10 ? kGreyUserColour : kUserColour;
    case ContactNode::Kind::ViewRoot: return kViewRootColour;
    case ContactNode::Kind::Group: return kPlainColour;
    }
    return kPlainColour;
}

void ContactTree::forEach(const std::function<void(const ContactNode&, int)>& fn) const {
    // The recursive walk visits each node before its children, the same order render() prints.
    std::function<void(const Nodes&, int)> walk = [&](const Nodes& nodes, int depth) {
        for (const auto& n : nodes) {
            fn(*n, depth);
            walk(n->children, depth + 1);
        }
    };
    walk(roots_, 0);
}

std::string ContactTree::render() const {
    std::string out;
    forEach([&](const ContactNode& n, int depth) {
        // Two spaces per depth level.
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        // User lines line up with the text of their group's line.
        out += n.kind == ContactNode::Kind::User ? "  " : n.expanded ? "- " : "+ ";
        if (&n == selected_) out += "*";
        out += n.text;
        out += "\n";
    });
    return out;
}

void ContactTreeUpdater::structureChanged(bool initialDownload, bool lastOfDownload) {
    // Initial entries other than the last only mark the wait; nothing is scheduled.
    if (initialDownload && !lastOfDownload) {
        waitingInitial_ = true;
        return;
    }
    waitingInitial_ = false;
    // A rebuild already posted covers this change as well.
    if (scheduled_) return;
    // Without a main loop the rebuild runs at once.
    if (!loop_) {
        rebuildNow();
        return;
    }
    scheduled_ = true;
    // The weak_ptr expires when the updater and its alive_ are destroyed, so a late task does
    // nothing. A rebuildNow in between clears scheduled_ and cancels the task too.
    std::weak_ptr<bool> alive = alive_;
    loop_->post([this, alive] {
        if (alive.expired() || !scheduled_) return;
        rebuildNow();
    });
}

void ContactTreeUpdater::rebuildNow() {
    // Both flags are cleared before the build, so a change reported during the build or onRebuilt
    // schedules a new one.
    scheduled_ = false;
    waitingInitial_ = false;
    tree_.BuildContactTree(lists_, mode_);
    if (onRebuilt) onRebuilt();
}

void ContactTreeUpdater::flushInitial() {
    if (waitingInitial_) rebuildNow();
}

}  // namespace orvane
