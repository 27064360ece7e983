/*
 * Shows the audio/video set-up wizard as a modal dialog of eight stacked pages over an
 * AvSetupWizard model. The constructor gives the model an observer whose callbacks redraw the
 * window, show preview frames and move the level bar. It then builds the pages, lists and sliders
 * and wires each control to a model call. The model holds all the state. refresh copies that state
 * into the widgets while refreshing_ is raised, so those copies are not sent back as user choices.
 * The dialog ends only when refresh finds the model closed.
 */
#include "av_set_form.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "client/media/av_settings.h"
#include "platform/video/frames.h"

namespace forms {
namespace {

// Converts UTF-8 text by pointer and length, so a string_view without a terminating null still
// converts correctly.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Adds the names in their given order, so an item's index is the device index that refresh sets
// and the choose calls receive.
QComboBox* deviceList(const char* name, const std::vector<std::string>& names, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromUtf8(name));
    for (const auto& n : names) list->addItem(QString::fromStdString(n));
    return list;
}

QSlider* volumeSlider(const char* name, QWidget* parent) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromUtf8(name));
    s->setRange(0, orvane::kVolumeSliderTop);
    return s;
}

}  // namespace

TAVSetForm::TAVSetForm(orvane::AvSetupWizard::Env env, const QString& programDir, QWidget* parent) : QDialog(parent) {
    setObjectName("AVSetForm");
    setWindowTitle(q(orvane::kAvSetupCaption));
    setModal(true);

    orvane::AvSetupWizard::Observer observer;
    observer.changed = [this] { refresh(); };
    observer.preview = [this](std::span<const std::uint8_t> rgb) {
        // Frames shorter than kFrameBytes are dropped, because the image below reads width ×
        // height × 3 bytes from the buffer.
        if (rgb.size() < platform::video::kFrameBytes) return;
        // The QImage only wraps the frame's bytes. copy() gives the pixmap its own data, so the
        // picture outlives the span.
        const QImage picture(rgb.data(), platform::video::kWidth, platform::video::kHeight, 3 * platform::video::kWidth,
                             QImage::Format_RGB888);
        preview_->setPixmap(QPixmap::fromImage(picture.copy()));
    };
    observer.levelChanged = [this] { level_->setValue(model_->level()); };
    model_ = std::make_unique<orvane::AvSetupWizard>(std::move(env), std::move(observer));

    auto* body = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setObjectName("WizardPicture");
    picture->setPixmap(QPixmap(programDir + "/Images/Video.gif").scaled(64, 64, Qt::KeepAspectRatio));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    picture->setFixedWidth(90);
    body->addWidget(picture);
    // Pages are added in the model's page order, numbered 0 to 7 in the notes below. refresh shows
    // model_->page() by that index, so inserting or moving a page shifts every later one.
    pages_ = new QStackedWidget(this);
    body->addWidget(pages_, 1);

    // 0 First
    pages_->addWidget(textPage(orvane::kIntroText, new QLabel(q(orvane::kIntroHints))));
    // 1 SelCamera
    cameraList_ = deviceList("CBCamera", model_->cameras(), this);
    pages_->addWidget(textPage(orvane::kChooseCameraText, cameraList_));
    // 2 SetCamera
    preview_ = new QLabel(this);
    preview_->setObjectName("PanelVideo");
    // The preview is fixed at the frame size, so frames are shown unscaled.
    preview_->setFixedSize(platform::video::kWidth, platform::video::kHeight);
    preview_->setStyleSheet(QStringLiteral("background: black;"));
    auto* camera = new QWidget(this);
    auto* cameraRows = new QVBoxLayout(camera);
    cameraRows->setContentsMargins(0, 0, 0, 0);
    sizeList_ = deviceList("CBSize", model_->pictureSizes(), camera);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(q(orvane::kPictureSizeLabel)));
    sizeRow->addWidget(sizeList_);
    sizeRow->addStretch();
    cameraRows->addWidget(preview_);
    cameraRows->addLayout(sizeRow);
    pages_->addWidget(textPage(orvane::kAdjustCameraText, camera));
    // 3 AudioSetAttension
    pages_->addWidget(textPage(orvane::kMicPlacementText));
    // 4 SelAudioDevice
    auto* devices = new QWidget(this);
    auto* deviceRows = new QVBoxLayout(devices);
    deviceRows->setContentsMargins(0, 0, 0, 0);
    micList_ = deviceList("CBMic", model_->microphones(), devices);
    speakerList_ = deviceList("CBSpeaker", model_->speakers(), devices);
    deviceRows->addWidget(new QLabel(QString::fromUtf8("麦克风：")));
    deviceRows->addWidget(micList_);
    deviceRows->addWidget(new QLabel(QString::fromUtf8("扬声器：")));
    deviceRows->addWidget(speakerList_);
    pages_->addWidget(textPage(orvane::kChooseAudioText, devices));
    // 5 TestSpeaker
    auto* speakerTest = new QWidget(this);
    auto* speakerRows = new QVBoxLayout(speakerTest);
    speakerRows->setContentsMargins(0, 0, 0, 0);
    test_ = new QPushButton(speakerTest);
    test_->setObjectName("BtnTestSpeaker");
    speakerVolume_ = volumeSlider("TBSpeaker", speakerTest);
    speakerRows->addWidget(test_, 0, Qt::AlignLeft);
    speakerRows->addWidget(new QLabel(QString::fromUtf8("扬声器音量：")));
    speakerRows->addWidget(speakerVolume_);
    pages_->addWidget(textPage(orvane::kTestSpeakerText, speakerTest));
    // 6 TestMic
    auto* micTest = new QWidget(this);
    auto* micRows = new QVBoxLayout(micTest);
    micRows->setContentsMargins(0, 0, 0, 0);
    level_ = new QProgressBar(micTest);
    level_->setObjectName("MicLevel");
    // The bar runs from 0 to 100 and takes model_->level() as it is, both in refresh and in the
    // levelChanged callback.
    level_->setRange(0, 100);
    level_->setTextVisible(false);
    micVolume_ = volumeSlider("TBMic", micTest);
    micRows->addWidget(level_);
    micRows->addWidget(new QLabel(QString::fromUtf8("麦克风音量：")));
    micRows->addWidget(micVolume_);
    pages_->addWidget(textPage(orvane::kTestMicText, micTest));
    // 7 Competed
    pages_->addWidget(textPage(orvane::kCompletedText));

    back_ = new QPushButton(q(orvane::kWizardBackButton), this);
    next_ = new QPushButton(q(orvane::kWizardNextButton), this);
    cancel_ = new QPushButton(q(orvane::kWizardCancelButton), this);
    // Next is the default button, so Enter advances the wizard.
    next_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);

    // The buttons only forward to the model. What they change reaches the window through the
    // model's changed callback and refresh.
    connect(back_, &QPushButton::clicked, this, [this] { model_->back(); });
    connect(next_, &QPushButton::clicked, this, [this] { model_->next(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
    connect(test_, &QPushButton::clicked, this, [this] { model_->testSpeaker(); });
    // Each list and slider reports a user change to the model. It does not report while refresh is
    // setting it, because that would echo the model's own values back as new choices.
    connect(cameraList_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!refreshing_) model_->chooseCamera(i);
    });
    connect(sizeList_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!refreshing_) model_->choosePictureSize(i);
    });
    connect(micList_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!refreshing_) model_->chooseMicrophone(i);
    });
    connect(speakerList_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!refreshing_) model_->chooseSpeaker(i);
    });
    connect(speakerVolume_, &QSlider::valueChanged, this, [this](int v) {
        if (!refreshing_) model_->moveSpeakerSlider(v);
    });
    connect(micVolume_, &QSlider::valueChanged, this, [this](int v) {
        if (!refreshing_) model_->moveMicrophoneSlider(v);
    });
    // The first refresh shows the model's starting page, selections and button states before the
    // dialog appears.
    resize(480, 320);
    refresh();
}

