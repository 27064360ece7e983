/*
 * Shows one user's details in a dialog built over a UserDetailsWindow model. present opens a block
 * in the model and showModel copies it into the widgets, which are editable only in own mode. Each
 * edit and sex change goes straight back into the model, followed by showOkState, and a click on
 * the photo asks the model for a new one. OK passes the block the model confirms to saved, and
 * cancel tells the model to drop the changes. The showing_ flag keeps the widgets' change signals
 * from writing back while showModel fills them.
 */
#include "user_info_form.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "client/contacts/friend_texts.h"
#include "dialog_helpers.h"

namespace forms {
namespace {

using Field = orvane::UserDetailsWindow::Field;

// One entry of kFields: the model field, the label text, the edit's object name and the most
// characters the edit accepts.
struct FieldRow {
    Field field;
    const char* label;
    const char* name;
    int maxChars;
};
// In the order of the window: two columns, the introduction over the whole width at the end.
constexpr FieldRow kFields[] = {
    {Field::Signature, "签名", "bsSkinEditSign", 30},       {Field::Age, "年龄", "bsSkinEditAge", 30},
    {Field::IdCard, "身份证号", "bsSkinEditIdCard", 18},    {Field::Telephone, "电话", "bsSkinEditTel", 30},
    {Field::Email, "邮箱", "bsSkinEditEmail", 30},          {Field::City, "城市", "bsSkinEditCity", 20},
    {Field::Address, "地址", "bsSkinEditAddress", 30},      {Field::Company, "公司", "bsSkinEditCompany", 30},
    {Field::Position, "职位", "bsSkinEditPosition", 30},    {Field::Hobby, "爱好", "bsSkinEditHobby", 30},
    {Field::HomePage, "主页", "bsSkinEditHomePage", 30},    {Field::Introduction, "个人简介", "bsSkinEditIntro", 100},
};

}  // namespace

// Tries the photo bytes as JPEG first; empty bytes or bytes that do not load fall back to the
// no-photo file beside the program, and a picture that neither source yields stays null.
QPixmap DetailsPicture(const std::vector<std::uint8_t>& photo, const QString& programDir) {
    QPixmap picture;
    if (!photo.empty() && picture.loadFromData(photo.data(), static_cast<uint>(photo.size()), "JPG")) return picture;
    picture.load(programDir + "/" + qs(orvane::kNoPhotoFile));
    return picture;
}

TFormUserInfo::TFormUserInfo(orvane::UserDetailsWindow& model, const QString& programDir, QWidget* parent)
    : QDialog(parent), model_(model), programDir_(programDir) {
    setObjectName("TFormUserInfo");
    setWindowTitle(qs(orvane::kDetailsWindowCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    photo_ = new QLabel(this);
    photo_->setObjectName("ImageUserInfo");
    photo_->setToolTip(QString::fromUtf8(kPhotoLabel));
    photo_->setFixedSize(54, 54);
    photo_->setAlignment(Qt::AlignCenter);
    photo_->setFrameShape(QFrame::Box);
    // The dialog filters the photo label's events so that a mouse release on it can pick a new
    // photo (see eventFilter).
    photo_->installEventFilter(this);
    auto* photoColumn = new QVBoxLayout;
    photoColumn->addWidget(photo_);
    photoColumn->addWidget(new QLabel(QString::fromUtf8(kPhotoLabel), this), 0, Qt::AlignHCenter);
    top->addLayout(photoColumn);

    auto* head = new QGridLayout;
    account_ = new QLineEdit(this);
    account_->setObjectName("bsSkinEditUserName");
    account_->setReadOnly(true);
    shortNumber_ = new QLineEdit(this);
    shortNumber_->setObjectName("bsSkinEditShortNumber");
    shortNumber_->setReadOnly(true);
    male_ = new QRadioButton(qs(orvane::kSexMale), this);
    female_ = new QRadioButton(qs(orvane::kSexFemale), this);
    auto* sexes = new QButtonGroup(this);
    sexes->addButton(male_);
    sexes->addButton(female_);
    // Only the female button is watched: both buttons share one exclusive group, so checking male
    // unchecks female and this same signal reports it with on false.
    connect(female_, &QRadioButton::toggled, this, [this](bool on) {
        if (showing_) return;
        model_.setFemale(on);
        showOkState();
    });
    head->addWidget(new QLabel(QStringLiteral("账号"), this), 0, 0);
    head->addWidget(account_, 0, 1, 1, 3);
    head->addWidget(new QLabel(QStringLiteral("数字短号"), this), 1, 0);
    head->addWidget(shortNumber_, 1, 1);
    head->addWidget(new QLabel(QStringLiteral("性别"), this), 1, 2);
    auto* sexRow = new QHBoxLayout;
    sexRow->addWidget(male_);
    sexRow->addWidget(female_);
    head->addLayout(sexRow, 1, 3);
    top->addLayout(head, 1);
    layout->addLayout(top);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    const int count = static_cast<int>(std::size(kFields));
    for (int i = 0; i < count; ++i) {
        const FieldRow& row = kFields[i];
        auto* edit = new QLineEdit(this);
        edit->setObjectName(row.name);
        edit->setMaxLength(row.maxChars);
        // fields_ is indexed by the Field value, and showModel reads every index below
        // kFieldCount, so kFields needs a row for each Field.
        fields_[static_cast<int>(row.field)] = edit;
        // The introduction takes a row of its own under the two columns.
        const bool wide = row.field == Field::Introduction;
        // Two fields to a row: entry i goes to row i/2, with its label in column 0 or 2. With 12
        // entries, Telephone (i=3) lands in row 1, columns 2 and 3, while the introduction moves
        // to row (12+1)/2 = 6 and its edit spans columns 1 to 3.
        const int r = wide ? (count + 1) / 2 : i / 2, c = wide ? 0 : (i % 2) * 2;
        grid->addWidget(new QLabel(QString::fromUtf8(row.label), this), r, c);
        grid->addWidget(edit, r, c + 1, 1, wide ? 3 : 1);
        const Field field = row.field;
        // The first function writes the edit's text into the model and refreshes the OK button;
        // the second reads the model's current value of the same field.
        bindEdit(edit, [this, field](const std::string& t) {
            model_.setField(field, t);
            showOkState();
        }, [this, field] { return model_.field(field); });
    }
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton(QString::fromUtf8(kOkButton), this);
    ok_->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8(kCancelButton), this);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &TFormUserInfo::pressOk);
    connect(cancel, &QPushButton::clicked, this, &TFormUserInfo::reject);
    setMinimumWidth(480);
    showModel();
}

void TFormUserInfo::present(const orvane::UserDetails& block, const std::string& ownAccount) {
    model_.open(block, ownAccount);
    showModel();
    show();
    raise();
    activateWindow();
    // Focus goes to the first field only for the own details, because for anyone else every field
    // is read-only.
    if (model_.ownMode()) field(Field::Signature)->setFocus();
}

void TFormUserInfo::showModel() {
    // While this is set, the toggled handler ignores the changes made here, so setting the sex
    // buttons does not write into the model.
    showing_ = true;
    const bool own = model_.ownMode();
    const bool empty = model_.empty();
    account_->setText(empty ? QString() : qs(model_.account()));
    shortNumber_->setText(empty ? QString() : qs(model_.shortNumber()));
    for (std::size_t i = 0; i < orvane::UserDetailsWindow::kFieldCount; ++i) {
        QLineEdit* edit = fields_[i];
        edit->setText(qs(model_.field(static_cast<Field>(i))));
        edit->setCursorPosition(0);
        edit->setReadOnly(!own);
    }
    (model_.female() ? female_ : male_)->setChecked(true);
    if (empty) {
        male_->setAutoExclusive(false);
        male_->setChecked(false);
        male_->setAutoExclusive(true);
    }
    male_->setEnabled(own);
    female_->setEnabled(own);
    photo_->setCursor(own ? Qt::PointingHandCursor : Qt::ArrowCursor);
    showPhoto();
    showOkState();
    showing_ = false;
}

void TFormUserInfo::showPhoto() {
    if (model_.empty()) {
        photo_->clear();
        return;
    }
    const QPixmap picture = DetailsPicture(model_.photo(), programDir_);
    // A picture that cannot be read leaves the one shown.
    if (!picture.isNull()) photo_->setPixmap(picture.scaled(photo_->size() - QSize(4, 4), Qt::KeepAspectRatio));
}

// OK is enabled only for the own details and only while the model allows it, so another user's
// details can never be sent.
void TFormUserInfo::showOkState() { ok_->setEnabled(model_.ownMode() && model_.okEnabled()); }

void TFormUserInfo::pickPhoto() {
    model_.pickPhoto();
    showPhoto();
    showOkState();
}

// When confirm yields nothing the dialog stays open; otherwise the kept block goes to saved, if
// set, before the dialog closes as accepted.
void TFormUserInfo::pressOk() {
    std::optional<orvane::UserDetails> kept = model_.confirm();
    if (!kept) return;
    if (saved) saved(*kept);
    QDialog::accept();
}

// This is also the path of Escape and of the window's close button, so every way of closing
// without OK lets the model cancel first.
void TFormUserInfo::reject() {
    model_.cancel();
    QDialog::reject();
}

// A release on the photo is consumed only in own mode; every other event goes on to the standard
// handling.
bool TFormUserInfo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == photo_ && event->type() == QEvent::MouseButtonRelease && model_.ownMode()) {
        pickPhoto();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace forms
