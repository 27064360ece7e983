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
#include <string>

#include "client/conversations/chat_window.h"
#include "client/conversations/message_html.h"

class QSplitter;
class QToolButton;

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

    TChatingForm(orvane::ChatWindow& model, const QString& programDir, QWidget* parent = nullptr);
    ~TChatingForm() override;

    orvane::ChatWindow& model() { return model_; }
    ChatView* view() const { return view_; }
    ChatInput* input() const { return input_; }
    QListWidget* participants() const { return list_; }
    QLabel* notice() const { return notice_; }

    // Person's acts, handed to the owner of the conversation models.
    std::function<bool(orvane::ChatWindow&, const std::string& text, const orvane::FontLook& look)> send;
    std::function<void(orvane::ChatWindow&)> openHistory;
    std::function<void(orvane::ChatWindow&, bool hasText)> inputChanged;
    std::function<void(QColor)> colourChosen;
    std::function<void(orvane::ChatWindow&, const QString& background)> backgroundChosen;
    std::function<void(orvane::ChatWindow&, const orvane::FontLook&)> fontChosen;
    std::function<void(orvane::ChatWindow&)> closed;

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

private:
    QToolButton* toolButton(const QString& icon, const QString& hint);
    void onDocumentChange(const orvane::ChatDocument::Change& change);
    void openFacePicker();
    void openBackPicker();
    void openColourPicker();
    void chooseFont();
    void handleLink(const QString& address);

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
    QWidget* toolStrip_ = nullptr;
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
