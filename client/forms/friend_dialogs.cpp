/*
 * Makes the search, friend-operation, details, remark and group dialogs once, parented to the main
 * window, and wires them both ways. The main window's callbacks and the session's contact, login
 * and logout hooks call into this object. The conversation client's window hooks report search
 * rows, arrived profiles and system messages. Session hooks capture a weak pointer to alive_ and
 * return without touching this object once it expires. Only the history window is rebuilt on each
 * opening.
 */
#include "friend_dialogs.h"

#include <QLabel>
#include <QSystemTrayIcon>
#include <QTimer>

#include "client/contacts/friend_texts.h"
#include "client/contacts/presence.h"
#include "dialog_helpers.h"
#include "friend_oper_form.h"
#include "friend_remark_form.h"
#include "group_op_form.h"
#include "history_form.h"
#include "input_box.h"
#include "main_window.h"
#include "search_friend_form.h"
#include "user_info_form.h"

namespace forms {
namespace {

constexpr const char* kRemoveFriendItem = "删除好友(&D)";
constexpr const char* kMoveFriendItem = "更换组(&A)...";
constexpr const char* kRemarkItem = "修改备注名";
constexpr const char* kAddGroupItem = "添加组(&S)";
constexpr const char* kRenameGroupItem = "修改组名(&M)";
constexpr const char* kDeleteGroupItem = "删除组(&D)";

}  // namespace

FriendDialogs::FriendDialogs(orvane::ConversationClient& client, OrvaneMainWindow& window, orvane::Session& session,
                             const QString& programDir)
    : client_(client), window_(window), session_(session), programDir_(programDir) {
    search_ = new TFormSearchFriend(client.friends(), &window);
    friendOper_ = new TFormFriendOper(client.friends(), &window);
    userInfo_ = new TFormUserInfo(client.detailsWindow(), programDir, &window);
    remark_ = new TFormFriendRemark(client.groups(), &window);
    group_ = new TFormGroupOp(client.groups(), &window);

    search_->inviteReady = [this] { friendOper_->present(); };
    // Without a tray there is no alert to click, so each close of the friend-operation dialog
    // opens the next queued notice. The zero-delay timer lets the closing dialog finish first.
    connect(friendOper_, &QDialog::finished, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) QTimer::singleShot(0, this, &FriendDialogs::openNextNotice);
    });
    userInfo_->saved = [this](const orvane::UserDetails& kept) {
        client_.profiles().setOwn(kept);
        showOwnProfile();
    };

    window.openSearch = [this] { openSearch(); };
    window.friendMenuAction = [this](const QString& caption) { friendMenuAction(caption); };
    window.openOwnDetails = [this] { openOwnDetails(); };
    window.searchFriend = [this](const QString& text) { searchFor(text); };
    window.openPendingSystemMessageHook = [this] { openNextNotice(); };
    // The other-presence item is connected only if the main window has it.
    if (QAction* other = window.action(qs(orvane::kOtherPresenceItem)))
        connect(other, &QAction::triggered, this, &FriendDialogs::askOtherPresence);

    std::weak_ptr<bool> alive = alive_;
    session.contactHooks.showHistory = [this, alive](std::int32_t id) {
        if (!alive.lock()) return;
        auto contact = client_.contact(id);
        openHistory(id, contact ? contact->name : std::string());
    };
    // The own details fill the main window's picture and introduction.
    session.loginHooks.push_back([this, alive] {
        // After each login the own details are requested. They come back through profileArrived
        // with own set, which calls showOwnProfile.
        if (alive.lock()) client_.profiles().ask(client_.ownNumber());
    });
    session.logoutHooks.push_back([this, alive] {
        if (!alive.lock()) return;
        QTimer::singleShot(0, this, [this] { showOwnProfile(); });
    });
    client.windowHooks.searchRowAdded = [this] { search_->showRows(); };
    client.windowHooks.profileArrived = [this](const orvane::UserDetails&, bool own) {
        if (own) showOwnProfile();
    };
    client.windowHooks.systemMessage = [this] { systemMessage(); };
}

FriendDialogs::~FriendDialogs() {
    // The weak pointer expires first, so session hooks that still fire do nothing. Then every
    // callback into this object held by the client and the main window is cleared before the
    // dialogs are deleted.
    alive_.reset();
    client_.windowHooks = {};
    window_.openSearch = {};
    window_.friendMenuAction = {};
    window_.openOwnDetails = {};
    window_.searchFriend = {};
    window_.openPendingSystemMessageHook = {};
    // history_ is a QPointer, so a history window already deleted elsewhere reads as null here and
    // the delete does nothing.
    delete history_.data();
    delete search_;
    delete friendOper_;
    delete userInfo_;
    delete remark_;
    delete group_;
}

THistoryForm* FriendDialogs::historyForm() const { return history_.data(); }

