// The main window's link buttons and banners and the about box's picture, drawn from shapes and
// text.
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "pictures.h"

namespace assets {
namespace {

// Qt tries the families in order, and the default family last still gives a font where neither CJK
// face is installed.
QFont boldFont(int pixels) {
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"), font.family()});
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

// A round-cornered tile in a colour with one glyph on it.
QImage linkButton(QColor colour, const QString& glyph) {
    // Filled transparent first so the corners outside the rounded tile stay clear in the PNG.
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Lighter tone at the top fading to the plain colour at the bottom; the 2-pixel darker border
    // is inset by 2 so its stroke stays inside the 40 x 40 image.
    QLinearGradient shade(0, 0, 0, 40);
    shade.setColorAt(0, colour.lighter(140));
    shade.setColorAt(1, colour);
    p.setPen(QPen(colour.darker(140), 2));
    p.setBrush(shade);
    p.drawRoundedRect(QRectF(2, 2, 36, 36), 9, 9);
    // Two-character glyphs get 15 pixels and single ones 22, so both fit the tile.
    p.setFont(boldFont(glyph.size() > 1 ? 15 : 22));
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 40, 40), Qt::AlignCenter, glyph);
    return image;
}

QImage banner(QColor from, QColor to, const QString& title, const QString& line) {
    // RGB32 with a full gradient fill: the banner has no transparent parts.
    QImage image(236, 36, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(0, 0, 236, 0);
    shade.setColorAt(0, from);
    shade.setColorAt(1, to);
    p.fillRect(image.rect(), shade);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 50));
    // A translucent white ellipse hangs over the top-right edge as gloss; only its lower half lies
    // inside the image.
    p.drawEllipse(QRectF(150, -30, 120, 60));
    p.setPen(Qt::white);
    p.setFont(boldFont(15));
    p.drawText(QRectF(10, 2, 220, 18), Qt::AlignLeft | Qt::AlignVCenter, title);
    // The second line uses 11-pixel regular weight under the 15-pixel bold title.
    QFont small = boldFont(11);
    small.setBold(false);
    p.setFont(small);
    p.drawText(QRectF(10, 19, 220, 15), Qt::AlignLeft | Qt::AlignVCenter, line);
    return image;
}

QImage aboutPicture() {
    QImage image(360, 220, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 220);
    sky.setColorAt(0, QColor(0x2a, 0x6e, 0xc8));
    sky.setColorAt(1, QColor(0xa6, 0xcb, 0xf0));
    p.fillRect(image.rect(), sky);
    // Two speech bubbles: the messenger and the phone.
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(QColor(255, 255, 255, 60));
    // The tail joins the bubble path and is simplified, so the outline is stroked as one shape
    // with no seam where tail and body meet.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(24, 30, 110, 70), 18, 18);
    bubble.moveTo(50, 100);
    bubble.lineTo(44, 122);
    bubble.lineTo(72, 100);
    p.drawPath(bubble.simplified());
    // The second bubble is drawn later and overlaps the first one's lower right.
    p.drawRoundedRect(QRectF(80, 60, 100, 64), 18, 18);
    p.setFont(boldFont(40));
    p.setPen(Qt::white);
    p.drawText(QRectF(190, 30, 160, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Lumafon"));
    p.setFont(boldFont(16));
    p.drawText(QRectF(190, 86, 160, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("即时通讯 · 网络电话"));
    QFont small = boldFont(12);
    small.setBold(false);
    p.setFont(small);
    p.drawText(QRectF(24, 150, 320, 20), Qt::AlignLeft, QStringLiteral("消息、文件、语音、视频与网络电话，一个程序全都有。"));
    p.drawText(QRectF(24, 176, 320, 20), Qt::AlignLeft, QStringLiteral("Lumafon for Linux"));
    return image;
}

}  // namespace

bool writePagePictures(const QString& programDir) {
    // The && skips the second mkpath if the first fails; the pictures are still attempted and
    // their failures fold into ok.
    bool ok = QDir().mkpath(programDir + "/Pic/links") && QDir().mkpath(programDir + "/Pic/main");
    const struct {
        const char* name;
        QColor colour;
        const char* glyph;
    } buttons[] = {
        {"valueadded", QColor(0xe0, 0x8a, 0x1e), "增"}, {"topup", QColor(0x2e, 0xa0, 0x4a), "充"},
        {"charges", QColor(0x2a, 0x7a, 0xd8), "费"},    {"flights", QColor(0x1f, 0x9a, 0xb0), "机"},
        {"education", QColor(0x8a, 0x5c, 0xc8), "学"},  {"shopping", QColor(0xd8, 0x44, 0x6a), "购"},
        {"email", QColor(0x4a, 0x62, 0x88), "@"},       {"aboutus", QColor(0x5a, 0x8a, 0x3a), "i"},
        {"update", QColor(0xc8, 0x3a, 0x2a), "升"},
        {"phone", QColor(0x1b, 0x8a, 0x2f), "话"},      {"addressbook", QColor(0x3a, 0x6a, 0xa8), "簿"},
    };
    // Each button is saved as Pic/links/<name>.png; save picks PNG from the suffix.
    for (const auto& b : buttons)
        ok &= linkButton(b.colour, QString::fromUtf8(b.glyph)).save(programDir + "/Pic/links/" + b.name + ".png");
    ok &= banner(QColor(0x2a, 0x6e, 0xc8), QColor(0x6a, 0xb0, 0xf0), QStringLiteral("Lumafon 增值服务"),
                 QStringLiteral("充值、话费、机票，一点就到"))
              .save(programDir + "/Pic/main/banner1.png");
    ok &= banner(QColor(0xe0, 0x7a, 0x1e), QColor(0xf6, 0xc0, 0x50), QStringLiteral("Lumafon 网络电话"),
                 QStringLiteral("拨打固话和手机，清晰又实惠"))
              .save(programDir + "/Pic/main/banner2.png");
    ok &= aboutPicture().save(programDir + "/Pic/about.png");
    return ok;
}

}  // namespace assets
