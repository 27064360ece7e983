/*
 * A dial-pad window and a slide-out video window that draw the state held by netphone::DialPad and
 * pass the user's input back to it. Each key press or edit first copies the typed number into the
 * pad, then calls the pad's key method, then redraws everything from pad_.state() in refresh().
 * The pad calls back through the changed, showPad and showVideo hooks set in the constructor, and
 * timers drive its poll() and clockTick(). The style chosen from the style menu sets the
 * stylesheet of both windows and the minimum sizes of the pad's controls, and is remembered in a
 * state file under the program directory.
 */
#include "mobile_form.h"

#include <functional>

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QStandardPaths>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ini_file.h"
#include "skin.h"

namespace forms {
namespace {

// Both statusTimer_ and timer1_ use this interval, and each of them calls pad_.poll() when it
// fires.
constexpr int kPollMs = 500;
constexpr int kVideoTopOffset = 27;
// The video window opens 10 px wide and grows by 30 px every 50 ms until it reaches kFullWidth, so
// it takes ceil((kFullWidth - 10) / 30) ticks to open fully.
constexpr int kVideoStartWidth = 10, kVideoStep = 30, kVideoStepMs = 50;
constexpr const char* kTagProperty = "tag";

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* linkLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

}  // namespace

// A new sound always stops the previous one first. It does nothing if the file is not a regular
// file or if aplay is not on the PATH. "--" keeps a file name that starts with '-' from being read
// as an option.
void ProcessRingPlayer::play(const std::string& file) {
    stop();
    if (!QFileInfo(q(file)).isFile()) return;
    const QString player = QStandardPaths::findExecutable(QStringLiteral("aplay"));
    if (player.isEmpty()) return;
    // The process deletes itself once it finishes, so a ring that runs to its end needs no stop()
    // call.
    process_ = new QProcess;
    QObject::connect(process_, &QProcess::finished, process_, &QObject::deleteLater);
    process_->start(player, {QStringLiteral("-q"), QStringLiteral("--"), q(file)});
}

// process_ is cleared before the kill, so a second stop() or play() made while this one waits sees
// no process. The wait is capped at 1 s, and the object is deleted later rather than at once.
void ProcessRingPlayer::stop() {
    if (!process_) return;
    QProcess* process = process_;
    process_ = nullptr;
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(1000);
    }
    process->deleteLater();
}

// Two boxes of at least 176x144 are stacked in a frameless tool window of fixed height 340. The
// remote picture is on top and the local one below.
VideoForm::VideoForm(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName("frmVideo");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    const auto panel = [this, layout](const char* name, const char* caption) {
        auto* box = new QLabel(QString::fromUtf8(caption), this);
        box->setObjectName(name);
        box->setAlignment(Qt::AlignCenter);
        box->setFrameShape(QFrame::Box);
        box->setMinimumSize(176, 144);
        layout->addWidget(box);
        return box;
    };
    remote_ = panel("PanelNetPhoneVideoOut", kRemoteCaption);
    local_ = panel("PanelNetPhoneVideoLocal", kLocalCaption);
    setFixedHeight(340);
    grow_.setInterval(kVideoStepMs);
    connect(&grow_, &QTimer::timeout, this, [this] {
        // The width is clamped to kFullWidth, so the last step may be shorter than 30 px. The
        // timer stops once the width reaches kFullWidth.
        const int width = std::min(this->width() + kVideoStep, kFullWidth);
        setFixedWidth(width);
        if (width > kFullWidth - 1) grow_.stop();
    });
}

// The window is made narrow again on every call, so it always slides out from 10 px, even when it
// was last hidden fully open.
void VideoForm::slideOut() {
    setMinimumWidth(0);
    setFixedWidth(kVideoStartWidth);
    show();
    grow_.start();
}

