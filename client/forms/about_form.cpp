/*
 * Builds a modal about dialog. It shows the picture about.png from the Pic folder under
 * programDir, with a right-aligned default close button below that accepts the dialog.
 */
#include "about_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace forms {

TAboutForm::TAboutForm(const QString& programDir, QWidget* parent) : QDialog(parent) {
    setObjectName("AboutForm");
    setWindowTitle(QString::fromUtf8(kCaption));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setObjectName("Image1");
    picture->setPixmap(QPixmap(programDir + "/Pic/about.png"));
    layout->addWidget(picture);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QString::fromUtf8(kCloseButton), this);
    close->setObjectName("CloseButton");
    close->setDefault(true);
    row->addWidget(close);
    layout->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Fixes the dialog at the size its layout asks for, so resizing can never stretch or crop the
    // picture.
    setFixedSize(sizeHint());
}

}  // namespace forms
