#pragma once
// TFrmMobile, the dial pad window, and TfrmVideo, the video window that slides out at its right
// edge. The window draws the DialPad model and forwards its keys; skins come from
// "MobileSkins/<style>/skin.ini" and the layout file "MobileSkins/<style>.ini".

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "client/netphone/dial_pad.h"

class QMenu;
class QToolButton;

namespace forms {

// The ring tone over the desktop's player; stopping it ends the player.
class ProcessRingPlayer : public netphone::RingPlayer {
public:
    ~ProcessRingPlayer() override { stop(); }
    bool playing() const override { return process_ && process_->state() != QProcess::NotRunning; }
    void play(const std::string& file) override;
    void stop() override;

private:
    QPointer<QProcess> process_;
};

// TfrmVideo: the remote and local video panels the engine draws into.
class VideoForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRemoteCaption = "远程视频";
    static constexpr const char* kLocalCaption = "本地视频";
    static constexpr int kFullWidth = 238;

    explicit VideoForm(QWidget* parent = nullptr);
    // Shows the window and lets it grow from 10 pixels to its full width.
    void slideOut();
    QWidget* remotePanel() const { return remote_; }  // PanelNetPhoneVideoOut
    QWidget* localPanel() const { return local_; }    // PanelNetPhoneVideoLocal

private:
    QWidget* remote_ = nullptr;
    QWidget* local_ = nullptr;
    QTimer grow_;
};

class MobileForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "LumafonPhone";
    static constexpr const char* kClearAllHint = "清空";
    static constexpr const char* kAddressBookHint = "通讯录";
    static constexpr const char* kCallLogText = "电话记录";
    static constexpr const char* kStyleHint = "皮肤更换";
    static constexpr const char* kVideoHint = "视频窗口";
    static constexpr const char* kSkinStateFile = "Mskin.ini";
    static constexpr const char* kLayoutSection = "mobieskin";
    static constexpr int kStyleCount = 6;

    MobileForm(netphone::DialPad& pad, VideoForm& video, const QString& programDir);

    // Presses a keypad key by tag as a click would.
    void press(int tag);
    // The dial and hang-up keys, which have their own handler (their tags overlap the digits').
    void pressDial();
    void pressHangup();
    // Applies style "fenggeN" (1 to 6) as the style menu does.
    void chooseStyle(int n);
    // Opens the address book and the call log (the two links).
    std::function<void()> openAddressBook, openCallLog;

    QLineEdit* numberField() const { return number_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* phoneUserLabel() const { return phoneUser_; }
    QLabel* balanceLabel() const { return balance_; }
    QLabel* clockLabel() const { return clock_; }
    QPushButton* dialButton() const { return dial_; }
    QPushButton* hangupButton() const { return hangup_; }
    QSlider* speakerSlider() const { return speaker_; }
    QSlider* microphoneSlider() const { return microphone_; }
    VideoForm& video() { return video_; }
    const QString& style() const { return style_; }

    // Draws the model.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QPushButton* key(const QString& name, const QString& caption, int tag, void (MobileForm::*handler)() = nullptr);
    void syncNumber() { pad_.setNumber(number_->text().toStdString()); }
    void loadStyle(const QString& style, bool remember);
    void applyLayout(const QString& layoutFile);
    void toggleVideo();
    void placeVideo();

    netphone::DialPad& pad_;
    VideoForm& video_;
    QString programDir_;
    QString style_;
    QLineEdit* number_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* phoneUser_ = nullptr;
    QLabel* balance_ = nullptr;
    QLabel* clock_ = nullptr;
    QLabel* arrow_ = nullptr;
    QLabel* clearAll_ = nullptr;
    QLabel* addressLink_ = nullptr;
    QLabel* callLogLink_ = nullptr;
    QPushButton* dial_ = nullptr;
    QPushButton* hangup_ = nullptr;
    QSlider* speaker_ = nullptr;
    QSlider* microphone_ = nullptr;
    QToolButton* styleButton_ = nullptr;
    QMenu* styleMenu_ = nullptr;
    QTimer statusTimer_, timer1_, clockTimer_;  // TimerPhoneStatus, Timer1, Timer2
    bool refreshing_ = false;
};

}  // namespace forms
