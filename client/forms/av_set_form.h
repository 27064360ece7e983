#pragma once
// TAVSetForm: the audio/video set-up wizard's window, one page of its model at a time. The model
// decides; the window shows its page, lists, sliders, level and preview, and passes clicks on.

#include <QDialog>
#include <QImage>

#include "client/media/av_setup_wizard.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace forms {

class TAVSetForm : public QDialog {
    Q_OBJECT
public:
    // Builds the model on `env` and the pages over it.
    TAVSetForm(orvane::AvSetupWizard::Env env, const QString& programDir, QWidget* parent = nullptr);
    ~TAVSetForm() override;

    orvane::AvSetupWizard& model() { return *model_; }
    QStackedWidget* pages() const { return pages_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* testButton() const { return test_; }
    QLabel* preview() const { return preview_; }
    QProgressBar* level() const { return level_; }
    QComboBox* cameraList() const { return cameraList_; }
    QComboBox* micList() const { return micList_; }
    QComboBox* speakerList() const { return speakerList_; }
    QComboBox* sizeList() const { return sizeList_; }

protected:
    void reject() override;

private:
    QWidget* textPage(std::string_view text, QWidget* below = nullptr);
    void refresh();

    std::unique_ptr<orvane::AvSetupWizard> model_;
    QStackedWidget* pages_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* test_ = nullptr;
    QLabel* preview_ = nullptr;
    QProgressBar* level_ = nullptr;
    QComboBox* cameraList_ = nullptr;
    QComboBox* micList_ = nullptr;
    QComboBox* speakerList_ = nullptr;
    QComboBox* sizeList_ = nullptr;
    QSlider* speakerVolume_ = nullptr;
    QSlider* micVolume_ = nullptr;
    bool refreshing_ = false;
};

}  // namespace forms
