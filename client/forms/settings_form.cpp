/*
 * Shows the settings model as a three-tab dialog, with the model as the only holder of state. Each
 * user action copies every widget into the model (takeFields) and lets the model react. Actions
 * that can change other fields or enabling rules then copy the model back into the widgets
 * (showFields). OK stores through the model and closes only when the model reports the settings
 * stored; Cancel informs the model and then closes.
 */
#include "settings_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/core/settings_dialog.h"

namespace forms {
namespace {

// Two overloads: a string_view need not end in a null, so its size is passed explicitly; both read
// the bytes as UTF-8.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
QString q(const std::string& text) { return QString::fromStdString(text); }

constexpr const char* kSoundLabel = "消息提示声音";
constexpr const char* kDontPlay = "有消息到达时不播放提示声音";
constexpr const char* kIntervalLabel = "自动连接时间 ";
constexpr const char* kSeconds = "秒";
constexpr const char* kDontReconnect = "系统断线后不进行自动连接";
constexpr const char* kAutoRun = "开机自动运行";
constexpr const char* kDontSeeConnect = "好友登陆或离线不提示";
constexpr const char* kNoUpdateNotice = "软件版本更新不提示";
constexpr const char* kHostLabel = "服务器地址：";
constexpr const char* kProxyGroup = "代理服务器信息";
constexpr const char* kSkinLabel = "选择界面风格";
constexpr const char* kOk = "确定";
constexpr const char* kCancel = "取消";

}  // namespace

SettingsFormView::SettingsFormView(orvane::TSystemSetForm& model, bool networkPage, QWidget* parent)
    : QDialog(parent), model_(model) {
    setWindowTitle(q(orvane::kSettingsDialogCaption));
    // The dialog stays above other windows, and the title-bar help button is removed.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    layout->addWidget(pages_);

    // "系统信息"
    auto* system = new QWidget;
    auto* systemLayout = new QVBoxLayout(system);
    auto* soundRow = new QHBoxLayout;
    soundRow->addWidget(new QLabel(QString::fromUtf8(kSoundLabel)));
    sound_ = new QLineEdit;
    sound_->setObjectName("EDMsgSound");
    // Read only: the sound file is chosen through the "..." button and the model.
    sound_->setReadOnly(true);
    selectSound_ = new QToolButton;
    selectSound_->setObjectName("SBSelFile");
    selectSound_->setText(QStringLiteral("..."));
    playSound_ = new QToolButton;
    playSound_->setObjectName("SBPlay");
    playSound_->setText(QStringLiteral("▶"));
    soundRow->addWidget(sound_, 1);
    soundRow->addWidget(selectSound_);
    soundRow->addWidget(playSound_);
    systemLayout->addLayout(soundRow);
    dontPlay_ = new QCheckBox(QString::fromUtf8(kDontPlay));
    systemLayout->addWidget(dontPlay_);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(new QLabel(QString::fromUtf8(kIntervalLabel)));
    interval_ = new QLineEdit;
    interval_->setObjectName("EDAutoConnectInterval");
    // At most five characters, e.g. "99999". The text goes to the model as a string and is not
    // parsed here.
    interval_->setMaxLength(5);
    interval_->setFixedWidth(70);
    intervalRow->addWidget(interval_);
    intervalRow->addWidget(new QLabel(QString::fromUtf8(kSeconds)));
    intervalRow->addStretch();
    systemLayout->addLayout(intervalRow);
    dontReconnect_ = new QCheckBox(QString::fromUtf8(kDontReconnect));
    autoRun_ = new QCheckBox(QString::fromUtf8(kAutoRun));
    dontSeeConnect_ = new QCheckBox(QString::fromUtf8(kDontSeeConnect));
    noUpdateNotice_ = new QCheckBox(QString::fromUtf8(kNoUpdateNotice));
    for (QCheckBox* box : {dontReconnect_, autoRun_, dontSeeConnect_, noUpdateNotice_}) systemLayout->addWidget(box);
    systemLayout->addStretch();
    // Tab captions come from the model's page list in the order system, network, look; index 1 is
    // the network page used below.
    pages_->addTab(system, QString::fromUtf8(orvane::kSettingsPages[0]));

    // "网络设置"
    auto* network = new QWidget;
    auto* networkLayout = new QVBoxLayout(network);
    auto* hostForm = new QFormLayout;
    host_ = new QLineEdit;
    host_->setObjectName("EDHostName");
    hostForm->addRow(QString::fromUtf8(kHostLabel), host_);
    networkLayout->addLayout(hostForm);
    auto* presetRow = new QHBoxLayout;
    for (int i = 0; i < 2; ++i) {
        presets_[i] = new QRadioButton(QString::fromUtf8(orvane::kPresetHostItems[i]));
        presetRow->addWidget(presets_[i]);
        // i is captured by value, so each radio button chooses its own preset, 0 or 1.
        connect(presets_[i], &QRadioButton::clicked, this, [this, i] {
            takeFields();
            model_.choosePresetHost(i);
            showFields();
        });
    }
    presetRow->addStretch();
    networkLayout->addLayout(presetRow);
    proxyKind_ = new QComboBox;
    proxyKind_->setObjectName("CBProxyCategory");
    for (const char* item : orvane::kProxyKindItems) proxyKind_->addItem(QString::fromUtf8(item));
    networkLayout->addWidget(proxyKind_);
    proxyGroup_ = new QGroupBox(QString::fromUtf8(kProxyGroup));
    auto* proxyForm = new QFormLayout(proxyGroup_);
    proxyAddress_ = new QLineEdit;
    proxyPort_ = new QLineEdit;
    proxyUser_ = new QLineEdit;
    proxyPassword_ = new QLineEdit;
    proxyPassword_->setEchoMode(QLineEdit::Password);
    proxyForm->addRow(QStringLiteral("地址："), proxyAddress_);
    proxyForm->addRow(QStringLiteral("端口："), proxyPort_);
    proxyForm->addRow(QStringLiteral("用户名："), proxyUser_);
    proxyForm->addRow(QStringLiteral("密码："), proxyPassword_);
    networkLayout->addWidget(proxyGroup_);
    networkLayout->addStretch();
    pages_->addTab(network, QString::fromUtf8(orvane::kSettingsPages[1]));

    // "界面风格"
    auto* look = new QWidget;
    auto* lookLayout = new QFormLayout(look);
    skins_ = new QComboBox;
    skins_->setObjectName("bsSkinComboBox1");
    lookLayout->addRow(QString::fromUtf8(kSkinLabel), skins_);
    pages_->addTab(look, QString::fromUtf8(orvane::kSettingsPages[2]));

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QString::fromUtf8(kOk), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8(kCancel), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsFormView::pressOk);
    connect(buttons, &QDialogButtonBox::rejected, this, [this] {
        model_.cancel();
        reject();
    });

