/*
 * A top-level, always-on-top window that deletes itself when closed. It shows each QImage it is
 * given in a label scaled to the window, and setRateText writes into its caption.
 */
#include "video_form.h"

#include <QCloseEvent>
#include <QPixmap>
#include <QVBoxLayout>

namespace forms {

TVideoForm::TVideoForm(std::string conversationId)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), conversationId_(std::move(conversationId)) {
    setObjectName("VideoForm");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(kCaption));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    picture_ = new QLabel(this);
    picture_->setObjectName("VideoPicture");
    picture_->setScaledContents(true);
    picture_->setMinimumSize(1, 1);
    picture_->setStyleSheet(QStringLiteral("background: black;"));
    layout->addWidget(picture_);
    resize(kClientWidth, kClientHeight);
}

void TVideoForm::showPicture(const QImage& picture) {
    picture_->setPixmap(QPixmap::fromImage(picture));
}

void TVideoForm::setRateText(const QString& text) {
    setWindowTitle(text);
}

void TVideoForm::closeEvent(QCloseEvent* event) {
    // The callback is taken out and cleared before it runs, so it fires at most once even if
    // another close event follows.
    if (auto done = std::move(closed)) {
        closed = nullptr;
        done();
    }
    event->accept();
}

}  // namespace forms
