/*
 * Builds the release notice window and animates its rise. The constructor lays out the caption,
 * close box, text, check box with a clickable label and acknowledge button in a body of fixed
 * size. It binds the check box to the model and both buttons to hiding. rise() places the window
 * at the start geometry from GrowthStart and starts the timer. Each tick, step() applies
 * GrowthStep's next geometry until it returns none. Every resize masks the window to a rounded
 * rectangle, and painting draws the border inside that mask.
 */
#include "release_notice_form.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace forms {
namespace {

// The length is passed explicitly, so the view need not be null-terminated.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
QColor colour(orvane::NoticeRgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

// "下次登录不提示" as a label: clicking it toggles the box as well.
class ToggleLabel : public QLabel {
public:
    ToggleLabel(const QString& text, QCheckBox* box, QWidget* parent) : QLabel(text, parent), box_(box) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only the left button toggles the box, and the release is not passed on to QLabel.
        if (event->button() == Qt::LeftButton) box_->toggle();
    }

private:
    QCheckBox* box_;
};

}  // namespace

Tupinformationfrm::Tupinformationfrm(orvane::ReleaseNotice model)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), model_(std::move(model)) {
    setObjectName("upinformationfrm");
    setWindowTitle(q(orvane::kReleaseNoticeCaption));
    // Closing keeps the object alive, so the same window can be raised again with rise().
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The constant is on a 0–255 scale and is turned into Qt's 0.0–1.0 opacity; 255 would be fully
    // opaque.
    setWindowOpacity(orvane::kNoticeOpacity / 255.0);
    const QString textColour = colour(orvane::kNoticeTextColour).name();

    // The contents keep their designed place while the window grows over them from 16 pixels.
    auto* body = new QWidget(this);
    // The body keeps the full kWidth×kHeight regardless of the window, so its layout never reflows
    // while the window's height changes.
    body->setGeometry(0, 0, kWidth, kHeight);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(12, 8, 8, 10);
    auto* top = new QHBoxLayout;
    auto* caption = new QLabel(q(orvane::kReleaseNoticeCaption), body);
    caption->setObjectName("CaptionLabel");
    caption->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(textColour));
    auto* close = new QToolButton(body);
    close->setObjectName("CloseBox");
    close->setText(QStringLiteral("×"));
    close->setToolTip(QString::fromUtf8(kCloseHint));
    close->setAutoRaise(true);
    top->addWidget(caption, 1);
    top->addWidget(close);
    layout->addLayout(top);

    text_ = new QLabel(QString::fromStdString(model_.text()), body);
    text_->setObjectName("NoticeText");
    text_->setWordWrap(true);
    // The notice text is shown literally, never read as rich text.
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(textColour));
    layout->addWidget(text_, 1);

    auto* bottom = new QHBoxLayout;
    dontRemind_ = new QCheckBox(body);
    dontRemind_->setObjectName("CheckBox1");
    auto* label = new ToggleLabel(q(orvane::kDontRemindText), dontRemind_, body);
    label->setObjectName("DontRemindLabel");
    label->setStyleSheet(QStringLiteral("color: %1;").arg(textColour));
    auto* ok = new QPushButton(q(orvane::kAcknowledgeText), body);
    ok->setObjectName("AcknowledgeButton");
    bottom->addWidget(dontRemind_);
    bottom->addWidget(label);
    bottom->addStretch();
    bottom->addWidget(ok);
    layout->addLayout(bottom);

    // The check box only updates the model; the choice is committed by acknowledge().
    connect(dontRemind_, &QCheckBox::toggled, this, [this](bool on) { model_.setDontRemind(on); });
    connect(ok, &QPushButton::clicked, this, [this] {
        model_.acknowledge();
        // The timer is stopped so a rise still running does not keep resizing a hidden window.
        grow_.stop();
        hide();
    });
    connect(close, &QToolButton::clicked, this, [this] {
        grow_.stop();
        hide();
    });
    grow_.setInterval(orvane::kGrowIntervalMs);
    connect(&grow_, &QTimer::timeout, this, &Tupinformationfrm::step);
}

void Tupinformationfrm::rise() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1280×800 area at the origin is assumed.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 800);
    geometry_ = orvane::GrowthStart(area.width(), area.height(), kWidth);
    // geometry_ holds positions relative to the screen; the screen's origin is added only when the
    // window is placed.
    setGeometry(area.left() + geometry_.left, area.top() + geometry_.top, geometry_.width, geometry_.height);
    show();
    grow_.start();
}

void Tupinformationfrm::step() {
    const auto next = orvane::GrowthStep(geometry_, kHeight);
    // A missing next step means the window has reached its full height, so the timer ends.
    if (!next) {
        grow_.stop();
        return;
    }
    // The shift is the gap between where the window is and where geometry_ put it. For example, on
    // a screen starting at x 1920 with left 1630, the window sits at 3550, giving a shift of 1920.
    // Any move made by the window system is kept the same way.
    const QPoint shift = pos() - QPoint(geometry_.left, geometry_.top);
    geometry_ = *next;
    setGeometry(geometry_.left + shift.x(), geometry_.top + shift.y(), geometry_.width, geometry_.height);
}

void Tupinformationfrm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QPainterPath rounded;
    // The mask is rebuilt on every resize because the window's height changes at each growth step.
    rounded.addRoundedRect(QRectF(rect()), orvane::kNoticeCornerRadius, orvane::kNoticeCornerRadius);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

void Tupinformationfrm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().window());
    // The stroke is drawn inset by half its width, and with a radius smaller by the same amount,
    // so it lies inside the rounded mask. A width of 2 insets it by 1.
    const qreal half = orvane::kNoticeBorderWidth / 2.0;
    p.setPen(QPen(colour(orvane::kNoticeBorderColour), orvane::kNoticeBorderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), orvane::kNoticeCornerRadius - half,
                      orvane::kNoticeCornerRadius - half);
}

}  // namespace forms
