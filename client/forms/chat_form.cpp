/*
 * Builds and runs the chat window for one ChatWindow model. The window holds a notice, a task bar,
 * the conversation view split above the input box, a button row, and a side panel with profile,
 * camera panels and participant list. The model owns the conversation; the window reads it in
 * refresh, which a one-second timer also calls. The window mirrors the model's ChatDocument by
 * appending or replacing HTML fragments as change notices arrive. User actions leave through
 * optional std::function hooks, each checked for null and many skipped once detach has set
 * detached_, after which the subscription and timer stop.
 */
#include "chat_form.h"

#include <QCloseEvent>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QImage>
#include <QSplitter>
#include <QStyle>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "chat_input.h"
#include "chat_pickers.h"
#include "chat_view.h"
#include "client/media/av_settings.h"
#include "client/contacts/friend_texts.h"
#include "client/conversations/chat_links.h"
#include "client/conversations/face_codes.h"
#include "client/conversations/screen_capture.h"
#include "desktop.h"
#include "tint_image.h"

namespace forms {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

constexpr int kMinWidth = orvane::kChatMinWidth;
constexpr int kMinHeight = orvane::kChatMinHeight;
// Period of the timer that runs the model's typing step and then refreshes the window.
constexpr int kTypingTimerMs = 1000;
// The camera panels show pictures at their own size.
constexpr int kCameraWidth = 160, kCameraHeight = 120;

constexpr const char* kFaceHint = "插入表情符号";
constexpr const char* kBackHint = "选择聊天场景（背景图片）";
constexpr const char* kColourHint = "更改界面颜色";
constexpr const char* kFontHint = "选择字体";
constexpr const char* kInfoTitle = "个人资料";

// Both the input box and the face picker get this same list, so a face index from the picker names
// the same code in the box.
QStringList faceCodes() {
    QStringList codes;
    for (auto code : orvane::FaceCodes) codes << QString::fromUtf8(code.data(), static_cast<int>(code.size()));
    return codes;
}

// Colours keep red in the low byte: 0x00FF0000 gives blue 255, and 0x000000FF gives red 255.
QColor fromBgr(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

}  // namespace

TChatingForm::TChatingForm(orvane::ChatWindow& model, const QString& programDir, const orvane::ChatFormLayout& layout,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), programDir_(programDir), pendingSplitTop_(layout.splitTop) {
    // Without delete-on-close, closing the window only hides it and the object stays alive.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(kMinWidth, kMinHeight);
    // A stored size below the minimum is raised to it; for example, a stored width of 100 becomes
    // kMinWidth.
    resize(std::max(layout.width, kMinWidth), std::max(layout.height, kMinHeight));
    setWindowIcon(QIcon(programDir_ + "/Pic/tray/1.png"));

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    outer->setSpacing(6);

    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    notice_ = new QLabel(this);
    notice_->setObjectName("NoticeLabel");
    notice_->setStyleSheet(QStringLiteral("background: #fff8d8; border: 1px solid #e8d890; padding: 3px;"));
    notice_->setVisible(false);
    left->addWidget(notice_);
    left->addWidget(buildTaskBar());
    left->addWidget(buildConversationPanes(), 1);
    left->addWidget(buildButtonRow());
    outer->addLayout(left, 1);
    outer->addLayout(buildSidePanel());

    // These run after every build step. setSendOnEnter looks up ImgSend from buildButtonRow, and
    // refresh uses widgets from all of the steps.
    bindViewKeys();
    startTypingTimer();
    showDocument();
    setSendOnEnter(layout.sendOnEnter);
    refresh();
}

// The conversation's tasks: file offers, audio and video conversations.
QWidget* TChatingForm::buildTaskBar() {
    taskBar_ = new QWidget(this);
    taskBar_->setObjectName("TaskBar");
    auto* tasks = new QHBoxLayout(taskBar_);
    tasks->setContentsMargins(0, 0, 0, 0);
    tasks->setSpacing(4);
    // The object names tie each button to its hook in the task calls at the end, so a name changed
    // here must be changed there too.
    const struct {
        const char* name;
        const char* caption;
        const char* picture;
    } taskButtons[] = {{"fcImageBtn3", kFileButton, "File"}, {"fcImageBtn4", kAudioButton, "Audio"},
                       {"fcImageBtn1", kVideoButton, "Video"}};
    for (const auto& t : taskButtons) {
        auto* button = new QToolButton(taskBar_);
        button->setObjectName(QString::fromUtf8(t.name));
        button->setText(QString::fromUtf8(t.caption));
        button->setIcon(QIcon(programDir_ + "/Images/" + t.picture + ".gif"));
        button->setIconSize(QSize(24, 24));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        tasks->addWidget(button);
    }
    // Speaker and microphone switches and the stop label, shown while audio flows.
    audioControls_ = new QWidget(taskBar_);
    audioControls_->setObjectName("AudioControls");
    auto* audioRow = new QHBoxLayout(audioControls_);
    audioRow->setContentsMargins(8, 0, 0, 0);
    audioRow->setSpacing(4);
    // Switches start checked, meaning the device is on; unchecking one reports speakerOff or
    // micOff with true.
    auto audioSwitch = [this, audioRow](const char* name, const char* caption) {
        auto* b = new QToolButton(audioControls_);
        b->setObjectName(QString::fromUtf8(name));
        b->setText(QString::fromUtf8(caption));
        b->setCheckable(true);
        b->setChecked(true);
        b->setAutoRaise(true);
        audioRow->addWidget(b);
        return b;
    };
    // Each switch is followed by its device's volume (0 to 255 of the mixer's full scale).
    auto volume = [this, audioRow](const char* name) {
        auto* s = new QSlider(Qt::Horizontal, audioControls_);
        s->setObjectName(QString::fromUtf8(name));
        s->setRange(0, orvane::kVolumeSliderTop);
        s->setFixedWidth(60);
        audioRow->addWidget(s);
        return s;
    };
    speakerButton_ = audioSwitch("AudioSpeaker", kSpeakerButton);
    speakerSlider_ = volume("bsSkinTrackBarSpeaker");
    micButton_ = audioSwitch("AudioMic", kMicButton);
    micSlider_ = volume("bsSkinTrackBarMic");
    // Slider values go out as they are. setVolumeSliders sets them silently, so only user moves
    // are reported.
    connect(speakerSlider_, &QSlider::valueChanged, this, [this](int v) {
        if (!detached_ && speakerVolumeMoved) speakerVolumeMoved(v);
    });
    connect(micSlider_, &QSlider::valueChanged, this, [this](int v) {
        if (!detached_ && micVolumeMoved) micVolumeMoved(v);
    });
    // The caption is a link so that linkActivated reports a click on it; the link target itself is
    // not read.
    auto* stopLabel = new QLabel(QStringLiteral("<a href=\"stop\">%1</a>").arg(QString::fromUtf8(kAudioStopLabel)), audioControls_);
    stopLabel->setObjectName("AudioStop");
    audioRow->addWidget(stopLabel);
    connect(stopLabel, &QLabel::linkActivated, this, [this] {
        if (!detached_ && audioStop) audioStop();
    });
    connect(speakerButton_, &QToolButton::toggled, this, [this](bool on) {
        if (!detached_ && speakerOff) speakerOff(!on);
    });
    connect(micButton_, &QToolButton::toggled, this, [this](bool on) {
        if (!detached_ && micOff) micOff(!on);
    });
    audioControls_->setVisible(false);
    tasks->addWidget(audioControls_);
    tasks->addStretch();
    // Wires a task button, found by object name, to a hook given as a pointer to member. A click
    // passes the model and the current actionTarget, which may be null.
    auto task = [this](const char* name, std::function<void(orvane::ChatWindow&, const orvane::ContactInfo*)> TChatingForm::*hook) {
        connect(findChild<QToolButton*>(QString::fromUtf8(name)), &QToolButton::clicked, this, [this, hook] {
            if (!detached_ && this->*hook) (this->*hook)(model_, actionTarget());
        });
    };
    task("fcImageBtn3", &TChatingForm::fileClicked);
    task("fcImageBtn4", &TChatingForm::audioClicked);
    task("fcImageBtn1", &TChatingForm::videoClicked);
    return taskBar_;
}

// The conversation above the tool strip and the input box, split by a movable bar.
QWidget* TChatingForm::buildConversationPanes() {
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter_ = splitter;
    splitter->setObjectName("PnlSpplit");
    // Dragging cannot collapse either panel: the view keeps at least 145 pixels and the bottom
    // panel 118.
    splitter->setChildrenCollapsible(false);
    view_ = new ChatView(splitter);
    view_->setObjectName("MsgContent");
    view_->setMinimumHeight(145);
    auto* bottom = new QWidget(splitter);
    bottom->setMinimumHeight(118);  // the input panel never gets smaller than this
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(2);
    toolStrip_ = new QWidget(bottom);
    auto* strip = new QHBoxLayout(toolStrip_);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(2);
    QToolButton* fontButton = toolButton("Font", QString::fromUtf8(kFontHint));
    faceButton_ = toolButton("Face", QString::fromUtf8(kFaceHint));
    backButton_ = toolButton("Back", QString::fromUtf8(kBackHint));
    colourButton_ = toolButton("Color", QString::fromUtf8(kColourHint));
    QToolButton* capture = toolButton("Capture", q(std::string(orvane::kCaptureButtonHint)));
    capture->setObjectName("ImgCopyScreen");
    capture->setPopupMode(QToolButton::InstantPopup);
    auto* captureMenu = new QMenu(capture);
    captureMenu->setObjectName("CopyScreenMenu");
    // Adds two capture items, direct and hide-this-window-first, and the hook receives which one
    // was chosen as hideFirst.
    for (bool hideFirst : {false, true}) {
        const auto caption = hideFirst ? orvane::kCaptureHideFirstItem : orvane::kCaptureDirectItem;
        connect(captureMenu->addAction(q(std::string(caption))), &QAction::triggered, this, [this, hideFirst] {
            if (!detached_ && captureChosen) captureChosen(model_, hideFirst);
        });
    }
    capture->setMenu(captureMenu);
    for (QToolButton* b : {fontButton, faceButton_, backButton_, colourButton_, capture}) strip->addWidget(b);
    strip->addStretch();
    bottomLayout->addWidget(toolStrip_);
    // The input box gets the same face codes as the picker and loads face pictures from the Face
    // folder.
    input_ = new ChatInput(faceCodes(), programDir_ + "/Face", bottom);
    input_->setObjectName("MsgInput");
    input_->setMinimumHeight(60);
    bottomLayout->addWidget(input_, 1);
    splitter->addWidget(view_);
    splitter->addWidget(bottom);
    // As the window grows or shrinks, the view takes three parts of the change for every one part
    // the input panel takes.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    connect(fontButton, &QToolButton::clicked, this, &TChatingForm::chooseFont);
    connect(faceButton_, &QToolButton::clicked, this, &TChatingForm::openFacePicker);
    connect(backButton_, &QToolButton::clicked, this, &TChatingForm::openBackPicker);
    connect(colourButton_, &QToolButton::clicked, this, &TChatingForm::openColourPicker);
    connect(view_, &ChatView::linkActivated, this, &TChatingForm::handleLink);
    connect(view_, &ChatView::fileDropped, this, [this](const QString& path) {
        if (!detached_ && fileDropped) fileDropped(model_, actionTarget(), path);
    });
    connect(input_, &ChatInput::sendRequested, this, &TChatingForm::sendInput);
    connect(input_, &QTextEdit::textChanged, this, [this] {
        // inputChanged is told whether the box holds any text, with faces counted by their codes.
        if (!detached_ && inputChanged) inputChanged(model_, !input_->textWithCodes().isEmpty());
    });
    // A dragged splitter bar reports the bounds and the new top height, just as a move or resize
    // does.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { storeBounds(); });
    return splitter;
}

// History on the left; close and send (with its menu of send keys) on the right.
QWidget* TChatingForm::buildButtonRow() {
    bottomBar_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(bottomBar_);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* history = new QPushButton(QString::fromUtf8(kHistoryButton), bottomBar_);
    history->setObjectName("ImgHistory");
    buttons->addWidget(history);
    buttons->addStretch();
    auto* close = new QPushButton(QString::fromUtf8(kCloseButton), bottomBar_);
    close->setObjectName("ImgClose");
    auto* sendButton = new QToolButton(bottomBar_);
    sendButton->setObjectName("ImgSend");
    sendButton->setText(QString::fromUtf8(kSendButton));
    // A click on the button itself sends; the arrow opens the send-key menu.
    sendButton->setPopupMode(QToolButton::MenuButtonPopup);
    sendButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    sendButton->setMinimumWidth(72);
    auto* sendType = new QMenu(sendButton);
    QAction* enter = sendType->addAction(QString::fromUtf8(kSendOnEnter));
    QAction* ctrlEnter = sendType->addAction(QString::fromUtf8(kSendOnCtrlEnter));
    // Choosing a send key applies it here and then reports it; this also runs after detach.
    connect(enter, &QAction::triggered, this, [this] {
        setSendOnEnter(true);
        if (sendTypeChosen) sendTypeChosen(true);
    });
    connect(ctrlEnter, &QAction::triggered, this, [this] {
        setSendOnEnter(false);
        if (sendTypeChosen) sendTypeChosen(false);
    });
    sendButton->setMenu(sendType);
    buttons->addWidget(close);
    buttons->addWidget(sendButton);
    connect(sendButton, &QToolButton::clicked, this, &TChatingForm::sendInput);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(history, &QPushButton::clicked, this, [this] {
        if (openHistory) openHistory(model_);
    });
    return bottomBar_;
}

// The contact's picture and introduction above the list of participants.
QLayout* TChatingForm::buildSidePanel() {
    auto* side = new QVBoxLayout;
    side_ = side;
    side->setSpacing(4);
    profilePicture_ = new QLabel(this);
    profilePicture_->setObjectName("ImageUserInfo");
    profilePicture_->setFixedSize(96, 96);
    profilePicture_->setScaledContents(true);
    profilePicture_->setPixmap(QPixmap(programDir_ + "/nopic.bmp"));
    profilePicture_->setFrameShape(QFrame::Box);
    profilePicture_->setCursor(Qt::PointingHandCursor);
    // Mouse events on the picture reach eventFilter, which turns a button release into
    // profileClicked.
    profilePicture_->installEventFilter(this);
    auto* infoTitle = new QLabel(QString::fromUtf8(kInfoTitle), this);
    infoTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    infoTitle_ = infoTitle;
    profileIntro_ = new QLabel(this);
    profileIntro_->setObjectName("LabelSelfIntro");
    profileIntro_->setWordWrap(true);
    listCaption_ = new QLabel(this);
    listCaption_->setObjectName("lblUserListTitle");
    listCaption_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    list_ = new QListWidget(this);
    list_->setObjectName("TVUserList");
    list_->setFixedWidth(150);
    list_->setIconSize(QSize(18, 18));
    // The camera panels, shown while a video conversation runs: the peer's pictures above the own.
    auto cameraPanel = [this](const char* panelName, const char* pictureName, QLabel*& picture) {
        auto* panel = new QWidget(this);
        panel->setObjectName(QString::fromUtf8(panelName));
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        picture = new QLabel(panel);
        picture->setObjectName(QString::fromUtf8(pictureName));
        picture->setFixedSize(kCameraWidth, kCameraHeight);
        picture->setScaledContents(true);
        picture->setFrameShape(QFrame::Box);
        picture->setStyleSheet(QStringLiteral("background: black;"));
        column->addWidget(picture, 0, Qt::AlignHCenter);
        panel->setVisible(false);
        return panel;
    };
    remotePanel_ = cameraPanel("PnlYourCamera", "AviPanelOut", remotePicture_);
    // The rate label sits under the peer's picture, in the same panel.
    rateLabel_ = new QLabel(remotePanel_);
    rateLabel_->setObjectName("LblFPS");
    remotePanel_->layout()->addWidget(rateLabel_);
    localPanel_ = cameraPanel("PnlMyCamera", "AviPanel", localPicture_);
    // A double-click on the peer's picture reaches eventFilter, which calls enlargeVideo.
    remotePicture_->installEventFilter(this);
    side->addWidget(remotePanel_);
    side->addWidget(localPanel_);
    side->addWidget(infoTitle);
    side->addWidget(profilePicture_, 0, Qt::AlignHCenter);
    side->addWidget(profileIntro_);
    side->addWidget(listCaption_);
    side->addWidget(list_, 1);
    return side;
}

// Copy and select-all of the view from anywhere in the window but the input box (the view and
// the box take their own keys first), unless a screen capture is open.
void TChatingForm::bindViewKeys() {
    auto viewKey = [this](QKeySequence::StandardKey key, void (QTextEdit::*action)()) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this, action] {
            // copyKeysOff, when set, is asked on every key press, so its answer can change from
            // one press to the next.
            if (!detached_ && !(copyKeysOff && copyKeysOff())) (view_->*action)();
        });
    };
    viewKey(QKeySequence::Copy, &QTextEdit::copy);
    viewKey(QKeySequence::SelectAll, &QTextEdit::selectAll);
}

