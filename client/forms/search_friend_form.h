#pragma once
// TFormSearchFriend, "添加好友": the three search modes, the four criteria fields, the result grid
// and the add-friend step, over the search model and the friend requests that check an invitation.

#include <QDialog>
#include <functional>

#include "client/contacts/friend_requests.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace forms {

class TFormSearchFriend : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kSearchButton = "查找";
    static constexpr const char* kAddButton = "添加好友";
    static constexpr const char* kExitButton = "退出";
    static constexpr const char* kModeOnline = "查找在线用户";
    static constexpr const char* kModeAll = "查找所有用户";
    static constexpr const char* kModeCondition = "按条件查找";

    TFormSearchFriend(orvane::FriendRequests& requests, QWidget* parent = nullptr);

    // The grid again from the model (a result row arrived).
    void showRows();
    // The main window's search link: condition mode, the text as account, searched at once.
    void searchFor(const QString& account);

    // "添加好友" passed its checks: the friend operation dialog is prepared and is to be shown.
    std::function<void()> inviteReady;

    QRadioButton* modeButton(orvane::FriendSearch::Mode mode) const { return modes_[static_cast<int>(mode)]; }
    QLineEdit* field(orvane::FriendSearch::Field f) const { return fields_[static_cast<int>(f)]; }
    QTableWidget* grid() const { return grid_; }
    QPushButton* searchButton() const { return search_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* exitButton() const { return exit_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showFields();
    orvane::FriendSearch& model() const { return requests_.search(); }

    orvane::FriendRequests& requests_;
    QRadioButton* modes_[3];
    QLineEdit* fields_[4];
    QWidget* fieldLabels_[4];
    QTableWidget* grid_;
    QPushButton* search_;
    QPushButton* add_;
    QPushButton* exit_;
};

}  // namespace forms
