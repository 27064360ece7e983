#pragma once
// TFormFriendRemark, "好友操作": a friend's remark name, over the friend groups model.

#include <QDialog>

#include "client/contacts/friend_groups.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace forms {

class FriendPanelBox;

class TFormFriendRemark : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kPanelCaption = "新备注名";
    static constexpr const char* kFieldLabel = "备注名：";

    TFormFriendRemark(orvane::FriendGroups& groups, QWidget* parent = nullptr);

    // Shows the dialog as "修改备注名" prepared it.
    void present();

    QLabel* message() const { return message_; }
    FriendPanelBox* upper() const { return upper_; }
    QLineEdit* remarkEdit() const { return edit_; }
    QPushButton* okButton() const { return ok_; }

protected:
    void reject() override;

private:
    orvane::FriendGroups& groups_;
    QLabel* message_;
    FriendPanelBox* upper_;
    QLineEdit* edit_;
    QPushButton* ok_;
};

}  // namespace forms