void FriendDialogs::openSearch() {
    search_->setWindowModality(Qt::ApplicationModal);
    search_->show();
    search_->raise();
    search_->activateWindow();
}

void FriendDialogs::searchFor(const QString& account) {
    openSearch();
    search_->searchFor(account);
}

void FriendDialogs::openOwnDetails() { userInfo_->present(client_.profiles().own(), client_.ownNumber()); }

void FriendDialogs::openDetails(const orvane::UserDetails& block) { userInfo_->present(block, client_.ownNumber()); }

THistoryForm* FriendDialogs::replaceHistoryForm() {
    // Only one history window: the open one goes without touching the model, which the new
    // window takes over.
    if (history_) {
        history_->detach();
        history_->close();
        delete history_.data();
    }
    // The new window has no parent. It lives only through history_ and is deleted here on the next
    // replacement or in the destructor.
    return new THistoryForm(client_.historyWindow(), nullptr);
}

void FriendDialogs::openHistory(std::int32_t peerId, const std::string& name) {
    THistoryForm* form = replaceHistoryForm();
    // If the model refuses the peer, the new window is deleted. history_ is then null, because the
    // QPointer cleared itself when the old window was deleted.
    if (!form->openPeer(peerId, name)) {
        delete form;
        return;
    }
    history_ = form;
    form->show();
    form->raise();
}

void FriendDialogs::showOpenHistory() {
    THistoryForm* form = replaceHistoryForm();
    if (!form->showOpen()) {
        delete form;
        return;
    }
    history_ = form;
    form->show();
    form->raise();
}

void FriendDialogs::openNextNotice() {
    // One notice at a time: while the dialog is visible, the next notice waits until it closes.
    if (friendOper_->isVisible()) return;
    if (!client_.friends().openNextNotice()) return;
    friendOper_->present();
}

std::optional<orvane::FriendContactInfo> FriendDialogs::selectedContact() const {
    const orvane::ContactNode* node = session_.tree().selected();
    // Only a user node yields a contact. Any other node kind, or no selection, gives nullopt,
    // which the group model's calls receive as it is.
    if (!node || node->kind != orvane::ContactNode::Kind::User) return std::nullopt;
    return client_.friendContact(node->userId);
}

std::optional<orvane::FriendGroupInfo> FriendDialogs::selectedGroup() const {
    const orvane::ContactNode* node = session_.tree().selected();
    if (!node || node->kind != orvane::ContactNode::Kind::Group) return std::nullopt;
    return orvane::FriendGroupInfo{node->groupName, node->department};
}

void FriendDialogs::friendMenuAction(const QString& caption) {
    orvane::FriendGroups& groups = client_.groups();
    const std::string item = caption.toStdString();
    // The caption is compared as UTF-8 text with the accelerator marker included. A caption
    // matching no item does nothing.
    if (item == kRemoveFriendItem) {
        groups.removeContact(selectedContact());
    } else if (item == kMoveFriendItem) {
        if (groups.moveContact(selectedContact())) friendOper_->present();
    } else if (item == kRemarkItem) {
        if (groups.editRemark(selectedContact())) remark_->present();
    } else if (item == kAddGroupItem) {
        // Adding a group needs no selection, so its dialog always opens. The other items open a
        // dialog only when the model accepts the selection.
        groups.addGroup();
        group_->present();
    } else if (item == kRenameGroupItem) {
        if (groups.renameGroup(selectedGroup())) group_->present();
    } else if (item == kDeleteGroupItem) {
        if (groups.deleteGroup(selectedGroup())) group_->present();
    }
}

void FriendDialogs::askOtherPresence() {
    orvane::InputBoxModel box = orvane::OtherPresenceInputBox();
    InputBox dialog(box, &window_);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const std::string presence = orvane::PresenceFromInputBox(accepted, box);
    if (!presence.empty()) session_.sendPresence(presence);
}

void FriendDialogs::systemMessage() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) return;
    // Without a tray nobody can open the alert: the notice shows itself, after the one on screen.
    client_.main().alerts.takeSystemMessage();
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
        if (alive.lock()) openNextNotice();
    });
}

void FriendDialogs::showOwnProfile() {
    const orvane::UserDetails& own = client_.profiles().own();
    // A user id of zero means no own record is held, so the introduction is cleared instead of
    // converted.
    const QString intro = own.record.userId ? qs(orvane::FromRecordText(own.record.introduction)) : QString();
    if (auto* label = window_.findChild<QLabel*>("LabelSelfIntro")) {
        label->setText(intro);
        label->setToolTip(intro);
    }
    if (auto* picture = window_.findChild<QLabel*>("ImageUser")) {
        const QPixmap shown = DetailsPicture(own.photo, programDir_);
        // A null picture leaves the previous pixmap in place.
        if (!shown.isNull()) picture->setPixmap(shown);
    }
}

}  // namespace forms
