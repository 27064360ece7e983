/*
 * Dialog for a friend-group action. The constructor wires the name edit and OK to the groups
 * model. present() copies the group dialog state the model has prepared into the widgets and shows
 * them. Closing without OK cancels the action in the model, so the model must prepare its group
 * dialog before present() is called.
 */
#include "group_op_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_helpers.h"

namespace forms {

TFormGroupOp::TFormGroupOp(orvane::FriendGroups& groups, QWidget* parent) : QDialog(parent), groups_(groups) {
    setObjectName("TFormGroupOp");
    setWindowTitle(qs(orvane::kGroupOpCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    message_ = MessageLabel(this);
    layout->addWidget(message_);
    auto* row = new QHBoxLayout;
    label_ = new QLabel(QString::fromUtf8(kFieldLabel), this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("EditGroupName");
    edit_->setMaxLength(static_cast<int>(orvane::kGroupNameMaxChars));
    row->addWidget(label_);
    row->addWidget(edit_, 1);
    layout->addLayout(row);
    // The edit hands each change to the model's setGroupField and reads its text back from the
    // model's group dialog field.
    bindEdit(edit_, [this](const std::string& t) { groups_.setGroupField(t); },
             [this] { return groups_.groupDialog().field; });

    ok_ = AddOkCancel(this, layout, [this] { groups_.confirmGroup(); });
    setMinimumWidth(320);
}

void TFormGroupOp::present() {
    const orvane::GroupDialog& d = groups_.groupDialog();
    message_->setText(qs(d.message));
    edit_->setText(qs(d.field));
    // The label is enabled or dimmed together with the edit, and focus moves into the edit only
    // when it can take input.
    edit_->setEnabled(d.fieldEnabled);
    label_->setEnabled(d.fieldEnabled);
    show();
    raise();
    activateWindow();
    if (d.fieldEnabled) edit_->setFocus();
}

// Cancel, Escape and the close box all reach QDialog::reject through here, so the model cancels
// the action before the dialog hides.
void TFormGroupOp::reject() {
    groups_.cancelGroup();
    QDialog::reject();
}

}  // namespace forms
