#pragma once
// The contact tree as a view-independent model: `BuildContactTree` fills it from the shared lists
// in the grouped view or the online/offline view, `ShowUserNode` gives a user node its text,
// picture and place. Views draw it from node text, picture, state index, colour, expansion and
// selection, and report clicks back through select/toggle. Selection and expansion survive rebuilds.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/contacts/contact_lists.h"

namespace platform {
class MainLoop;
}

namespace orvane {

enum class ViewMode { Grouped = 0, OnlineOffline = 1 };

// "ViewStyle": "Tree" and "Group" are the grouped view, "OnOrOff" the online/offline one.
ViewMode ViewModeOfStyle(std::string_view viewStyle);

inline constexpr std::string_view kOnlineRootText = "联机";
inline constexpr std::string_view kOfflineRootText = "没有联机";

// Colours as the drawing code uses them (0x00BBGGRR).
inline constexpr std::uint32_t kSelectedTextColour = 0xFFFFFF;
inline constexpr std::uint32_t kUserColour = 0x008000;
inline constexpr std::uint32_t kGreyUserColour = 0x808080;
inline constexpr std::uint32_t kViewRootColour = 9652806;  // 0x934A46, a blue
inline constexpr std::uint32_t kPlainColour = 0x000000;

struct ContactNode {
    enum class Kind { Group, User, ViewRoot };
    Kind kind = Kind::Group;
    std::string text;
    int picture = 0;  // user nodes; other nodes take theirs from the expansion (PictureOf)
    bool expanded = false;
    // User nodes.
    std::int32_t userId = -1;
    std::string userNumber;
    // Group nodes.
    bool department = false;
    std::int32_t groupId = 0;
    std::string groupName;

    ContactNode* parent = nullptr;
    std::vector<std::unique_ptr<ContactNode>> children;

    // 1 group node, 2 user node, -1 root of the online/offline view.
    int stateIndex() const { return kind == Kind::Group ? 1 : kind == Kind::User ? 2 : -1; }
    // For the node and each ancestor in turn, a tab followed by the node text.
    std::string pathText() const;
};

class ContactTree {
public:
    using Nodes = std::vector<std::unique_ptr<ContactNode>>;

    const Nodes& roots() const { return roots_; }
    ViewMode mode() const { return mode_; }
    ContactNode* selected() const { return selected_; }
    void select(ContactNode* node) { selected_ = node; }
    void toggle(ContactNode* node) { node->expanded = !node->expanded; }
    // Contact actions apply only while a user node is selected.
    bool contactActionsEnabled() const { return selected_ && selected_->kind == ContactNode::Kind::User; }

    // Rebuilds the whole tree; nothing happens while OwnRecord is unknown.
    void BuildContactTree(const ContactLists& lists, ViewMode mode);
    // Text, picture and (online/offline view) place of a user node from its record.
    void ShowUserNode(ContactNode* node, const UserRecord& record);
    // Refreshes the node of one user, when the tree shows it.
    void refreshUser(const ContactLists& lists, std::int32_t userId);
    void clear();

    ContactNode* findUserNode(std::int32_t userId) const;
    ContactNode* findUserNodeByNumber(std::string_view number) const;
    std::size_t rebuildCount() const { return rebuilds_; }

    // Picture and colour as drawn.
    int PictureOf(const ContactNode& node) const;
    std::uint32_t ColourOf(const ContactNode& node) const;
    bool IsBold(const ContactNode& node) const { return node.kind == ContactNode::Kind::ViewRoot; }

    // Visits nodes depth first in display order with their depth.
    void forEach(const std::function<void(const ContactNode&, int depth)>& fn) const;
    // An indented text rendering (headless client, tests): one node a line, "+"/"-" for expansion,
    // "*" for the selection.
    std::string render() const;

private:
    // What a rebuild keeps of the tree before it: the selection and the expanded groups.
    struct Memory {
        enum class Selected { None, User, Department, FriendGroup } selected = Selected::None;
        std::string number, groupName;
        std::int32_t groupId = 0;
        std::vector<std::string> expandedPaths;
    };
    Memory remember() const;
    void restore(const Memory& memory, std::int32_t ownUserId);
    void buildGroupedView(const GroupList::Items& groups, const UserList::Items& users, const UserRecord& own);
    void buildPresenceView(const UserList::Items& users);
    ContactNode* addUserNode(ContactNode* parent, const UserRecord& user);
    ContactNode* addRoot(std::unique_ptr<ContactNode> node);
    void makeVisible(ContactNode* node);
    void moveTo(ContactNode* node, ContactNode* newParent, bool first);

    Nodes roots_;
    ViewMode mode_ = ViewMode::Grouped;
    ContactNode* selected_ = nullptr;
    std::vector<ContactNode*> userNodes_;  // every user node, for lookups
    std::size_t rebuilds_ = 0;
};

// Rebuilds at most once per main-loop turn, and only once for a whole initial download.
class ContactTreeUpdater {
public:
    ContactTreeUpdater(ContactTree& tree, const ContactLists& lists, platform::MainLoop* loop)
        : tree_(tree), lists_(lists), loop_(loop) {}
    void setMode(ViewMode mode) { mode_ = mode; }
    ViewMode mode() const { return mode_; }
    // A structural change: rebuild on the next main-loop turn (coalesced). Initial entries wait
    // for the last one of the download, or for `flushInitial`.
    void structureChanged(bool initialDownload, bool lastOfDownload);
    // Rebuilds now (login, view switch) and drops a pending rebuild.
    void rebuildNow();
    // Rebuilds now when initial entries are waiting (the download stalled or ended oddly).
    void flushInitial();
    bool pending() const { return scheduled_ || waitingInitial_; }
    // Called after every rebuild (views redraw).
    std::function<void()> onRebuilt;

private:
    ContactTree& tree_;
    const ContactLists& lists_;
    platform::MainLoop* loop_;
    ViewMode mode_ = ViewMode::Grouped;
    bool scheduled_ = false;
    bool waitingInitial_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvane
