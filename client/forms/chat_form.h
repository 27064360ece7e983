#pragma once
// TChatingForm's window: the conversation view over the chat document, the input box, the
// participant list, the notices and the tool strip with the face, scene and colour pickers and the
// font dialog. The conversation model decides; this window shows it and passes the person's acts on.

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "client/conversations/chat_look_store.h"
#include "client/conversations/chat_window.h"
#include "client/conversations/message_html.h"

class QSlider;
class QSplitter;
class QToolButton;
class QVBoxLayout;

namespace forms {

class ChatInput;
class ChatView;

class TChatingForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kSendButton = "发送";
    static constexpr const char* kCloseButton = "关闭";
    static constexpr const char* kHistoryButton = "聊天记录";
    static constexpr const char* kSendOnEnter = "按 Enter 键发送消息";
    static constexpr const char* kSendOnCtrlEnter = "按 Ctrl+Enter 键发送消息";
    static constexpr const char* kFileButton = "传送文件";
    static constexpr const char* kAudioButton = "音频";
    static constexpr const char* kVideoButton = "视频";
    // The controls of a running audio conversation.
    static constexpr const char* kAudioStopLabel = "结束";
    static constexpr const char* kSpeakerButton = "扬声器";
    static constexpr const char* kMicButton = "麦克风";

    TChatingForm(orvane::ChatWindow& model, const QString& programDir,
                 const orvane::ChatFormLayout& layout = orvane::ChatFormLayout(), QWidget* parent = nullptr);
    ~TChatingForm() override;

    orvane::ChatWindow& model() { return model_; }
    ChatView* view() const { return view_; }
    ChatInput* input() const { return input_; }
    QListWidget* participants() const { return list_; }
    QLabel* notice() const { return notice_; }

    // Person's acts, handed to the owner of the conversation models. `send` gets the text with
    // face codes and the size of the input as the box holds it; false when refused.
    std::function<bool(orvane::ChatWindow&, const std::string& text, std::size_t richBytes)> send;
    std::function<void(orvane::ChatWindow&)> openHistory;
    std::function<void(orvane::ChatWindow&, bool hasText)> inputChanged;
    // A link of the view; true when the conversation took it.
    std::function<bool(orvane::ChatWindow&, const std::string& address)> navigate;
    // The close box or "关闭"; false keeps the window open.
    std::function<bool(orvane::ChatWindow&)> requestClose;
    std::function<void(QColor)> colourChosen;  // invalid colour: back to the default
    std::function<bool(const QString& background)> backgroundChosen;  // false: not stored, not applied
    std::function<void(const orvane::FontLook&)> fontChosen;
    std::function<void(QRect bounds, int splitTop)> boundsChanged;
    std::function<void(bool enter)> sendTypeChosen;
    // The file, audio and video buttons (the target is the peer or the selected participant).
    std::function<void(orvane::ChatWindow&, const orvane::ContactInfo* target)> fileClicked, audioClicked,
        videoClicked;
    // A file dropped on the view, to be offered to the target.
    std::function<void(orvane::ChatWindow&, const orvane::ContactInfo* target, const QString& path)> fileDropped;
    // An entry of the capture button's menu: capture now, or with the window hidden first.
    std::function<void(orvane::ChatWindow&, bool hideFirst)> captureChosen;
    // True while the view's copy keys are off (a screen capture is open).
    std::function<bool()> copyKeysOff;
    // The peer's picture was clicked (the details window opens with the window's profile block).
    std::function<void(orvane::ChatWindow&)> profileClicked;
    // The audio controls: "结束", and the speaker and microphone switched off (true) or on.
    std::function<void()> audioStop;
    std::function<void(bool off)> speakerOff, micOff;
    // Shows the audio controls while the window's audio conversation runs (switched on again).
    void showAudioControls(bool shown);
    // The volume sliders (0 to 255): set from the mixer without reporting, moved by the person.
    void setVolumeSliders(int microphone, int speaker);
    std::function<void(int)> micVolumeMoved, speakerVolumeMoved;
    QSlider* micSlider() const { return micSlider_; }
    QSlider* speakerSlider() const { return speakerSlider_; }
    // The camera panels of a running video conversation: the peer's pictures (with the frame-rate
    // text) and the own camera's preview; both hidden again when it ends.
    void showVideoPanels(bool remote, bool local);
    void showRemotePicture(const QImage& picture);
    void showLocalPicture(const QImage& picture);
    void setVideoRateText(const QString& text);
    QLabel* remotePicture() const { return remotePicture_; }
    // A double click on the peer's pictures asks for the enlarged window; while it is open the
    // remote panel stays hidden.
    std::function<void(orvane::ChatWindow&)> enlargeVideo;
    void setRemotePanelHidden(bool hidden);
    QLabel* localPicture() const { return localPicture_; }

