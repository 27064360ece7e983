#pragma once
// Opens the friend, details, remark, group, input-box and history windows of a signed-in client
// from the main window's menus, its contact menu and the tray alerts, and keeps one window of each
// kind: the dialogs are made once and reused, and a new history window replaces the open one.
//
// The program makes one after its ConversationClient:
//     forms::FriendDialogs dialogs(conversations, window, session, programDir);

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

#include "client/session/conversation_client.h"

namespace forms {

class OrvaneMainWindow;
class TFormSearchFriend;
class TFormFriendOper;
class TFormUserInfo;
class TFormFriendRemark;
class TFormGroupOp;
class THistoryForm;

class FriendDialogs : public QObject {
    Q_OBJECT
public:
    FriendDialogs(orvane::ConversationClient& client, OrvaneMainWindow& window, orvane::Session& session,
                  const QString& programDir);
    ~FriendDialogs() override;

    // "添加好友(&F)", "添加好友(&U)".
    void openSearch();
    // The search link of the main window.
    void searchFor(const QString& account);
    // The own picture of the main window.
    void openOwnDetails();
    // A chat window's details block.
    void openDetails(const orvane::UserDetails& block);
    // The contact menu's history item and the chat windows' "聊天记录".
    void openHistory(std::int32_t peerId, const std::string& name);
    // Shows the history the model has just opened (a chat window's history button).
    void showOpenHistory();
    // The tray alert of a friend notice was opened.
    void openNextNotice();
    // The contact menu's friend and group items, by caption.
    void friendMenuAction(const QString& caption);
    // "其它(&I)..." of the state menus.
    void askOtherPresence();

    TFormSearchFriend* searchForm() const { return search_; }
    TFormFriendOper* friendOperForm() const { return friendOper_; }
    TFormUserInfo* userInfoForm() const { return userInfo_; }
    TFormFriendRemark* remarkForm() const { return remark_; }
    TFormGroupOp* groupForm() const { return group_; }
    THistoryForm* historyForm() const;

private:
    void systemMessage();
    // A new history window in place of the open one.
    THistoryForm* replaceHistoryForm();
    void showOwnProfile();
    std::optional<orvane::FriendContactInfo> selectedContact() const;
    std::optional<orvane::FriendGroupInfo> selectedGroup() const;

    orvane::ConversationClient& client_;
    OrvaneMainWindow& window_;
    orvane::Session& session_;
    QString programDir_;
    TFormSearchFriend* search_;
    TFormFriendOper* friendOper_;
    TFormUserInfo* userInfo_;
    TFormFriendRemark* remark_;
    TFormGroupOp* group_;
    QPointer<THistoryForm> history_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace forms