void TChatingForm::startTypingTimer() {
    typingTimer_.setInterval(kTypingTimerMs);
    // Each tick lets the model advance its typing state and then redraws from it, rebuilding the
    // participant list and notice.
    connect(&typingTimer_, &QTimer::timeout, this, [this] {
        if (detached_) return;
        model_.typingTimer();
        refresh();
    });
    typingTimer_.start();
}

// What the document holds already (messages that arrived before this window) comes in as one
// fragment; from then on the document's changes arrive one by one.
void TChatingForm::showDocument() {
    const std::string& body = model_.document().bodyHtml();
    // An empty body adds no fragment. This keeps fragmentLengths_ in step with the view: entry i
    // is the byte length of view fragment i.
    if (!body.empty()) {
        view_->appendFragment(q(body));
        fragmentLengths_.push_back(body.size());
    }
    // The subscription holds only a weak copy of alive_. Once detach resets alive_ or the window
    // is destroyed, lock fails and changes are dropped.
    std::weak_ptr<bool> alive = alive_;
    model_.document().subscribe([this, alive](const orvane::ChatDocument::Change& change) {
        if (alive.lock()) onDocumentChange(change);
    });
}

TChatingForm::~TChatingForm() = default;

void TChatingForm::showAudioControls(bool shown) {
    if (shown) {
        // Blocked so that switching both devices back on does not report speakerOff(false) or
        // micOff(false).
        const QSignalBlocker a(speakerButton_), b(micButton_);
        speakerButton_->setChecked(true);
        micButton_->setChecked(true);
    }
    audioControls_->setVisible(shown);
}

