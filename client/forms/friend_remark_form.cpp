#include "friend_remark_form.h"

#include <QDialogButtonBox>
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
    message_ = new QLabel(this);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    layout->addWidget(message_);
    upper_ = new FriendPanelBox(this);
    layout->addWidget(upper_);

    auto* panel = new QGroupBox(QString::fromUtf8(kPanelCaption), this);
    auto* row = new QHBoxLayout(panel);
    edit_ = new QLineEdit(panel);
    edit_->setObjectName("EditRemark");
    edit_->setMaxLength(static_cast<int>(orvane::kRemarkMaxChars));
    row->addWidget(new QLabel(QString::fromUtf8(kFieldLabel), panel));
    row->addWidget(edit_, 1);
    bindEdit(edit_, [this](const std::string& t) { groups_.setRemark(t); },
             [this] { return groups_.remarkDialog().field; });
    layout->addWidget(panel);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok_->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        groups_.confirmRemark();
        QDialog::accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormFriendRemark::reject);
    layout->addWidget(buttons);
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
    groups_.cancelRemark();
    QDialog::reject();
}

}  // namespace forms