MobileForm::MobileForm(netphone::DialPad& pad, VideoForm& video, const QString& programDir)
    : QWidget(nullptr, Qt::Window), pad_(pad), video_(video), programDir_(programDir) {
    setObjectName("FrmMobile");
    setWindowTitle(kTitle);
    build();
    // These hooks let the pad redraw the form, bring it forward, and open the video panel only
    // when it is not already shown.
    pad_.changed = [this] { refresh(); };
    pad_.showPad = [this] {
        show();
        raise();
    };
    pad_.showVideo = [this] {
        if (!video_.isVisible()) toggleVideo();
    };
    for (QTimer* timer : {&statusTimer_, &timer1_}) {
        timer->setInterval(kPollMs);
        connect(timer, &QTimer::timeout, this, [this] { pad_.poll(); });
        timer->start();
    }
    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, [this] { pad_.clockTick(); });
    // The style remembered in "Mskin.ini"; without it the built-in look stays.
    QFile state(programDir_ + "/" + kSkinStateFile);
    // Only the first line is read. A name that contains '/' or ".." is refused, so the style
    // always resolves to a folder directly under MobileSkins. It is loaded with remember=false, so
    // the state file is not rewritten.
    if (state.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString first = QTextStream(&state).readLine().trimmed();
        if (!first.isEmpty() && !first.contains('/') && !first.contains("..")) loadStyle(first, false);
    }
    refresh();
}

// The tag is kept as a property on the button. The buttons take no focus, so the number field
// keeps the cursor while keys are clicked. Without a handler, a click goes to press(tag).
QPushButton* MobileForm::key(const QString& name, const QString& caption, int tag, void (MobileForm::*handler)()) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setProperty(kTagProperty, tag);
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumSize(48, 30);
    if (handler)
        connect(button, &QPushButton::clicked, this, handler);
    else
        connect(button, &QPushButton::clicked, this, [this, tag] { press(tag); });
    return button;
}

void MobileForm::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setSpacing(5);

    auto* top = new QHBoxLayout;
    styleButton_ = new QToolButton(this);
    styleButton_->setObjectName("mobileskinButton");
    styleButton_->setToolTip(kStyleHint);
    styleButton_->setText(QStringLiteral("☰"));
    styleMenu_ = new QMenu(this);
    for (int n = 1; n <= kStyleCount; ++n)
        styleMenu_->addAction(QStringLiteral("风格%1").arg(n), this, [this, n] { chooseStyle(n); });
    connect(styleButton_, &QToolButton::clicked, this,
            [this] { styleMenu_->popup(styleButton_->mapToGlobal(QPoint(0, styleButton_->height()))); });
    balance_ = new QLabel(this);
    balance_->setObjectName("LabelCurrentValue");
    arrow_ = linkLabel(QStringLiteral("▶"), "ImgArrow", this);
    arrow_->setToolTip(kVideoHint);
    arrow_->installEventFilter(this);
    top->addWidget(styleButton_);
    top->addWidget(new QLabel(QStringLiteral("余额:"), this));
    top->addWidget(balance_, 1);
    top->addWidget(arrow_);
    layout->addLayout(top);

    auto* screen = new QFrame(this);
    screen->setObjectName("PhoneScreen");
    screen->setFrameShape(QFrame::StyledPanel);
    auto* screenLayout = new QVBoxLayout(screen);
    status_ = new QLabel(screen);
    status_->setObjectName("LabelPhoneStatus");
    phoneUser_ = new QLabel(screen);
    phoneUser_->setObjectName("LabelPhoneUser");
    clock_ = new QLabel(QStringLiteral("00:00:00"), screen);
    clock_->setObjectName("labtime");
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(phoneUser_, 1);
    statusRow->addWidget(clock_);
    screenLayout->addWidget(status_);
    screenLayout->addLayout(statusRow);
    number_ = new QLineEdit(screen);
    number_->setObjectName("EditPhoneNumber");
    number_->setMaxLength(49);
    number_->installEventFilter(this);
    // textEdited fires only on user edits, not on the setText in refresh(), so the pad is not told
    // back about its own number.
    connect(number_, &QLineEdit::textEdited, this, [this](const QString& text) { pad_.setNumber(text.toStdString()); });
    screenLayout->addWidget(number_);
    setFocusProxy(number_);
    layout->addWidget(screen);

    auto* grid = new QGridLayout;
    // The names are indexed by digit, so entry 0 is the "0" key.
    static const char* const kDigitNames[] = {"ButtonZreo", "ButtonOne", "ButtonTwo", "ButtonThree", "ButtonFour",
                                              "ButtonFive", "ButtonSix", "ButtonSeven", "ButtonEight", "ButtonNine"};
    // Digits fill a 3x3 phone grid: digit 5 goes to row (5-1)/3 = 1 and column (5-1)%3 = 1, the
    // centre; digit 7 goes to row 2, column 0.
    for (int digit = 1; digit <= 9; ++digit)
        grid->addWidget(key(kDigitNames[digit], QString::number(digit), digit), (digit - 1) / 3, (digit - 1) % 3);
    grid->addWidget(key("bsSkinSpeedButton9", "*", netphone::kTagStar), 3, 0);
    grid->addWidget(key(kDigitNames[0], "0", 0), 3, 1);
    grid->addWidget(key("bsSkinSpeedButton10", "#", netphone::kTagHash), 3, 2);
    layout->addLayout(grid);

    auto* calls = new QHBoxLayout;
    dial_ = key("ButtonDial", QStringLiteral("✆"), netphone::kTagDial, &MobileForm::pressDial);
    dial_->setStyleSheet("QPushButton { color: #1b8a2f; font-size: 16px; } QPushButton:disabled { color: #8a8a8a; }");
    hangup_ = key("ButtonhangUp", QStringLiteral("☎"), netphone::kTagHangup, &MobileForm::pressHangup);
    hangup_->setStyleSheet("QPushButton { color: #c62828; font-size: 16px; } QPushButton:disabled { color: #8a8a8a; }");
    hangup_->setEnabled(false);
    // The clear-all control is a label, so its clicks reach the pad through eventFilter.
    clearAll_ = linkLabel(QStringLiteral("✕"), "Label1", this);
    clearAll_->setToolTip(kClearAllHint);
    clearAll_->installEventFilter(this);
    calls->addWidget(dial_);
    calls->addWidget(key("ButtonClear", "C", netphone::kTagDelete));
    calls->addWidget(clearAll_);
    calls->addWidget(hangup_);
    layout->addLayout(calls);

    // Each slider reports its moves to the dial pad unless refresh() is setting it. The handler is
    // a plain callable: with a member-function pointer copied into the slot, the GCC 12 build with
    // AddressSanitizer and UndefinedBehaviorSanitizer read 8 bytes below the stack frame that
    // delivered the signal on every move.
    const auto slider = [this, layout](const char* name, const QString& caption, std::function<void(int)> moved) {
        auto* row = new QHBoxLayout;
        auto* s = new QSlider(Qt::Horizontal, this);
        s->setObjectName(name);
        s->setRange(0, netphone::kSliderMax);
        connect(s, &QSlider::valueChanged, this, [this, moved = std::move(moved)](int value) {
            if (!refreshing_) moved(value);
        });
        row->addWidget(new QLabel(caption, this));
        row->addWidget(s, 1);
        layout->addLayout(row);
        return s;
    };
    speaker_ = slider("bsSkinTrackBar1", QStringLiteral("音量"), [this](int value) { pad_.speakerSliderMoved(value); });
    microphone_ =
        slider("bsSkinTrackBar2", QStringLiteral("话筒"), [this](int value) { pad_.microphoneSliderMoved(value); });

    auto* links = new QHBoxLayout;
    addressLink_ = linkLabel(kAddressBookHint, "Label2", this);
    addressLink_->setToolTip(kAddressBookHint);
    addressLink_->installEventFilter(this);
    callLogLink_ = linkLabel(kCallLogText, "calledlabel", this);
    callLogLink_->installEventFilter(this);
    links->addWidget(addressLink_);
    links->addStretch();
    links->addWidget(callLogLink_);
    layout->addLayout(links);
    setFixedWidth(230);
}

