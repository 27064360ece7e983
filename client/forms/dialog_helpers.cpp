/*
 * Builds the small widgets the friend dialogs share: read-only line edits, the bold message label,
 * an OK/Cancel row wired to a callback, and the friend panel, whose five read-only edits showPanel
 * fills from a FriendPanel. Every widget gets a Qt parent, which deletes it with itself.
 */
#include "dialog_helpers.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "client/contacts/friend_requests.h"

namespace forms {
namespace {

QLineEdit* readOnlyEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

}  // namespace

QLabel* MessageLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("LabelMessage");
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QPushButton* AddOkCancel(QDialog* dialog, QBoxLayout* layout, std::function<void()> confirmed) {
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // The lambda owns the moved callback and runs it before accepting. It calls QDialog::accept by
    // qualified name, so an accept override in the dialog subclass is not dispatched to.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, confirmed = std::move(confirmed)] {
        confirmed();
        dialog->QDialog::accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return ok;
}

FriendPanelBox::FriendPanelBox(QWidget* parent) : QGroupBox(parent) {
    setObjectName("PanelUser");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    account_ = readOnlyEdit(this, "EditAccount");
    name_ = readOnlyEdit(this, "EditName");
    shortNumber_ = readOnlyEdit(this, "EditShortNumber");
    sex_ = readOnlyEdit(this, "EditSex");
    age_ = readOnlyEdit(this, "EditAge");
    sex_->setFixedWidth(36);
    age_->setFixedWidth(36);
    // Two rows of label and value pairs. The name spans columns 3 to 5 on row 0, so it lines up
    // over sex, age and their labels on row 1.
    grid->addWidget(new QLabel(QStringLiteral("账号"), this), 0, 0);
    grid->addWidget(account_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("名称"), this), 0, 2);
    grid->addWidget(name_, 0, 3, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("数字短号"), this), 1, 0);
    grid->addWidget(shortNumber_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("性别"), this), 1, 2);
    grid->addWidget(sex_, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("年龄"), this), 1, 4);
    grid->addWidget(age_, 1, 5);
}

void FriendPanelBox::showPanel(const orvane::FriendPanel& who) {
    account_->setText(qs(who.account));
    name_->setText(qs(who.name));
    shortNumber_->setText(qs(who.shortNumber));
    sex_->setText(qs(who.sex));
    age_->setText(qs(who.age));
    // setText leaves the cursor at the end, so each cursor goes back to the start and a long text
    // shows its beginning.
    for (QLineEdit* e : {account_, name_, shortNumber_, sex_, age_}) e->setCursorPosition(0);
}

}  // namespace forms
