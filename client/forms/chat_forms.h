#pragma once
// The chat windows of the desktop client: one TChatingForm per conversation of the shared
// conversation client, made when the conversation is made, shown when the client shows it, gone
// when the client drops it. The forms pass the person's acts (send, typing, faces, pickers, links,
// closing) straight to the client; everything else is the client's.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>

#include "client/session/conversation_client.h"
#include "platform/audio/mixer.h"

namespace forms {

class TChatingForm;
class TCopyScreenForm;
class TVideoForm;

class ChatForms : public orvane::ConversationObserver {
public:
    explicit ChatForms(const QString& programDir);
    ~ChatForms() override;

    void attach(orvane::ConversationClient& client) { client_ = &client; }
    // The mixer the audio controls' volume sliders drive (none: the sliders do nothing).
    void setMixer(platform::audio::Mixer* mixer) { mixer_ = mixer; }
    TChatingForm* formOf(const orvane::ChatWindow& window) const;
    // The screen capture window while one is open (there is at most one).
    TCopyScreenForm* captureForm() const;
    // The enlarged window of the peer's pictures while one is open (there is at most one).
    TVideoForm* videoForm() const;

    // Opens the history of a chat window's peer (the window's history button). The history window
    // itself is shown by `showHistory`; without one the file opens with the desktop.
    std::function<void(orvane::HistoryWindow&)> showHistory;
    // The details window for a chat window's peer (its picture clicked), with the details the
    // window received last.
    std::function<void(const orvane::UserDetails&)> showDetails;
    // Links naming file, audio or video tasks, for the layers that own them.
    std::function<void(orvane::ChatWindow&, const orvane::LinkRoute&)> taskLink;
    // The interface colour changed from a chat window's picker (the main window recolours).
    std::function<void(QColor)> colourChanged;
    // Makes the advertisement panel of a chat window when it is first shown.
    std::function<QWidget*(QWidget* parent)> makeSidePanel;
    // The colour every chat window wears now (the main window's choice).
    void setInterfaceColour(QColor colour);

    // orvane::ConversationObserver
    void chatWindowOpened(orvane::ChatWindow& window) override;
    void chatWindowShown(orvane::ChatWindow& window) override;
    void chatWindowClosing(orvane::ChatWindow& window) override;
    void participantsChanged(const orvane::ChatWindow& window) override;
    void typingChanged(const orvane::ChatWindow& window, bool typing) override;
    void profileArrived(const orvane::UserDetails& details, bool own) override;
    void linkRouted(orvane::ChatWindow& window, const orvane::LinkRoute& route) override;
    void lookChanged() override;
    void audioStarted(const orvane::TAudioHandShake& c) override;
    void audioEnded(const orvane::TAudioHandShake& c, orvane::AudioConversations::EndReason, bool) override;
    void videoStarted(const orvane::TVideoHandShake& c) override;
    void videoPicture(const orvane::TVideoHandShake& c, const orvane::DecodedPicture& picture) override;
    void videoPreview(const orvane::TVideoHandShake& c, std::span<const std::uint8_t> rgb) override;
    void videoRateText(const orvane::TVideoHandShake& c, const std::string& text) override;
    void videoEnded(const orvane::TVideoHandShake& c, orvane::VideoConversations::EndReason, bool) override;

    // What the task buttons of a chat window say while file transfers and media conversations are
    // not part of this program (no terminal library, no transfer layer).
    static constexpr const char* kNoTarget = "请先在 当前对话列表 中选择收件人！";
    static constexpr const char* kNoAudioTarget = "请先在“当前对话列表”中选择您要邀请的开始进行音频对话的人！";
    static constexpr const char* kNoVideoTarget = "请先在“当前对话列表”中选择您要邀请的开始进行视频对话的人！";
    static constexpr const char* kNoSoundDevice = "您的机器没有安装声音设备，不能进行音频对话";
    static constexpr const char* kFileUnavailable = "本机尚未安装文件传输组件，暂时不能发送文件。";
    static constexpr const char* kAudioUnavailable = "本机没有加载终端库，暂时不能进行音频对话。";
    static constexpr const char* kVideoUnavailable = "本机没有加载终端库，暂时不能开启网络摄像机功能。";
    enum class Task { File, Audio, Video };
    // A task button of a window was pressed; the layer that owns the task takes it when present.
    std::function<bool(orvane::ChatWindow&, Task, const orvane::ContactInfo& target)> startTask;

private:
    void openHistory(orvane::ChatWindow& window);
    // The file button (no path: the file chooser asks) or a file dropped on the view.
    void offerFile(orvane::ChatWindow& window, const orvane::ContactInfo* target, std::string path);
    void taskButton(orvane::ChatWindow& window, Task task, const orvane::ContactInfo* target);
    // The capture menu: the window hidden first or not, then the capture 250 ms later.
    void startCapture(orvane::ChatWindow& window, bool hideFirst);
    void openCapture(int serial);
    // The capture window over a picture of the screen.
    void showCapture(int serial, const QImage& frozen);
    // The enlarged window for the video conversation with the window's first listed participant.
    void openVideoForm(orvane::ChatWindow& window);
    void closeVideoForm();

    QString programDir_;
    orvane::ConversationClient* client_ = nullptr;
    platform::audio::Mixer* mixer_ = nullptr;
    QColor colour_{0xD2, 0xD2, 0xD2};
    std::map<const orvane::ChatWindow*, TChatingForm*> forms_;  // owned; deleted when the window goes
    QPointer<TCopyScreenForm> capture_;
    bool portalAsked_ = false;  // a portal screenshot is on its way
    QPointer<TVideoForm> videoForm_;
    int videoFormWindow_ = 0;  // the serial of the chat window it belongs to
};

}  // namespace forms