    // The model is about to go: from now on the window shows nothing more of it and is deleted.
    void detach();
    // The peer's self-introduction and photo from the model's profile block.
    void showProfile();
    // The participant the window's actions are for: the peer, or the selected one; none when a
    // group window has no selection.
    const orvane::ContactInfo* actionTarget() const;
    QSplitter* splitter() const { return splitter_; }
    // The advertisement panel, docked once into the side panel below the peer's information.
    void dockSidePanel(QWidget* panel);
    QWidget* sidePanel() const { return sidePanel_; }

    // Title, list and notices from the model as it is now.
    void refresh();
    void setFontLook(const orvane::FontLook& look);
    orvane::FontLook fontLook() const { return look_; }
    void setSendOnEnter(bool enter);
    void applyColour(QColor colour);
    void applyBackground(const QString& background);
    // Sends the input box's content (the send button, Enter or Ctrl+Enter).
    void sendInput();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QWidget* buildTaskBar();
    QWidget* buildConversationPanes();
    QWidget* buildButtonRow();
    QLayout* buildSidePanel();
    void bindViewKeys();
    void startTypingTimer();
    void showDocument();
    QToolButton* toolButton(const QString& icon, const QString& hint);
    void onDocumentChange(const orvane::ChatDocument::Change& change);
    void openFacePicker();
    void openBackPicker();
    void openColourPicker();
    void chooseFont();
    void handleLink(const QString& address);
    void storeBounds();

    orvane::ChatWindow& model_;
    QString programDir_;
    QColor colour_{0xD2, 0xD2, 0xD2};
    orvane::FontLook look_;
    ChatView* view_ = nullptr;
    ChatInput* input_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* listCaption_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* profilePicture_ = nullptr;
    QLabel* profileIntro_ = nullptr;
    QLabel* infoTitle_ = nullptr;
    QWidget* toolStrip_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QWidget* taskBar_ = nullptr;
    QWidget* audioControls_ = nullptr;
    QToolButton* speakerButton_ = nullptr;
    QToolButton* micButton_ = nullptr;
    QSlider* speakerSlider_ = nullptr;
    QSlider* micSlider_ = nullptr;
    QWidget* bottomBar_ = nullptr;
    QWidget* remotePanel_ = nullptr;
    QWidget* localPanel_ = nullptr;
    QLabel* remotePicture_ = nullptr;
    QLabel* localPicture_ = nullptr;
    QLabel* rateLabel_ = nullptr;
    bool remoteWanted_ = false;  // the conversation shows the remote panel unless enlarged
    bool remoteHidden_ = false;
    QVBoxLayout* side_ = nullptr;
    QWidget* sidePanel_ = nullptr;
    bool detached_ = false;
    bool placed_ = false;
    std::optional<int> pendingSplitTop_;  // bounds are stored only once the window was laid out and shown
    QToolButton* faceButton_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QToolButton* colourButton_ = nullptr;
    QList<QToolButton*> tintedButtons_;
    QPointer<QWidget> facePicker_, backPicker_, colourPicker_;
    QTimer typingTimer_;
    // Fragments shown so far, and the length of each in the model's body, so an element update
    // re-renders only the fragment that holds the element.
    std::vector<std::size_t> fragmentLengths_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace forms
