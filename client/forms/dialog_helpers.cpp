#include "dialog_helpers.h"

#include <QGridLayout>
#include <QLabel>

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
    for (QLineEdit* e : {account_, name_, shortNumber_, sex_, age_}) e->setCursorPosition(0);
}

}  // namespace forms