void TChatingForm::setVolumeSliders(int microphone, int speaker) {
    // Blocked so that values set from outside are not reported back as user moves.
    const QSignalBlocker a(micSlider_), b(speakerSlider_);
    micSlider_->setValue(microphone);
    speakerSlider_->setValue(speaker);
}

void TChatingForm::showVideoPanels(bool remote, bool local) {
    if (!remote) {
        remotePicture_->clear();
        rateLabel_->clear();
    }
    if (!local) localPicture_->clear();
    // remoteWanted_ keeps the request, so setRemotePanelHidden can show the panel again later.
    remoteWanted_ = remote;
    remotePanel_->setVisible(remote && !remoteHidden_);
    localPanel_->setVisible(local);
    // The camera panels take the place of the peer's details and the advertisement meanwhile.
    const bool details = !remote && !local;
    // sidePanel_ stays null until dockSidePanel runs, hence the null check.
    for (QWidget* w : {static_cast<QWidget*>(infoTitle_), static_cast<QWidget*>(profilePicture_),
                       static_cast<QWidget*>(profileIntro_), sidePanel_})
        if (w) w->setVisible(details);
}

void TChatingForm::setRemotePanelHidden(bool hidden) {
    remoteHidden_ = hidden;
    remotePanel_->setVisible(remoteWanted_ && !hidden);
}