    // showFields sets this index from code, which also emits currentIndexChanged. filling_ stops
    // that signal from reading half-filled widgets back into the model and calling setProxyKind
    // again.
    connect(proxyKind_, &QComboBox::currentIndexChanged, this, [this](int kind) {
        if (filling_) return;
        takeFields();
        model_.setProxyKind(kind);
        showFields();
    });
    // clicked, unlike toggled, fires only for user clicks, so the setChecked calls in showFields
    // need no filling_ guard here.
    for (QCheckBox* box : {dontPlay_, dontReconnect_, autoRun_}) connect(box, &QCheckBox::clicked, this, [this] {
            takeFields();
            model_.checkBoxClicked();
            showFields();
        });
    connect(selectSound_, &QToolButton::clicked, this, [this] {
        takeFields();
        model_.chooseSoundFile();
        showFields();
    });
    // Neither this handler nor the skin handler calls showFields afterwards, so the widgets are
    // not refreshed from the model.
    connect(playSound_, &QToolButton::clicked, this, [this] {
        takeFields();
        model_.playSound();
    });
    // textActivated fires only when the user makes a choice, not when showFields refills the list.
    connect(skins_, &QComboBox::textActivated, this, [this](const QString& name) {
        takeFields();
        model_.chooseSkin(name.toStdString());
    });

    showFields();
    // networkPage opens the dialog on tab 1, "网络设置".
    if (networkPage) pages_->setCurrentIndex(1);
    resize(420, 380);
}

// Writes every model field and enabling rule into the widgets with filling_ set, so guarded
// handlers ignore the signals these setters raise.
void SettingsFormView::showFields() {
    filling_ = true;
    const auto& f = model_.fields;
    sound_->setText(q(f.msgSound));
    dontPlay_->setChecked(f.dontPlaySound);
    interval_->setText(q(f.autoConnectInterval));
    dontReconnect_->setChecked(f.dontAutoConnect);
    autoRun_->setChecked(f.autoRun);
    dontSeeConnect_->setChecked(f.dontSeeConnect);
    noUpdateNotice_->setChecked(f.upinformation);
    host_->setText(q(f.hostName));
    proxyKind_->setCurrentIndex(f.proxyKind);
    proxyAddress_->setText(q(f.proxyAddress));
    proxyPort_->setText(q(f.proxyPort));
    proxyUser_->setText(q(f.proxyUsername));
    proxyPassword_->setText(q(f.proxyPassword));
    proxyGroup_->setEnabled(f.proxyGroupEnabled);
    sound_->setEnabled(f.soundControlsEnabled);
    selectSound_->setEnabled(f.soundControlsEnabled);
    playSound_->setEnabled(f.soundControlsEnabled);
    interval_->setEnabled(f.intervalEnabled);
    // The skin list is rebuilt from the model each time and the current skin is then selected by
    // name. A name missing from the list leaves the first entry, which the first addItem selected.
    skins_->clear();
    for (const auto& skin : f.skins) skins_->addItem(q(skin));
    skins_->setCurrentText(q(f.skin));
    filling_ = false;
}

// Reads every widget back into the model's fields, the reverse of showFields but without the
// enabling flags and the skin list. The update-notice box maps to upinformation.
void SettingsFormView::takeFields() {
    auto& f = model_.fields;
    f.msgSound = sound_->text().toStdString();
    f.dontPlaySound = dontPlay_->isChecked();
    f.autoConnectInterval = interval_->text().toStdString();
    f.dontAutoConnect = dontReconnect_->isChecked();
    f.autoRun = autoRun_->isChecked();
    f.dontSeeConnect = dontSeeConnect_->isChecked();
    f.upinformation = noUpdateNotice_->isChecked();
    f.hostName = host_->text().toStdString();
    f.proxyKind = proxyKind_->currentIndex();
    f.proxyAddress = proxyAddress_->text().toStdString();
    f.proxyPort = proxyPort_->text().toStdString();
    f.proxyUsername = proxyUser_->text().toStdString();
    f.proxyPassword = proxyPassword_->text().toStdString();
    f.skin = skins_->currentText().toStdString();
}

void SettingsFormView::pressOk() {
    takeFields();
    // Any other result keeps the dialog open with the user's input in place.
    if (model_.ok() == orvane::TSystemSetForm::OkResult::Stored) accept();
}

}  // namespace forms