TAVSetForm::~TAVSetForm() = default;

// Builds one page: the wrapped text, then the optional widget left-aligned below it. A trailing
// stretch keeps both at the top. A QLabel passed as the widget wraps as well.
QWidget* TAVSetForm::textPage(std::string_view text, QWidget* below) {
    auto* page = new QWidget(this);
    auto* rows = new QVBoxLayout(page);
    auto* label = new QLabel(q(text), page);
    label->setWordWrap(true);
    rows->addWidget(label);
    if (below) {
        if (auto* l = qobject_cast<QLabel*>(below)) l->setWordWrap(true);
        rows->addWidget(below, 0, Qt::AlignLeft);
    }
    rows->addStretch();
    return page;
}

// Escape and the title-bar close both call reject. Rather than closing, it asks the model to
// cancel; the dialog closes once refresh sees the model closed.
void TAVSetForm::reject() { model_->cancel(); }

void TAVSetForm::refresh() {
    // Returns until model_ is set, so a change reported before the constructor has stored the
    // model does nothing.
    if (!model_) return;
    // Raised while the widgets take the model's values, so their change signals are not forwarded
    // back to the model.
    refreshing_ = true;
    pages_->setCurrentIndex(model_->page());
    back_->setEnabled(model_->backEnabled());
    next_->setEnabled(model_->nextEnabled());
    next_->setText(q(model_->nextText()));
    test_->setText(q(model_->testButtonText()));
    cameraList_->setCurrentIndex(model_->camera());
    micList_->setCurrentIndex(model_->microphone());
    speakerList_->setCurrentIndex(model_->speaker());
    sizeList_->setCurrentIndex(model_->pictureSize());
    speakerVolume_->setValue(model_->speakerSlider());
    micVolume_->setValue(model_->microphoneSlider());
    level_->setValue(model_->level());
    // Once the preview stops, the last frame is removed so a still picture does not linger.
    if (!model_->previewRunning()) preview_->clear();
    refreshing_ = false;
    // done runs only when the dialog is visible, so a closed model cannot end a dialog that is not
    // yet shown. The result is Accepted however the model closed.
    if (model_->closed() && isVisible()) done(QDialog::Accepted);
}

}  // namespace forms
