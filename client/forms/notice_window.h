#pragma once
// The pop-up notice: a small always-on-top window that slides up at the bottom right of the work
// area, shows a bold title and a wrapped message over a white-to-interface-colour gradient, and
// slides away when clicked or, for notices that close by themselves, after its fourth second.

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace forms {

class NoticeWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "消息提示";

    // Shows a new notice; it frees itself after closing. The icon may be null.
    static NoticeWindow* showNotice(const QString& title, const QString& text, bool closeByItself = true,
                                    const QPixmap& icon = {});
    // Notices open now, oldest first.
    static QList<NoticeWindow*> openNotices();
    // The right end of the gradient; the interface colour of the client.
    static void setInterfaceColour(QColor colour);

    QString title() const { return title_; }
    QString text() const { return text_; }
    int ticks() const { return ticks_; }
    bool sliding() const { return slide_.isActive(); }
    bool closing() const { return closing_; }

    // Starts the slide down; the window frees itself below the work area.
    void startClosing();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    NoticeWindow(const QString& title, const QString& text, bool closeByItself, const QPixmap& icon);
    void tick();
    void slideStep();

    QString title_, text_;
    QPixmap icon_;
    bool closeByItself_;
    bool closing_ = false;
    int ticks_ = 0;
    QTimer seconds_;  // 1000 ms ticks
    QTimer slide_;    // 10 ms steps of 15 pixels
};

}  // namespace forms
