/*
 * Pops up a notice window that starts just below the bottom right corner of the work area, slides
 * up into view, and later slides back down and frees itself. A static list of guarded pointers
 * records every notice for openNotices. A one-second timer counts ticks, and its first tick starts
 * the 10 ms slide timer, which raises the window 15 pixels a step until its bottom edge meets the
 * work area's bottom. startClosing, called on a click or on the fourth tick of a self-closing
 * notice, stops the tick timer and restarts the slide timer, which then moves the window down
 * until it is hidden, drops it from the list and closes it.
 */
#include "notice_window.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTextOption>

namespace forms {
namespace {

constexpr int kWidth = 220;
constexpr int kHeight = 130;
// kRightGap keeps the window off the work area's right edge; kStartBelow is how far below the
// bottom edge a new notice starts, fully hidden.
constexpr int kRightGap = 3;
constexpr int kStartBelow = 10;
// Slide-in distance is 130 + 10 = 140 pixels, so at 15 pixels per 10 ms it takes ten steps (the
// last one clamped), about 100 ms.
constexpr int kStep = 15;
constexpr int kStepMs = 10;
constexpr int kTickMs = 1000;
// Self-closing notices start to close on the fourth one-second tick, about three seconds after the
// slide-in began.
constexpr int kCloseAfterTicks = 4;
constexpr QRgb kFrameColour = 0x777777;

// Shared by every notice and changed only by setInterfaceColour; open notices use the new colour
// at their next paint.
QColor& interfaceColour() {
    static QColor colour(0xD2, 0xD2, 0xD2);
    return colour;
}

// Entries become null when their notice is deleted, and openNotices skips those.
QList<QPointer<NoticeWindow>>& notices() {
    static QList<QPointer<NoticeWindow>> list;
    return list;
}

QRect workArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, a fixed 1024×768 area is used.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

NoticeWindow* NoticeWindow::showNotice(const QString& title, const QString& text, bool closeByItself,
                                       const QPixmap& icon) {
    // The notice has no parent; WA_DeleteOnClose frees it after close, so the returned pointer is
    // only good until then.
    auto* notice = new NoticeWindow(title, text, closeByItself, icon);
    notices().append(notice);
    notice->show();
    return notice;
}

QList<NoticeWindow*> NoticeWindow::openNotices() {
    QList<NoticeWindow*> open;
    for (auto& notice : notices())
        if (notice) open.append(notice.data());
    return open;
}

void NoticeWindow::setInterfaceColour(QColor colour) { interfaceColour() = colour; }

NoticeWindow::NoticeWindow(const QString& title, const QString& text, bool closeByItself, const QPixmap& icon)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      title_(title),
      text_(text),
      icon_(icon),
      closeByItself_(closeByItself) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(kCaption));
    setFixedSize(kWidth, kHeight);
    const QRect area = workArea();
    // QRect's right() and bottom() are one pixel short of the edge, hence the +1. Example: a
    // 1920-wide area at x 0 gives x = 1920 - 220 - 3 = 1697.
    move(area.right() + 1 - kWidth - kRightGap, area.bottom() + 1 + kStartBelow);
    seconds_.setInterval(kTickMs);
    connect(&seconds_, &QTimer::timeout, this, &NoticeWindow::tick);
    slide_.setInterval(kStepMs);
    connect(&slide_, &QTimer::timeout, this, &NoticeWindow::slideStep);
    // Only the tick timer starts here, so the window stays hidden below the work area for its
    // first second.
    seconds_.start();
}

void NoticeWindow::tick() {
    ++ticks_;
    if (ticks_ == 1) slide_.start();
    // Notices that don't close by themselves keep ticking until they are clicked.
    if (closeByItself_ && ticks_ >= kCloseAfterTicks) startClosing();
}

void NoticeWindow::startClosing() {
    // Repeated clicks or ticks must not restart the slide down.
    if (closing_) return;
    closing_ = true;
    seconds_.stop();
    slide_.start();
}

void NoticeWindow::slideStep() {
    const QRect area = workArea();
    if (closing_) {
        move(x(), y() + kStep);
        // The notice leaves the list before close, which deletes it because of WA_DeleteOnClose.
        if (y() > area.bottom()) {
            slide_.stop();
            notices().removeAll(this);
            close();
        }
        return;
    }
    // shown is the y at which the bottom edge meets the work area; std::max keeps the last step
    // from overshooting it.
    const int shown = area.bottom() + 1 - height();
    move(x(), std::max(shown, y() - kStep));
    if (y() <= shown) slide_.stop();
}

void NoticeWindow::mousePressEvent(QMouseEvent*) { startClosing(); }

void NoticeWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, interfaceColour());
    p.fillRect(rect(), gradient);
    p.setPen(QColor::fromRgb(kFrameColour));
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    QFont captionFont = font();
    captionFont.setPointSizeF(font().pointSizeF() * 0.9);
    p.setFont(captionFont);
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.drawText(QRect(8, 4, width() - 16, 18), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kCaption));
    p.setPen(QColor(0xbb, 0xbb, 0xbb));
    p.drawLine(6, 24, width() - 7, 24);

    int textLeft = 10;
    // An icon is drawn 32 pixels wide at x 10, so the title and message move to x 50 to clear it.
    if (!icon_.isNull()) {
        p.drawPixmap(10, 34, 32, 32, icon_);
        textLeft = 50;
    }
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(QColor(0x1a, 0x1a, 0x1a));
    p.drawText(QRect(textLeft, 30, width() - textLeft - 10, 20), Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setFont(font());
    QTextOption wrap(Qt::AlignLeft | Qt::AlignTop);
    // Wrapping anywhere keeps long unbroken words inside the width.
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    p.drawText(QRectF(textLeft, 54, width() - textLeft - 10, height() - 60), text_, wrap);
}

}  // namespace forms