void TChatingForm::showRemotePicture(const QImage& picture) { remotePicture_->setPixmap(QPixmap::fromImage(picture)); }

void TChatingForm::showLocalPicture(const QImage& picture) { localPicture_->setPixmap(QPixmap::fromImage(picture)); }

void TChatingForm::setVideoRateText(const QString& text) { rateLabel_->setText(text); }

void TChatingForm::dockSidePanel(QWidget* panel) {
    // Only the first non-null panel is docked; later calls do nothing.
    if (sidePanel_ || !panel) return;
    sidePanel_ = panel;
    panel->setFixedWidth(list_->width());
    panel->setMinimumHeight(160);
    // Inserted just above the list caption, with a stretch of 1 like the list.
    side_->insertWidget(side_->indexOf(listCaption_), panel, 1);
    // isVisibleTo reports whether a camera panel is meant to show even before the window is shown.
    // In that case the docked panel starts hidden, as showVideoPanels would hide it.
    if (remotePanel_->isVisibleTo(this) || localPanel_->isVisibleTo(this)) panel->setVisible(false);
}

void TChatingForm::detach() {
    detached_ = true;
    alive_.reset();
    typingTimer_.stop();
}

const orvane::ContactInfo* TChatingForm::actionTarget() const {
    const auto& listed = model_.listed();
    // With two participants, the target is the sole listed contact, or null if the list does not
    // hold exactly one. Otherwise it is the selected row, or null when no row is selected or the
    // row lies past the list.
    if (model_.participants().count == 2) return listed.size() == 1 ? &listed.front() : nullptr;
    const int row = list_->currentRow();
    return row >= 0 && row < static_cast<int>(listed.size()) ? &listed[static_cast<std::size_t>(row)] : nullptr;
}

