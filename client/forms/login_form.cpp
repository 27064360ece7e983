/*
 * Qt view over the login dialog model. takeFields copies the widgets into the model before each
 * model action, and showFields copies the model back afterwards. run() opens the dialog modally
 * and lets the model act once just after it appears. OK, Enter in the password field and the setup
 * button all go through the model, whose result decides whether the dialog is accepted. A key
 * filter on the password field lets the model refuse typed characters.
 */
#include "login_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "client/core/login_dialog.h"

namespace forms {
namespace {

// The text is built from the view's data and size, so the view need not be null-terminated.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

constexpr int kHandOffDelayMs = 10;

// The banner at the top of the dialog: the product name over a soft gradient.
class LoginBanner : public QWidget {
public:
    explicit LoginBanner(QWidget* parent) : QWidget(parent) { setFixedHeight(64); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(0x2f, 0x7b, 0xd6));
        g.setColorAt(1, QColor(0x6c, 0xb4, 0xf0));
        p.fillRect(rect(), g);
        QFont title = font();
        title.setPointSize(20);
        title.setBold(true);
        p.setFont(title);
        p.setPen(Qt::white);
        p.drawText(rect().adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Lumafon"));
    }
};

}  // namespace

LoginFormView::LoginFormView(orvane::TLoginForm& model, const QString& programDir, QWidget* parent)
    : QDialog(parent), model_(model) {
    Q_UNUSED(programDir);
    setWindowTitle(q(orvane::kLoginDialogCaption));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->addWidget(new LoginBanner(this));

    auto* form = new QFormLayout;
    form->setContentsMargins(24, 12, 24, 4);
    form->setVerticalSpacing(10);
    user_ = new QLineEdit(this);
    user_->setObjectName("EDUserName");
    password_ = new QLineEdit(this);
    password_->setObjectName("EDPassword");
    password_->setEchoMode(QLineEdit::Password);
    // With the filter installed, eventFilter sees every key in the password field before the edit
    // does.
    password_->installEventFilter(this);
    state_ = new QComboBox(this);
    state_->setObjectName("CBState");
    for (const char* state : orvane::kLoginStates) state_->addItem(QString::fromUtf8(state));
    save_ = new QCheckBox(q(orvane::kSavePasswordText), this);
    save_->setObjectName("CBSavePass");
    form->addRow(q(orvane::kUserNumberLabel).trimmed(), user_);
    form->addRow(QStringLiteral("密码"), password_);
    form->addRow(QStringLiteral("状态"), state_);
    form->addRow(QString(), save_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 6, 24, 0);
    auto* signUp = new QPushButton(q(orvane::kSignUpButton), this);
    signUp->setObjectName("ButtonReigster");
    auto* setup = new QPushButton(q(orvane::kSetupButton), this);
    setup->setObjectName("ButtonSetup");
    auto* ok = new QPushButton(q(orvane::kLoginButton), this);
    ok->setObjectName("BTOK");
    ok->setDefault(true);
    auto* cancel = new QPushButton(q(orvane::kCancelButton), this);
    cancel->setObjectName("BTCancel");
    buttons->addWidget(signUp);
    buttons->addWidget(setup);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &LoginFormView::pressOk);
    connect(cancel, &QPushButton::clicked, this, &LoginFormView::reject);
    connect(signUp, &QPushButton::clicked, this, [this] { model_.signUp(); });
    connect(setup, &QPushButton::clicked, this, [this] {
        // The setup action sees what has been typed, not what the model held when the dialog
        // opened.
        takeFields();
        model_.setup();
    });
    setFixedWidth(360);
    showFields();
}

void LoginFormView::showFields() {
    user_->setText(QString::fromStdString(model_.userName));
    password_->setText(QString::fromStdString(model_.password));
    const int index = state_->findText(QString::fromStdString(model_.state));
    // A state the list does not contain falls back to the first entry.
    state_->setCurrentIndex(index < 0 ? 0 : index);
    save_->setChecked(model_.savePassword);
}

void LoginFormView::takeFields() {
    model_.userName = user_->text().toStdString();
    model_.password = password_->text().toStdString();
    model_.state = state_->currentText().toStdString();
    model_.savePassword = save_->isChecked();
}

void LoginFormView::run() {
    // exec() blocks, so the first model step is queued to run inside its event loop once the
    // dialog is up. If that step already leaves the result OK, the dialog accepts with no input
    // from the user.
    QTimer::singleShot(kHandOffDelayMs, this, [this] {
        model_.afterShown();
        showFields();
        if (model_.result() == orvane::TLoginForm::Result::Ok) accept();
    });
    exec();
}

void LoginFormView::pressOk() {
    takeFields();
    // The dialog stays hidden while the model handles the login. It comes back only when the
    // result is not OK.
    hide();
    model_.pressOk();
    showFields();
    if (model_.result() == orvane::TLoginForm::Result::Ok)
        accept();
    else
        show();
}

void LoginFormView::reject() {
    model_.cancel();
    QDialog::reject();
}

bool LoginFormView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == password_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            takeFields();
            // Enter is consumed either way. With an empty password it only copies the fields and
            // tries no login.
            if (!model_.password.empty()) pressOk();
            return true;
        }
        const QString typed = key->text();
        if (!typed.isEmpty() && typed.at(0).isPrint() && !(key->modifiers() & Qt::ControlModifier)) {
            // The model is first brought up to date with the edit, because deletions and other
            // keys that pass through are not reported to it.
            model_.password = password_->text().toStdString();
            // The model refuses a character past the limit and warns; the edit then keeps its text.
            if (!model_.typePasswordCharacter(typed.toStdString())) return true;
            // The accepted character is inserted by hand and the key is consumed, so the edit does
            // not insert it a second time. insert() also replaces any selected text.
            password_->insert(typed);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace forms