// The field's text is copied into the pad before the key, so the key acts on what the user typed.
// The form is then redrawn from the pad's new state.
void MobileForm::press(int tag) {
    syncNumber();
    pad_.keypad(tag);
    refresh();
}

void MobileForm::pressDial() {
    syncNumber();
    pad_.dialKey();
    refresh();
}

void MobileForm::pressHangup() {
    syncNumber();
    pad_.hangupKey();
    refresh();
}

void MobileForm::refresh() {
    const netphone::DialPadState& s = pad_.state();
    refreshing_ = true;
    // The text is set only when it differs, which keeps the cursor position while the user types.
    if (number_->text() != q(s.number)) number_->setText(q(s.number));
    status_->setText(q(s.status));
    phoneUser_->setText(q(s.phoneUser));
    balance_->setText(q(s.balance));
    clock_->setText(q(s.clock));
    dial_->setEnabled(s.dialEnabled);
    clearAll_->setEnabled(s.clearAllEnabled);
    hangup_->setEnabled(s.hangupEnabled);
    speaker_->setValue(s.speakerSlider);
    microphone_->setValue(s.microphoneSlider);
    // The flag is cleared only after both sliders are set, so these programmatic setValue calls
    // are not reported back as slider moves.
    refreshing_ = false;
    // A running clock timer is not restarted, so its one-second rhythm is not reset on every
    // refresh.
    if (s.clockRunning && !clockTimer_.isActive()) clockTimer_.start();
    if (!s.clockRunning) clockTimer_.stop();
}