void TChatingForm::showProfile() {
    if (detached_) return;
    QPixmap photo;
    // Without a profile, the intro is left as it was and the default picture is shown.
    if (model_.profile) {
        const QString intro = q(orvane::FromRecordText(model_.profile->record.introduction));
        profileIntro_->setText(intro);
        profileIntro_->setToolTip(intro);
        const auto& bytes = model_.profile->photo;
        // If the bytes do not load as an image, photo stays null and the default picture is used.
        if (!bytes.empty()) photo.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
    }
    profilePicture_->setPixmap(photo.isNull() ? QPixmap(programDir_ + "/nopic.bmp") : photo);
}

void TChatingForm::storeBounds() {
    // Bounds are reported only after the first show sets placed_, and only for a normal visible
    // window. Sizes during construction, full screen or minimizing are never stored.
    if (detached_ || !placed_ || !isVisible() || isFullScreen() || isMinimized() || !boundsChanged) return;
    const QList<int> sizes = splitter_->sizes();
    // The second value is the view's height above the splitter bar, or 0 if the splitter has no
    // panels.
    boundsChanged(QRect(x(), y(), width(), height()), sizes.isEmpty() ? 0 : sizes.front());
}

bool TChatingForm::eventFilter(QObject* watched, QEvent* event) {
    // Returning true consumes the event, so the label does nothing further with it.
    if (watched == profilePicture_ && event->type() == QEvent::MouseButtonRelease && !detached_ && profileClicked) {
        profileClicked(model_);
        return true;
    }
    if (watched == remotePicture_ && event->type() == QEvent::MouseButtonDblClick && !detached_ && enlargeVideo) {
        enlargeVideo(model_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TChatingForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    storeBounds();
}

void TChatingForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    storeBounds();
}

QToolButton* TChatingForm::toolButton(const QString& icon, const QString& hint) {
    auto* button = new QToolButton(toolStrip_);
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    button->setIcon(QIcon(programDir_ + "/Pic/tool/" + icon + ".png"));
    // The file path is kept on the button, so each tint starts from the untinted picture and tints
    // never stack.
    button->setProperty("toolPicture", programDir_ + "/Pic/tool/" + icon + ".png");
    button->setToolTip(hint);
    // Face and Color keep their own icons; every other tool button is tinted by applyColour.
    if (icon != "Face" && icon != "Color") tintedButtons_ << button;
    return button;
}

void TChatingForm::onDocumentChange(const orvane::ChatDocument::Change& change) {
    using Kind = orvane::ChatDocument::ChangeKind;
    // A new fragment goes to the end of the view, and its byte length is recorded.
    if (change.kind == Kind::Appended) {
        view_->appendFragment(q(change.text));
        fragmentLengths_.push_back(change.text.size());
        return;
    }
    // Any other change kind leaves the view as it is.
    if (change.kind != Kind::ElementChanged) return;
    const std::string& body = model_.document().bodyHtml();
    // The changed element is found by its id attribute in the whole body; if it is not there,
    // nothing is replaced.
    const std::size_t at = body.find("id=\"" + change.text + "\"");
    if (at == std::string::npos) return;
    std::size_t known = 0;
    for (std::size_t length : fragmentLengths_) known += length;
    // delta is how far the body has grown or shrunk since the fragments were last synced. All of
    // it is charged to the fragment that holds the element.
    const long delta = static_cast<long>(body.size()) - static_cast<long>(known);
    // Fragments before the changed one keep their place, so the element's position names it.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < fragmentLengths_.size(); ++i) {
        // Example: lengths 100 and 50, body now 160 bytes, element at 120. delta is 10 and 120
        // lies in fragment 1 (100 to 150), so its length becomes 60 and body bytes 100 to 159
        // replace it. An element past the recorded end falls to the last fragment.
        if (at < offset + fragmentLengths_[i] || i + 1 == fragmentLengths_.size()) {
            fragmentLengths_[i] = static_cast<std::size_t>(static_cast<long>(fragmentLengths_[i]) + delta);
            view_->replaceFragment(static_cast<int>(i), q(body.substr(offset, fragmentLengths_[i])));
            return;
        }
        offset += fragmentLengths_[i];
    }
}

