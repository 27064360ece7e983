/*
 * Lays out the friend-operation dialog at fixed coordinates and mirrors the FriendOperDialog model
 * held by the requests. showModel copies every model field into the widgets and sizes the window.
 * The group list, note edit and accept/refuse choice write back into the model, and the buttons
 * call confirm or cancel on the requests. The showing_ flag blocks that write-back while showModel
 * sets the widgets.
 */
#include "friend_oper_form.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "dialog_helpers.h"

namespace forms {
namespace {

// Fixed places of the panels; the model puts the buttons below the lowest visible one.
constexpr int kMargin = 12;
constexpr int kMessageTop = 8;
constexpr int kUpperTop = 32;
constexpr int kUpperHeight = 92;
constexpr int kGroupHeight = 26;
// The group row ends at the model's group-list bottom, and the lower panel starts 8 pixels below
// it, so widget and model placement stay in step.
constexpr int kGroupTop = orvane::kGroupListBottom - kGroupHeight;
constexpr int kLowerTop = orvane::kGroupListBottom + 8;
constexpr int kButtonWidth = 80;

}  // namespace

TFormFriendOper::TFormFriendOper(orvane::FriendRequests& requests, QWidget* parent)
    : QDialog(parent), requests_(requests) {
    setObjectName("TFormFriendOper");
    setWindowTitle(qs(orvane::kFriendOperCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowModality(Qt::ApplicationModal);
    const int inner = kWidth - 2 * kMargin;

    message_ = MessageLabel(this);
    message_->setGeometry(kMargin, kMessageTop, inner, 20);

    upper_ = new FriendPanelBox(this);
    upper_->setGeometry(kMargin, kUpperTop, inner, kUpperHeight);

    groupLabel_ = new QLabel(QString::fromUtf8(kGroupLabel), this);
    groupLabel_->setGeometry(kMargin + 2, kGroupTop, 40, kGroupHeight);
    groups_ = new QComboBox(this);
    groups_->setObjectName("ComboBoxGroup");
    groups_->setGeometry(kMargin + 44, kGroupTop, inner - 44, kGroupHeight);
    // clear() and setCurrentIndex in showModel also emit this signal. showing_ keeps them from
    // overwriting the model's selection.
    connect(groups_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!showing_) model().selectGroup(index);
    });

    lower_ = new QGroupBox(this);
    lower_->setObjectName("PanelLower");
    lower_->setGeometry(kMargin, kLowerTop, inner, orvane::kLowerPanelBottom - kLowerTop);
    accept_ = new QRadioButton(QString::fromUtf8(kAcceptBox), lower_);
    refuse_ = new QRadioButton(QString::fromUtf8(kRefuseBox), lower_);
    auto* choice = new QButtonGroup(this);
    choice->addButton(accept_);
    choice->addButton(refuse_);
    accept_->setGeometry(12, 24, 80, 22);
    refuse_->setGeometry(100, 24, 80, 22);
    noteLabel_ = new QLabel(QString::fromUtf8(kNoteLabel), lower_);
    noteLabel_->setGeometry(12, 54, 36, 24);
    note_ = new QLineEdit(lower_);
    note_->setObjectName("EditNote");
    note_->setMaxLength(static_cast<int>(orvane::kFriendNoteMaxChars));
    note_->setGeometry(52, 54, inner - 64, 24);
    bindEdit(note_, [this](const std::string& t) { model().setNote(t); }, [this] { return model().note; });
    // Only accept is watched: in the exclusive group, ticking refuse untoggles accept, so this
    // handler sees both choices. The model is shown again afterwards so the widgets reflect
    // whatever the choice changed.
    connect(accept_, &QRadioButton::toggled, this, [this](bool on) {
        if (showing_) return;
        model().chooseAccept(on);
        showModel();
    });

    ok_ = new QPushButton(QString::fromUtf8(kOkButton), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QString::fromUtf8(kCancelButton), this);
    connect(ok_, &QPushButton::clicked, this, [this] {
        // Accepting does not pass through reject(), so cancel reaches the requests only from the
        // cancel button or a close.
        requests_.confirm();
        QDialog::accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &TFormFriendOper::reject);
    showModel();
}

void TFormFriendOper::showModel() {
    showing_ = true;
    const orvane::FriendOperDialog& d = model();
    message_->setText(qs(d.message));
    upper_->showPanel(d.upper);

    groups_->clear();
    for (const auto& g : d.groups) groups_->addItem(qs(g));
    groups_->setCurrentIndex(d.selectedGroup);
    groups_->setEnabled(d.groupListEnabled);
    groupLabel_->setEnabled(d.groupListEnabled);

    lower_->setTitle(qs(d.lowerCaption));
    lower_->setVisible(d.lowerVisible);
    lower_->setEnabled(d.lowerEnabled);
    accept_->setVisible(d.choiceVisible);
    refuse_->setVisible(d.choiceVisible);
    (d.acceptTicked ? accept_ : refuse_)->setChecked(true);
    note_->setText(qs(d.note));
    note_->setEnabled(d.noteEnabled);
    note_->setReadOnly(d.noteReadOnly);
    noteLabel_->setEnabled(d.noteEnabled);

    const int inner = kWidth - 2 * kMargin;
    // With kWidth 360 and margin 12, inner is 336. Cancel starts at 12+336-80 = 268 and OK at
    // 12+336-160-8 = 180, leaving 8 pixels between them. Both sit at the model's buttonsTop.
    ok_->setGeometry(kMargin + inner - 2 * kButtonWidth - 8, d.buttonsTop, kButtonWidth, orvane::kButtonHeight);
    cancel_->setGeometry(kMargin + inner - kButtonWidth, d.buttonsTop, kButtonWidth, orvane::kButtonHeight);
    setFixedSize(kWidth, d.clientHeight);
    showing_ = false;
}

void TFormFriendOper::present() {
    showModel();
    show();
    raise();
    activateWindow();
    // The note takes focus only when it can be typed in. Otherwise OK takes it, so Enter confirms.
    if (note_->isEnabled() && !note_->isReadOnly() && lower_->isEnabled()) note_->setFocus();
    else ok_->setFocus();
}

void TFormFriendOper::reject() {
    // "取消" and closing the window: an open invitation is refused here.
    requests_.cancel();
    QDialog::reject();
}

}  // namespace forms