bool MobileForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == number_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return or Enter is handled by the pad's enterKey and is not passed on to the field.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            syncNumber();
            pad_.enterKey();
            return true;
        }
        if (key->key() == Qt::Key_Backspace) return false;
        const QString text = key->text();
        // Printable characters the pad refuses are swallowed. Backspace and non-printing keys such
        // as the arrows reach the field.
        if (!text.isEmpty() && text.at(0).isPrint() && !netphone::DialPad::acceptsTyped(text.at(0).unicode()))
            return true;  // "*", "#" and everything else come only from the keys
        return false;
    }
    // The labels act as buttons on mouse release, and only while they are enabled.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QWidget*>(watched)->isEnabled()) {
        if (watched == clearAll_) press(netphone::kTagClearAll);
        if (watched == arrow_) toggleVideo();
        if (watched == addressLink_ && openAddressBook) openAddressBook();
        if (watched == callLogLink_ && openCallLog) openCallLog();
    }
    return QWidget::eventFilter(watched, event);
}

void MobileForm::chooseStyle(int n) { loadStyle(QStringLiteral("fengge%1").arg(n), true); }

void MobileForm::loadStyle(const QString& style, bool remember) {
    const QString skinIni = programDir_ + "/MobileSkins/" + style + "/skin.ini";
    const QString sheet = skinStyleSheet(skinIni);
    // Only a style whose skin.ini gives a non-empty stylesheet changes the look, sets style_ and
    // is remembered. The layout file and label colours below are applied in either case.
    if (!sheet.isEmpty()) {
        setStyleSheet(sheet);
        video_.setStyleSheet(sheet);
        style_ = style;
        if (remember) {
            QFile state(programDir_ + "/" + kSkinStateFile);
            if (state.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
                state.write((style + "\n").toUtf8());
        }
    }
    applyLayout(programDir_ + "/MobileSkins/" + style + ".ini");
    // Label text on the face is black on the second style's light face and white on the others.
    const QString labelColour = style == "fengge2" ? "black" : "white";
    // Only direct children are recoloured. The labels inside the phone screen frame keep the
    // colours from the stylesheet.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        label->setStyleSheet("color: " + labelColour + ";");
}

void MobileForm::applyLayout(const QString& layoutFile) {
    const platform::IniFile ini = platform::IniFile::load(layoutFile.toStdString());
    // A key is used only when it parses as an integer. A missing key or a value such as "abc"
    // keeps the current value. For example, "Label1.Width=120" sets that label's minimum width to
    // 120.
    const auto read = [&ini](const QString& name, const char* suffix, int current) {
        const auto value = ini.get(kLayoutSection, (name + suffix).toStdString());
        bool ok = false;
        const int number = value ? QString::fromStdString(*value).toInt(&ok) : current;
        return ok || !value ? number : current;
    };
    // This searches all descendants, including those inside the screen frame, and matches them by
    // object name in kLayoutSection.
    for (QWidget* widget : findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty()) continue;
        // Positions only move controls the layout does not place; sizes set minimums.
        const int height = read(name, ".Height", widget->minimumHeight());
        const int width = read(name, ".Width", widget->minimumWidth());
        widget->setMinimumSize(width, height);
    }
}

void MobileForm::toggleVideo() {
    if (video_.isVisible()) {
        video_.hide();
        arrow_->setText(QStringLiteral("▶"));
        return;
    }
    // The window is placed before it slides out, so it appears already attached beside the pad.
    placeVideo();
    video_.slideOut();
    arrow_->setText(QStringLiteral("◀"));
}

// The video window sits against the pad's right frame edge, 27 px below the pad's top.
void MobileForm::placeVideo() { video_.move(frameGeometry().left() + frameGeometry().width(), frameGeometry().top() + kVideoTopOffset); }

void MobileForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The pad is told it is shown. The video panel starts hidden each time, with the arrow
    // pointing outward.
    pad_.shown();
    video_.hide();
    arrow_->setText(QStringLiteral("▶"));
}

void MobileForm::closeEvent(QCloseEvent* event) {
    video_.hide();
    pad_.closed();
    QWidget::closeEvent(event);
}

void MobileForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // This keeps an open video panel attached to the pad while the pad is dragged.
    if (video_.isVisible()) placeVideo();
}

}  // namespace forms