void TChatingForm::refresh() {
    if (detached_) return;
    setWindowTitle(q(model_.caption()));
    listCaption_->setText(q(model_.listCaption()));
    list_->clear();
    for (const auto& contact : model_.listed()) {
        // The list is rebuilt on every refresh, and each contact's stateIcon chooses both its tree
        // picture and its name colour.
        auto* item = new QListWidgetItem(QIcon(QStringLiteral("%1/Pic/tree/%2.png").arg(programDir_).arg(contact.stateIcon == 2 ? 2 : 3)),
                                         q(contact.name), list_);
        const bool red = contact.stateIcon == 6 || contact.stateIcon == 10;
        item->setForeground(red ? QColor(0xd0, 0x20, 0x20) : QColor(0x00, 0x80, 0x00));
    }
    const bool shown = model_.noticeKind() != orvane::ChatWindow::NoticeKind::None;
    notice_->setVisible(shown);
    if (shown) {
        notice_->setText(q(model_.noticeText()));
    }
    // The system window only shows: no input, no tasks, no send or close buttons.
    const bool system = model_.systemWindow();
    // Hides the whole bottom panel, tool strip included, because it is the input box's parent.
    input_->parentWidget()->setVisible(!system);
    taskBar_->setVisible(!system);
    bottomBar_->findChild<QToolButton*>("ImgSend")->setVisible(!system);
    bottomBar_->findChild<QPushButton*>("ImgClose")->setVisible(!system);
}

