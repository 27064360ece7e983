#pragma once
// TFormGroupOp, "组操作": adding, renaming and deleting a friend group, over the friend groups model.

#include <QDialog>

#include "client/contacts/friend_groups.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace forms {

class TFormGroupOp : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kFieldLabel = "组名:";

    TFormGroupOp(orvane::FriendGroups& groups, QWidget* parent = nullptr);

    // Shows the dialog as the group action prepared it.
    void present();

    QLabel* message() const { return message_; }
    QLineEdit* nameEdit() const { return edit_; }
    QPushButton* okButton() const { return ok_; }

protected:
    void reject() override;

private:
    orvane::FriendGroups& groups_;
    QLabel* message_;
    QLabel* label_;
    QLineEdit* edit_;
    QPushButton* ok_;
};

}  // namespace forms
