#pragma once
// The input box of a chat window: typed face codes turn into their pictures at once, and the text
// goes out with the codes back in place. Enter or Ctrl+Enter sends, as the person chose.

#include <QStringList>
#include <QTextEdit>

namespace forms {

class ChatInput : public QTextEdit {
    Q_OBJECT
public:
    // codes[n - 1] is the code of face n, shown with faceDir + "/" + n + ".gif"; codes are matched in
    // table order, case-sensitively.
    ChatInput(const QStringList& codes, const QString& faceDir, QWidget* parent = nullptr);

    void setSendOnEnter(bool enter) { sendOnEnter_ = enter; }
    bool sendOnEnter() const { return sendOnEnter_; }

    // Inserts face n at the caret as its picture.
    void insertFace(int number);
    // The content with every face picture written as its code; lines end with CR LF.
    QString textWithCodes() const;
    int faceCount() const;  // pictures in the box now

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void replaceTypedCodes();

    QStringList codes_;
    QString faceDir_;
    bool sendOnEnter_ = false;
    bool replacing_ = false;
};

}  // namespace forms
