/*
 * Builds the tool-strip pop-ups. The face sheet maps mouse positions to face numbers on a grid of
 * 30-pixel cells, 10 columns wide. The scene and colour pickers are grids of PickerEntry widgets;
 * each entry runs its action when the mouse is released over it, and every action emits the
 * picker's signal and then closes the pop-up. WA_DeleteOnClose frees each pop-up once it is
 * closed. pickerPosition gives a global top-left point for a picker, measured from the button that
 * opened it.
 */
#include "chat_pickers.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include "desktop.h"

namespace forms {
namespace {

// Names shown in the face picker's hint, faces 1 to 70.
const char* const kFaceNames[] = {
    "笑脸", "咧嘴笑脸", "眨眼笑脸", "惊讶的笑脸", "吐舌笑脸", "热烈的笑脸", "生气的脸", "困惑的笑脸", "尴尬的笑脸",
    "悲伤的脸", "哭泣的脸", "失望的脸", "天使", "咬牙切齿", "书呆子", "生病的脸", "聚会笑脸", "困了", "正在思考",
    "保守秘密", "悄悄话", "讽刺的脸", "转动眼睛", "恶魔", "不知道", "电视机", "猫脸", "狗脸", "蜗牛", "黑羊",
    "沉睡的弯月", "星星", "太阳", "彩虹", "左侧拥抱", "右侧拥抱", "红唇", "红玫瑰", "凋谢的玫瑰", "时钟", "礼品盒",
    "生日蛋糕", "照相机", "灯泡", "咖啡", "电话听筒", "移动电话", "汽车", "飞机", "计算机", "金钱", "电影胶片",
    "音符", "比萨", "足球", "电子邮件", "男孩", "女孩", "有棕榈树的小岛", "雨伞", "吸血蝙蝠", "太差了", "太棒了",
    "篮球", "乌云", "闪电", "红心", "破碎的心", "美元", "向日葵"};
// The number of faces on the sheet. faceAt and hintFor reject anything past it, and the
// static_assert keeps the name table the same length.
constexpr int kFaceCount = 70;
static_assert(sizeof(kFaceNames) / sizeof(kFaceNames[0]) == kFaceCount);

// The light edge of an entry's frame, and the colour of text entries.
const QColor kEntryLight(245, 245, 245);
const QColor kEntryText(29, 30, 120);

}  // namespace

QPoint pickerPosition(const QWidget* button, QSize pickerSize) {
    const QPoint topLeft = button->mapToGlobal(QPoint(0, 0));
    // Example: a button whose top-left is at (100, 500) and a picker 212 pixels high give (124,
    // 311), so the picker's bottom lies 23 pixels below the button's top.
    return {topLeft.x() + 24, topLeft.y() - pickerSize.height() + 23};
}

// A clickable entry with the pickers' frame: 2 pixels outside, light on top and left, the interface
// colour on bottom and right; pressing swaps the two until release.
class PickerEntry : public QWidget {
public:
    PickerEntry(QPixmap picture, QString text, QColor frame, std::function<void()> action, QWidget* parent)
        : QWidget(parent), picture_(std::move(picture)), text_(std::move(text)), frame_(frame),
          action_(std::move(action)) {
        // Mouse tracking and the hover attribute deliver enter and leave events, so the frame
        // appears and disappears with the mouse.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        // A picture entry is the picture plus a 4-pixel margin on every side; a text entry has a
        // fixed height of 24 and takes its width from the layout.
        if (!picture_.isNull())
            setFixedSize(picture_.size() + QSize(8, 8));
        else
            setFixedHeight(24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // inner is the picture area; the frame rectangle f sits 2 pixels outside it at the top and
        // left and 1 pixel outside at the bottom and right, as QRect counts them.
        const QRect inner = rect().adjusted(4, 4, -4, -4);
        if (!picture_.isNull())
            p.drawPixmap(inner.topLeft(), picture_);
        else if (!text_.isEmpty()) {
            p.setPen(kEntryText);
            p.drawText(rect().adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
        }
        // The frame is drawn only while the mouse is over the entry; a press swaps the light and
        // interface colours so the entry looks pushed in.
        if (underMouse()) {
            const QColor topLeft = pressed_ ? frame_ : kEntryLight;
            const QColor bottomRight = pressed_ ? kEntryLight : frame_;
            const QRect f = inner.adjusted(-2, -2, 1, 1);
            p.setPen(topLeft);
            p.drawLine(f.topLeft(), f.topRight());
            p.drawLine(f.topLeft(), f.bottomLeft());
            p.setPen(bottomRight);
            p.drawLine(f.bottomLeft(), f.bottomRight());
            p.drawLine(f.topRight(), f.bottomRight());
        }
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override {
        // Leaving cancels a press, so the entry does not come back looking pressed when the mouse
        // returns.
        pressed_ = false;
        update();
    }
    void mousePressEvent(QMouseEvent*) override {
        pressed_ = true;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the entry cancels it, as with a button; the action runs after the
        // state is reset because it closes the picker.
        const bool inside = rect().contains(event->position().toPoint());
        pressed_ = false;
        update();
        if (inside) action_();
    }

private:
    QPixmap picture_;
    QString text_;
    QColor frame_;
    std::function<void()> action_;
    bool pressed_ = false;
};

TSelFaceForm::TSelFaceForm(const QString& sheetPath, const QStringList& codes, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), sheet_(sheetPath), codes_(codes) {
    // The picker frees itself when closed, so every opening builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);
    // Without a loadable sheet, the pop-up is still sized 302 by 212 and is painted plain white.
    setFixedSize(sheet_.isNull() ? QSize(302, 212) : sheet_.size());
}

int TSelFaceForm::faceAt(QPoint point) {
    // Integer division rounds toward zero, so a point at x = -5 would land in column 0; negative
    // coordinates are therefore rejected first.
    if (point.x() < 0 || point.y() < 0) return 0;
    // Example: (65, 40) is row 1, column 2, giving face 1*10 + 2 + 1 = 13; (10, 215) gives 71,
    // which is past the last face, so the result is 0.
    const int face = (point.y() / kCell) * kColumns + point.x() / kCell + 1;
    return face <= kFaceCount ? face : 0;
}

QString TSelFaceForm::hintFor(int face) const {
    if (face < 1 || face > kFaceCount) return {};
    // The name and the code, separated by a space; a face with no entry in codes_ gets an empty
    // code.
    return QString::fromUtf8(kFaceNames[face - 1]) + " " + codes_.value(face - 1);
}

void TSelFaceForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawPixmap(0, 0, sheet_);
    if (hovered_ > 0) {
        // Marks the hovered face with a square drawn from 3 to 30 pixels into its cell.
        const int column = (hovered_ - 1) % kColumns, row = (hovered_ - 1) / kColumns;
        p.setPen(QColor(0xff, 0xc8, 0x00));
        p.drawRect(QRect(QPoint(column * kCell + 3, row * kCell + 3), QPoint(column * kCell + 30, row * kCell + 30)));
    }
}

void TSelFaceForm::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const int face = faceAt(point);
    // Moving within the same face, or onto no face, leaves the hint and the highlight as they are,
    // so the hint is not shown again at every pixel.
    if (face == 0 || face == hovered_) return;
    hovered_ = face;
    const int column = (face - 1) % kColumns, row = (face - 1) / kColumns;
    // The hint appears at the bottom-right corner of the hovered cell.
    QToolTip::showText(mapToGlobal(QPoint(column * kCell + 30, row * kCell + 30)), hintFor(face), this);
    update();
}

void TSelFaceForm::mousePressEvent(QMouseEvent* event) {
    const int face = faceAt(event->position().toPoint());
    // A press closes the picker even when it hits no face; only a press on a face emits
    // faceChosen.
    if (face > 0) emit faceChosen(face);
    close();
}

TSelBackForm::TSelBackForm(const QString& programDir, QColor interfaceColour, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("TSelBackForm { background: white; border: 1px solid #999999; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    // Six scene thumbnails, Back/1.jpg to Back/6.jpg, in three rows of two; a file that fails to
    // load gives a null pixmap, which becomes an empty entry 24 pixels high.
    for (int tag = 1; tag <= 6; ++tag) {
        const QString path = QStringLiteral("%1/Back/%2.jpg").arg(programDir).arg(tag);
        // Each scene is stretched to 96 by 64 whatever the file's proportions.
        QPixmap thumb = QPixmap(path).scaled(96, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        grid->addWidget(new PickerEntry(thumb, {}, interfaceColour,
                                        [this, path] {
                                            emit backgroundChosen(path);
                                            close();
                                        },
                                        this),
                        (tag - 1) / 2, (tag - 1) % 2);
    }
    layout->addLayout(grid);
    layout->addWidget(new PickerEntry({}, QString::fromUtf8(kCustom), interfaceColour,
                                      [this] {
                                          // A cancelled dialog returns an empty path and emits
                                          // nothing, but the picker still closes.
                                          const QString file = QFileDialog::getOpenFileName(
                                              nullptr, {}, {}, qtFileFilter(QString::fromUtf8(kCustomFilter)));
                                          if (!file.isEmpty()) emit backgroundChosen(file);
                                          close();
                                      },
                                      this));
    layout->addWidget(new PickerEntry({}, QString::fromUtf8(kNone), interfaceColour,
                                      [this] {
                                          // An empty path means no scene.
                                          emit backgroundChosen(QString());
                                          close();
                                      },
                                      this));
    adjustSize();
}

const QRgb TSelColorForm::kSwatches[12] = {0xD2D2D2, 0xC1D0EF, 0xC4B3D7, 0xA7C0D7, 0xD4B1E9, 0xABDFA6,
                                           0xFFD1A5, 0xDDC7A7, 0xCAC8A5, 0xDBA5E5, 0xA5CDBB, 0xDFA7A7};

TSelColorForm::TSelColorForm(QColor current, QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral("TSelColorForm { background: white; border: 1px solid #999999; }"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    // Twelve swatches in four rows of three; every entry's frame uses the colour passed in as
    // current.
    for (int i = 0; i < 12; ++i) {
        QPixmap swatch(40, 24);
        swatch.fill(QColor::fromRgb(kSwatches[i]));
        const QColor colour = QColor::fromRgb(kSwatches[i]);
        grid->addWidget(new PickerEntry(swatch, {}, current,
                                        [this, colour] {
                                            emit colourChosen(colour);
                                            close();
                                        },
                                        this),
                        i / 3, i % 3);
    }
    layout->addLayout(grid);
    layout->addWidget(new PickerEntry({}, QString::fromUtf8(kMore), current,
                                      [this, current] {
                                          // The pop-up is hidden while the modal dialog runs and
                                          // is closed after the dialog returns; a cancelled dialog
                                          // gives an invalid colour and emits nothing.
                                          hide();
                                          const QColor chosen = QColorDialog::getColor(current, nullptr);
                                          if (chosen.isValid()) emit colourChosen(chosen);
                                          close();
                                      },
                                      this));
    layout->addWidget(new PickerEntry({}, QString::fromUtf8(kDefault), current,
                                      [this] {
                                          // This is a separate signal from colourChosen, so the
                                          // receiver can tell a reset apart from a chosen colour.
                                          emit defaultColourChosen();
                                          close();
                                      },
                                      this));
    adjustSize();
}

}  // namespace forms
