#pragma once
// TFormFriendOper, "好友操作": asking someone to become a friend, answering or seeing the answer to
// an invitation, and moving a friend to another group. The dialog model decides the panels, the
// group list and the place of the buttons; the friend requests send what "确定" and "取消" mean.

#include <QDialog>

#include "client/contacts/friend_requests.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace forms {

class FriendPanelBox;

class TFormFriendOper : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kAcceptBox = "接受";
    static constexpr const char* kRefuseBox = "拒绝";
    static constexpr const char* kNoteLabel = "留言";
    static constexpr const char* kGroupLabel = "分组";
    static constexpr const char* kOkButton = "确定";
    static constexpr const char* kCancelButton = "取消";
    static constexpr int kWidth = 360;

    TFormFriendOper(orvane::FriendRequests& requests, QWidget* parent = nullptr);

    // Shows the dialog as the model has prepared it, modal to the application.
    void present();

    QLabel* message() const { return message_; }
    FriendPanelBox* upper() const { return upper_; }
    QComboBox* groupList() const { return groups_; }
    QGroupBox* lowerPanel() const { return lower_; }
    QRadioButton* acceptBox() const { return accept_; }
    QRadioButton* refuseBox() const { return refuse_; }
    QLineEdit* noteEdit() const { return note_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void reject() override;

private:
    void showModel();
    orvane::FriendOperDialog& model() const { return requests_.dialog(); }

    orvane::FriendRequests& requests_;
    QLabel* message_;
    FriendPanelBox* upper_;
    QLabel* groupLabel_;
    QComboBox* groups_;
    QGroupBox* lower_;
    QRadioButton* accept_;
    QRadioButton* refuse_;
    QLabel* noteLabel_;
    QLineEdit* note_;
    QPushButton* ok_;
    QPushButton* cancel_;
    bool showing_ = false;  // while the model is being shown (no echo of the widgets' signals)
};

}  // namespace forms
