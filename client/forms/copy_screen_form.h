#pragma once
// TCopyScreenForm: the frozen screen shown full screen, borderless and on top, over which the
// person drags, moves and sends a selection. The CaptureWindow model decides everything; this
// window draws the frozen image with the selection's inverting frame, shows the information panel
// and passes mouse and keys (watched for the whole application while it is open) to the model.

#include <QImage>
#include <QWidget>
#include <memory>

#include "client/conversations/screen_capture.h"

class QFrame;
class QLabel;

namespace forms {

class TCopyScreenForm : public QWidget {
    Q_OBJECT
public:
    // `screen`: the frozen primary screen, at its full size.
    TCopyScreenForm(const QImage& screen, orvane::CaptureWindow::Env env, QWidget* parent = nullptr);
    ~TCopyScreenForm() override;

    const orvane::CaptureWindow& model() const { return *model_; }
    QFrame* infoPanel() const { return panel_; }

    // Converts a picture to the model's RGB rows.
    static orvane::RgbImage toRgb(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Labels, cursor and drawing from the model; closes the window once the model has.
    void sync();

    QImage screen_;
    std::unique_ptr<orvane::CaptureWindow> model_;
    QFrame* panel_ = nullptr;
    QLabel* action_ = nullptr;
    QLabel* cancel_ = nullptr;
    QLabel* rgb_ = nullptr;
};

}  // namespace forms
