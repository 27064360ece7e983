#pragma once
// The three pop-up pickers of a chat window's tool strip: faces (TSelFaceForm), chat scenes
// (TSelBackForm) and interface colours (TSelColorForm). Each is a borderless pop-up placed just above
// the button that opened it; it closes as soon as it loses the focus and frees itself when closed.

#include <QColor>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace forms {

// Places a picker above the tool-strip button that opened it: 24 pixels right of the button's left
// edge, its bottom 23 pixels below the button's top.
QPoint pickerPosition(const QWidget* button, QSize pickerSize);

class TSelFaceForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCell = 30;
    static constexpr int kColumns = 10;

    // codes[n - 1] is the code of face n; the sheet is "Pic/Faces.bmp".
    TSelFaceForm(const QString& sheetPath, const QStringList& codes, QWidget* parent = nullptr);

    // The face under a point of the sheet: (y div 30) * 10 + (x div 30) + 1, or 0 past face 70.
    static int faceAt(QPoint point);
    // "笑脸 :)" for face 1.
    QString hintFor(int face) const;
    int hovered() const { return hovered_; }

signals:
    void faceChosen(int face);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPixmap sheet_;
    QStringList codes_;
    int hovered_ = 0;
};

// Entries of the scene and colour pickers share their hover and press look.
class PickerEntry;

class TSelBackForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kCustom = "自定义聊天场景...";
    static constexpr const char* kNone = "取消聊天场景";
    static constexpr const char* kCustomFilter = "图片文件(*.jpg;*.jpeg;*.gif)|*.jpg;*.jpeg;*.gif";

    TSelBackForm(const QString& programDir, QColor interfaceColour, QWidget* parent = nullptr);

signals:
    // The chosen background: a scene file, a file of the person's, or empty for none.
    void backgroundChosen(const QString& path);
};

class TSelColorForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kMore = "更多颜色...";
    static constexpr const char* kDefault = "取消自定义颜色";
    // Swatches row by row, as red, green, blue.
    static const QRgb kSwatches[12];

    TSelColorForm(QColor current, QWidget* parent = nullptr);

signals:
    void colourChosen(QColor colour);
    void defaultColourChosen();
};

}  // namespace forms
