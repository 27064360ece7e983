/*
 * A full-screen borderless window that shows a frozen screenshot and hands all selection logic to
 * a CaptureWindow model. Every mouse or key event is passed to the model and then sync refreshes
 * the labels, the cursor and the drawing, and closes the window once the model reports it is
 * closed. Keys are caught by an application-wide event filter, and the information panel is
 * watched so that it can move out of the way when the pointer enters it.
 */
#include "copy_screen_form.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace forms {
namespace {

// Uses the view's explicit length, so the text needs no terminator.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// The main Return key and the keypad Enter key both map to Enter; any other key is Other and is
// left to Qt.
orvane::CaptureWindow::Key keyOf(int key) {
    using K = orvane::CaptureWindow::Key;
    switch (key) {
        case Qt::Key_Escape: return K::Escape;
        case Qt::Key_Space: return K::Space;
        case Qt::Key_Return:
        case Qt::Key_Enter: return K::Enter;
        default: return K::Other;
    }
}

}  // namespace

// Rows are copied one at a time because QImage pads each scan line to a 4-byte boundary: a
// 3-pixel-wide image has 9 bytes of pixels in a 12-byte line, and only the 9 are copied.
orvane::RgbImage TCopyScreenForm::toRgb(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    orvane::RgbImage out;
    out.width = rgb.width();
    out.height = rgb.height();
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(rgb.constScanLine(y), static_cast<std::size_t>(out.width) * 3,
                    out.rgb.data() + static_cast<std::size_t>(y) * out.width * 3);
    return out;
}

// The model works on its own RGB copy, while screen_ is kept as the QImage that paintEvent draws.
TCopyScreenForm::TCopyScreenForm(const QImage& screen, orvane::CaptureWindow::Env env, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      screen_(screen),
      model_(std::make_unique<orvane::CaptureWindow>(std::move(env), toRgb(screen))) {
    setObjectName("TCopyScreenForm");
    // With delete-on-close, the close() in sync destroys the widget, and the destructor then
    // removes the application filter.
    setAttribute(Qt::WA_DeleteOnClose);
    // Tracking delivers moves with no button held, so the colour label and the cursor follow the
    // pointer while hovering.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setGeometry(0, 0, screen_.width(), screen_.height());

    panel_ = new QFrame(this);
    panel_->setObjectName("PnlInfo");
    panel_->setFrameShape(QFrame::Box);
    panel_->setAutoFillBackground(true);
    panel_->setStyleSheet(QStringLiteral("#PnlInfo { background: #ffffe1; border: 1px solid #404040; } QLabel { color: #202020; }"));
    auto* rows = new QVBoxLayout(panel_);
    rows->setContentsMargins(8, 6, 8, 6);
    rows->setSpacing(3);
    action_ = new QLabel(panel_);
    action_->setObjectName("LblActionInfo");
    cancel_ = new QLabel(panel_);
    cancel_->setObjectName("LblCancelInfo");
    auto* escape = new QLabel(q(orvane::CaptureWindow::kEscapeHint), panel_);
    escape->setObjectName("Label1");
    rgb_ = new QLabel(q(model_->rgbAt(0, 0)), panel_);
    rgb_->setObjectName("LblRGB");
    for (QLabel* label : {action_, cancel_, escape, rgb_}) rows->addWidget(label);
    // Setting the widest text before adjustSize makes the panel large enough for every later text;
    // sync replaces it straight away.
    action_->setText(q(orvane::CaptureWindow::kSelectedAction));  // the widest row sizes the panel
    panel_->adjustSize();
    panel_->move(orvane::CaptureWindow::kPanelMargin, orvane::CaptureWindow::kPanelMargin);
    panel_->installEventFilter(this);

    // Keys go to this window wherever the focus is while it is open.
    qApp->installEventFilter(this);
    sync();
}

TCopyScreenForm::~TCopyScreenForm() { qApp->removeEventFilter(this); }

void TCopyScreenForm::sync() {
    action_->setText(q(model_->actionText()));
    cancel_->setText(q(model_->cancelText()));
    // The position comes from the global cursor because sync also runs after key events, which
    // carry no pointer position.
    const QPoint at = mapFromGlobal(QCursor::pos());
    switch (model_->cursorAt(at.x(), at.y())) {
        case orvane::CaptureWindow::Cursor::Cross: setCursor(Qt::CrossCursor); break;
        case orvane::CaptureWindow::Cursor::Move: setCursor(Qt::SizeAllCursor); break;
        case orvane::CaptureWindow::Cursor::Arrow: setCursor(Qt::ArrowCursor); break;
    }
    update();
    // Close comes last so that the labels and repaint are requested first.
    if (model_->closed()) close();
}

void TCopyScreenForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, screen_);
    if (!model_->drawn()) return;
    // Redrawn from the frozen picture each time, so the frame shows exactly where it is now; every
    // pixel under the 2-pixel pen is inverted.
    const auto& r = model_->rect();
    // normalized keeps the width and height positive when the selection was dragged up or to the
    // left.
    const QRect frame = QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)).normalized();
    // NotDestination inverts whatever lies under the pen, so the frame stays visible on any
    // background.
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
}

void TCopyScreenForm::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) model_->leftPress(p.x(), p.y());
    else if (event->button() == Qt::RightButton) model_->rightPress();
    sync();
}

void TCopyScreenForm::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // The held left button tells the model whether this move is a drag or only hovering.
    model_->mouseMove(p.x(), p.y(), event->buttons().testFlag(Qt::LeftButton));
    rgb_->setText(q(model_->rgbAt(p.x(), p.y())));
    sync();
}

void TCopyScreenForm::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) model_->leftRelease(p.x(), p.y());
    sync();
}

void TCopyScreenForm::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) model_->doubleClick();
    sync();
}

bool TCopyScreenForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::Enter) {
        // The model picks a new left edge for the panel; returning false lets the Enter event
        // continue as normal.
        panel_->move(model_->panelLeftOnHover(panel_->x(), panel_->width()), panel_->y());
        return false;
    }
    // Only key presses aimed at widgets are handled; every other event passes through untouched.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const orvane::CaptureWindow::Key which = keyOf(key->key());
    if (which == orvane::CaptureWindow::Key::Other) return false;
    // Auto-repeats of the four handled keys are swallowed, so holding a key acts only once.
    if (key->isAutoRepeat()) return true;
    // The model's answer decides whether the key press is consumed or goes on to the focused
    // widget.
    const bool taken = model_->key(which);
    sync();
    return taken;
}

}  // namespace forms
