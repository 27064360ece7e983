#pragma once
// TVideoForm: the enlarged window of the peer's pictures ("视频窗口", 320 x 240, always on top).
// While it is open the peer's pictures and the rate text (as its caption) go here instead of the
// chat window's camera panel; closing it hands them back.

#include <QImage>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

namespace forms {

class TVideoForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "视频窗口";
    static constexpr int kClientWidth = 320, kClientHeight = 240;

    // The window shows the pictures of the video conversation `conversationId`.
    explicit TVideoForm(std::string conversationId);
    const std::string& conversationId() const { return conversationId_; }
    void showPicture(const QImage& picture);
    void setRateText(const QString& text);
    QLabel* picture() const { return picture_; }
    // Called once when the window closes (by the person or because the conversation ended).
    std::function<void()> closed;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::string conversationId_;
    QLabel* picture_;
};

}  // namespace forms
