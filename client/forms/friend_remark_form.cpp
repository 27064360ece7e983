/*
 * Shows the remark dialog from the FriendGroups remark model. present copies the message, friend
 * panel and field in, and the edit writes each change back through bindEdit. OK calls
 * confirmRemark; reject calls cancelRemark.
 */
#include "friend_remark_form.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_helpers.h"

namespace forms {

TFormFriendRemark::TFormFriendRemark(orvane::FriendGroups& groups, QWidget* parent)
    : QDialog(parent), groups_(groups) {
    setObjectName("TFormFriendRemark");
    setWindowTitle(qs(orvane::kRemarkCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    message_ = MessageLabel(this);
    layout->addWidget(message_);
    upper_ = new FriendPanelBox(this);
    layout->addWidget(upper_);

    auto* panel = new QGroupBox(QString::fromUtf8(kPanelCaption), this);
    auto* row = new QHBoxLayout(panel);
    edit_ = new QLineEdit(panel);
    edit_->setObjectName("EditRemark");
    // The edit's maximum length uses the model's limit, so typing stops where the model would cut.
    edit_->setMaxLength(static_cast<int>(orvane::kRemarkMaxChars));
    row->addWidget(new QLabel(QString::fromUtf8(kFieldLabel), panel));
    row->addWidget(edit_, 1);
    bindEdit(edit_, [this](const std::string& t) { groups_.setRemark(t); },
             [this] { return groups_.remarkDialog().field; });
    layout->addWidget(panel);

    ok_ = AddOkCancel(this, layout, [this] { groups_.confirmRemark(); });
    setMinimumWidth(360);
}

void TFormFriendRemark::present() {
    const orvane::RemarkDialog& d = groups_.remarkDialog();
    message_->setText(qs(d.message));
    upper_->showPanel(d.upper);
    edit_->setText(qs(d.field));
    show();
    raise();
    activateWindow();
    edit_->setFocus();
}

void TFormFriendRemark::reject() {
    // The cancel button and closing the window both land here, so the model hears of either one.
    groups_.cancelRemark();
    QDialog::reject();
}

}  // namespace forms