void TChatingForm::setFontLook(const orvane::FontLook& look) {
    look_ = look;
    QFont font(q(look.name));
    // A size of zero or less falls back to 9 points.
    font.setPointSize(look.size > 0 ? look.size : 9);
    font.setBold(look.bold);
    font.setItalic(look.italic);
    font.setUnderline(look.underline);
    font.setStrikeOut(look.strikeOut);
    input_->setFont(font);
    input_->document()->setDefaultFont(font);
    QPalette palette = input_->palette();
    palette.setColor(QPalette::Text, fromBgr(look.colour));
    input_->setPalette(palette);
}

void TChatingForm::setSendOnEnter(bool enter) {
    // Disables the menu item for the key already in use, so the menu offers only the other one;
    // items are matched by their text.
    input_->setSendOnEnter(enter);
    if (auto* sendButton = findChild<QToolButton*>("ImgSend"))
        for (QAction* a : sendButton->menu()->actions())
            a->setEnabled(a->text() != QString::fromUtf8(enter ? kSendOnEnter : kSendOnCtrlEnter));
}

void TChatingForm::applyColour(QColor colour) {
    colour_ = colour;
    for (QToolButton* button : tintedButtons_) {
        // Reloaded from the stored path each time, so changing colour again tints the original
        // picture.
        const QImage picture(button->property("toolPicture").toString());
        button->setIcon(QIcon(QPixmap::fromImage(TintImage(picture, colour.darker(160)))));
    }
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour.lighter(112));
    setPalette(palette);
    setAutoFillBackground(true);
    // The view keeps its current background image and takes only the new colour.
    view_->setBodyStyle(colour, view_->backgroundImage());
}

void TChatingForm::applyBackground(const QString& background) { view_->setBodyStyle(colour_, background); }

void TChatingForm::sendInput() {
    if (detached_) return;
    const QString text = input_->textWithCodes();
    // The box is cleared only when the send hook accepts. The hook gets the text with face codes
    // and the byte size of the box's HTML.
    if (send && send(model_, text.toStdString(), static_cast<std::size_t>(input_->toHtml().toUtf8().size())))
        input_->clear();
    // Focus returns to the box whether or not the text was sent.
    input_->setFocus();
}

