/*
 * Paints the program icon in a fixed 256-unit space and saves it as PNG at eight sizes. drawIcon
 * scales that space to the requested pixel size; writeAppIcons creates each <size>x<size>/apps
 * folder before saving into it and folds every result into one flag.
 */
#include "app_icon.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace assets {

namespace {

// The SVG's shapes on its 256-unit canvas, scaled to `size` pixels.
QImage drawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At 16 pixels the factor is 0.0625, so the 240-unit tile covers 15 pixels.
    p.scale(size / 256.0, size / 256.0);
    QLinearGradient tile(0, 8, 0, 248);
    tile.setColorAt(0, QColor(0x3a, 0x8e, 0xe6));
    tile.setColorAt(1, QColor(0x1c, 0x5f, 0xb0));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);

    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(32, 64, 192, 116), 24, 24);
    QPainterPath tail;
    tail.moveTo(76, 170);
    tail.lineTo(120, 170);
    tail.lineTo(76, 216);
    tail.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(bubble.united(tail));

    p.setBrush(QColor(0x1c, 0x5f, 0xb0));
    for (int x : {88, 128, 168}) p.drawEllipse(QPointF(x, 122), 14, 14);
    return image;
}

}  // namespace

bool writeAppIcons(const QString& dir) {
    bool ok = true;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
        // Using &= keeps the loop going after a failure, so later sizes are still written but the
        // result stays false.
        ok &= QDir().mkpath(folder);
        ok &= drawIcon(size).save(folder + QStringLiteral("/lumafon.png"), "PNG");
    }
    return ok;
}

}  // namespace assets