void TChatingForm::openFacePicker() {
    // Opens nothing while facePicker_ still holds a picker, so only one is open at a time.
    if (facePicker_) return;
    auto* picker = new TSelFaceForm(programDir_ + "/Pic/Faces.bmp", faceCodes(), this);
    picker->move(pickerPosition(faceButton_, picker->size()));
    connect(picker, &TSelFaceForm::faceChosen, this, [this](int face) { input_->insertFace(face); });
    facePicker_ = picker;
    picker->show();
}

void TChatingForm::openBackPicker() {
    if (backPicker_) return;
    auto* picker = new TSelBackForm(programDir_, colour_, this);
    picker->move(pickerPosition(backButton_, picker->sizeHint()));
    connect(picker, &TSelBackForm::backgroundChosen, this, [this](const QString& path) {
        // Without a backgroundChosen hook, the background is applied here; with one, applying it
        // is left to the hook.
        if (!backgroundChosen) applyBackground(path);
        else backgroundChosen(path);
        input_->setFocus();
    });
    backPicker_ = picker;
    picker->show();
}

void TChatingForm::openColourPicker() {
    if (colourPicker_) return;
    auto* picker = new TSelColorForm(colour_, this);
    picker->move(pickerPosition(colourButton_, picker->sizeHint()));
    connect(picker, &TSelColorForm::colourChosen, this, [this](QColor colour) {
        if (colourChosen) colourChosen(colour);
    });
    connect(picker, &TSelColorForm::defaultColourChosen, this, [this] {
        // The default colour is reported as an invalid QColor.
        if (colourChosen) colourChosen(QColor());
    });
    colourPicker_ = picker;
    picker->show();
}

void TChatingForm::chooseFont() {
    bool ok = false;
    QFontDialog dialog(input_->font(), this);
    // Qt's own font dialog is used rather than the platform's.
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return;
    ok = true;
    const QFont chosen = dialog.selectedFont();
    orvane::FontLook look = look_;
    look.name = chosen.family().toStdString();
    // Sizes are clamped to 9 to 18 points: 24 becomes 18 and 6 becomes 9.
    look.size = std::clamp(chosen.pointSize(), 9, 18);
    look.bold = chosen.bold();
    look.italic = chosen.italic();
    look.underline = chosen.underline();
    look.strikeOut = chosen.strikeOut();
    setFontLook(look);
    if (ok && fontChosen) fontChosen(look);
}

void TChatingForm::handleLink(const QString& address) {
    if (detached_) return;
    const bool ours = navigate && navigate(model_, address.toStdString());
    // Addresses the navigate hook does not take are opened by the desktop if they start with http
    // in any letter case, which includes https. All others are dropped.
    if (!ours && address.startsWith(QStringLiteral("http"), Qt::CaseInsensitive)) openWithDesktop(address);
}

void TChatingForm::closeEvent(QCloseEvent* event) {
    // The conversation decides: it asks about running tasks and, when it goes, takes this window
    // with it.
    if (!detached_ && requestClose && !requestClose(model_)) {
        // Ignoring the event keeps the window open.
        event->ignore();
        return;
    }
    event->accept();
}

void TChatingForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (detached_) return;
    // The stored splitter position is applied on the first show, when the splitter has real sizes.
    if (pendingSplitTop_) {
        // A stored splitter position, as if dragged there, within the limits of the panels.
        const QList<int> sizes = splitter_->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        // Example: panels of 300 and 150 give a total of 450, with 400 stored. The top may reach
        // 450 − 118 = 332, so the sizes become 332 and 118. The max keeps the upper bound from
        // dropping below the view's minimum.
        const int top = std::clamp(*pendingSplitTop_, view_->minimumHeight(), std::max(view_->minimumHeight(), total - 118));
        splitter_->setSizes({top, total - top});
        pendingSplitTop_.reset();
    }
    // From here on, storeBounds reports moves and resizes.
    placed_ = true;
    model_.setShown(true);
    refresh();
}

void TChatingForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!detached_) model_.setShown(false);
}

void TChatingForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The model gets the same active state for both of its arguments.
    if (!detached_ && event->type() == QEvent::ActivationChange) model_.setFocus(isActiveWindow(), isActiveWindow());
}

}  // namespace forms
