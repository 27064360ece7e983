/*
 * Draws the program folder's faces, chat icons, background scenes and interface pictures with
 * QPainter and saves them as GIF, PNG, BMP or JPEG. Most pictures are designed on a 100 x 100 grid
 * and drawn through render, which scales the painter to the target size, so one drawing lambda
 * serves several sizes. Pictures bound for GIF pass through flattenEdges before writeGif, since
 * GIF has no partial transparency. Each write function creates its folders, keeps going after a
 * failed save and returns false if any folder or file failed. writeScenes draws from one seeded
 * generator, so its backgrounds repeat from run to run.
 */
#include "pictures.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cmath>

#include "face_art.h"
#include "gif_writer.h"

namespace assets {
namespace {

// Premultiplied ARGB filled transparent, so whatever the drawing leaves untouched keeps alpha 0.
QImage transparentImage(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Draws a 100 x 100 design into a square of the given size.
template <typename Draw>
QImage render(int size, Draw draw) {
    // The scale maps design units to pixels: size 32 gives 0.32, so the design point (94, 94)
    // lands near (30, 30).
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(size / 100.0, size / 100.0);
    draw(p);
    // Ends painting before the image is returned out of the function.
    p.end();
    return image;
}

// GIFs have one-bit transparency: soft edges are blended over white first so that they read well on
// the light chat backgrounds.
QImage flattenEdges(const QImage& source) {
    // Converting to ARGB32 un-premultiplies the pixels, so the blend below works on straight
    // colour values.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb px = image.pixel(x, y);
            int a = qAlpha(px);
            // The cut at 80 lies below writeGif's 128: pixels from 80 up become fully opaque, so
            // only alpha under 80 turns transparent in the GIF.
            if (a < 80) {
                image.setPixel(x, y, qRgba(255, 255, 255, 0));
                continue;
            }
            // Blends over white: e.g. alpha 128 and red 200 give (200*128 + 255*127)/255 = 227.
            auto blend = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
            image.setPixel(x, y, qRgba(blend(qRed(px)), blend(qGreen(px)), blend(qBlue(px)), 255));
        }
    return image;
}

// mkpath also makes missing parents and succeeds when the folder already exists.
bool ensureDir(const QString& path) { return QDir().mkpath(path); }

// Body first, then the head over the shoulders; the head's radial gradient is centred up and left
// of the head's centre, lighting it from that side.
void personIcon(QPainter& p, QColor body, QColor outline) {
    p.setPen(QPen(outline, 5));
    QLinearGradient g(0, 40, 0, 100);
    g.setColorAt(0, body.lighter(135));
    g.setColorAt(1, body);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(14, 58, 72, 40), 26, 26);
    QRadialGradient head(QPointF(44, 26), 34);
    head.setColorAt(0, QColor(0xff, 0xe6, 0xc8));
    head.setColorAt(1, QColor(0xf0, 0xb8, 0x88));
    p.setBrush(head);
    p.setPen(QPen(outline, 4));
    p.drawEllipse(QPointF(50, 32), 22, 24);
}

// A white-ringed dot at the bottom right, drawn over the person.
void badge(QPainter& p, QColor colour) {
    p.setPen(QPen(Qt::white, 5));
    p.setBrush(colour);
    p.drawEllipse(QPointF(78, 78), 18, 18);
}

}  // namespace

bool writeFaces(const QString& programDir) {
    bool ok = ensureDir(programDir + "/Face") && ensureDir(programDir + "/Pic");
    // Contact sheet with light grid lines, 11 vertical and 8 horizontal, each one pixel in from a
    // multiple of kSheetCell.
    QImage sheet(kSheetWidth, kSheetHeight, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter sp(&sheet);
    sp.setPen(QColor(0xe4, 0xe8, 0xee));
    for (int c = 0; c <= 10; ++c) sp.drawLine(c * kSheetCell + 1, 0, c * kSheetCell + 1, kSheetHeight);
    for (int r = 0; r <= 7; ++r) sp.drawLine(0, r * kSheetCell + 1, kSheetWidth, r * kSheetCell + 1);
    for (int n = 1; n <= kFaceCount; ++n) {
        // Each face is rendered twice from the same drawing rather than scaled, so the large copy
        // keeps sharp edges.
        QImage face = render(kFaceSize, [n](QPainter& p) { drawFace(p, n); });
        ok &= writeGif(flattenEdges(face), QString("%1/Face/%2.gif").arg(programDir).arg(n));
        // Drawn again at twice the size for 200 % screens: Qt picks "N@2x.gif" beside "N.gif".
        const QImage large = render(2 * kFaceSize, [n](QPainter& p) { drawFace(p, n); });
        ok &= writeGif(flattenEdges(large), QString("%1/Face/%2@2x.gif").arg(programDir).arg(n));
        // The unflattened face goes on the sheet, its soft edges painted over white; face n sits
        // in column (n - 1) % 10 and row (n - 1) / 10, e.g. face 23 in column 2, row 2.
        sp.drawImage(((n - 1) % 10) * kSheetCell + kSheetOffset, ((n - 1) / 10) * kSheetCell + kSheetOffset, face);
    }
    sp.end();
    // Converted to RGB888, a format without alpha, before saving as BMP.
    ok &= sheet.convertToFormat(QImage::Format_RGB888).save(programDir + "/Pic/Faces.bmp", "BMP");
    return ok;
}

bool writeChatImages(const QString& programDir) {
    bool ok = ensureDir(programDir + "/Images");
    const QColor cross(0xd0, 0x20, 0x20);
    // The cross is drawn twice on the same lines, a wide white stroke and then a narrower red one,
    // so it keeps a white outline over any icon; it fills the lower right quarter.
    auto closedMark = [&](QPainter& p) {
        p.setPen(QPen(Qt::white, 14, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(62, 62), QPointF(94, 94));
        p.drawLine(QPointF(94, 62), QPointF(62, 94));
        p.setPen(QPen(cross, 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(62, 62), QPointF(94, 94));
        p.drawLine(QPointF(94, 62), QPointF(62, 94));
    };
    // A camera body with a lens cone on its right.
    auto video = [](QPainter& p) {
        p.setPen(QPen(QColor(0x1f, 0x4f, 0x90), 4));
        QLinearGradient g(0, 20, 0, 80);
        g.setColorAt(0, QColor(0x7a, 0xb8, 0xf8));
        g.setColorAt(1, QColor(0x2a, 0x70, 0xd0));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(6, 26, 60, 48), 10, 10);
        p.drawPolygon(QPolygonF{QPointF(66, 44), QPointF(94, 28), QPointF(94, 72), QPointF(66, 56)});
    };
    // A microphone: capsule, lower half-arc holder, stem and foot.
    auto audio = [](QPainter& p) {
        p.setPen(QPen(QColor(0x1a, 0x6a, 0x2a), 4));
        QLinearGradient g(0, 0, 0, 70);
        g.setColorAt(0, QColor(0x9a, 0xe8, 0x8a));
        g.setColorAt(1, QColor(0x2a, 0xa0, 0x40));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(34, 6, 32, 56), 16, 16);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(20, 22, 60, 56), 180 * 16, 180 * 16);
        p.drawLine(QPointF(50, 78), QPointF(50, 94));
        p.drawLine(QPointF(34, 94), QPointF(66, 94));
    };
    // A folder outline with a tab, and a lighter front sheet over its lower part.
    auto file = [](QPainter& p) {
        p.setPen(QPen(QColor(0x8a, 0x6a, 0x10), 4));
        QLinearGradient g(0, 20, 0, 90);
        g.setColorAt(0, QColor(0xff, 0xe2, 0x80));
        g.setColorAt(1, QColor(0xf0, 0xb0, 0x30));
        p.setBrush(g);
        QPainterPath folder;
        folder.moveTo(6, 24);
        folder.lineTo(36, 24);
        folder.lineTo(44, 34);
        folder.lineTo(94, 34);
        folder.lineTo(94, 86);
        folder.lineTo(6, 86);
        folder.closeSubpath();
        p.drawPath(folder);
        p.setBrush(QColor(0xff, 0xf0, 0xb0));
        p.drawRect(QRectF(6, 42, 88, 44));
    };
    ok &= writeGif(flattenEdges(render(32, video)), programDir + "/Images/Video.gif");
    // Each closed variant draws the plain icon and then the cross in one pass, so both are
    // flattened and indexed together.
    ok &= writeGif(flattenEdges(render(32, [&](QPainter& p) { video(p); closedMark(p); })),
                   programDir + "/Images/VideoClose.gif");
    ok &= writeGif(flattenEdges(render(32, audio)), programDir + "/Images/Audio.gif");
    ok &= writeGif(flattenEdges(render(32, [&](QPainter& p) { audio(p); closedMark(p); })),
                   programDir + "/Images/AudioClose.gif");
    ok &= writeGif(flattenEdges(render(32, file)), programDir + "/Images/File.gif");
    ok &= writeGif(flattenEdges(render(32, [&](QPainter& p) { file(p); closedMark(p); })),
                   programDir + "/Images/FileClose.gif");

    // The progress bar's fill, stretched to the done share by the page that shows it.
    QImage progress(100, 10, QImage::Format_ARGB32);
    // All stops are opaque and fillRect covers the whole image, so it goes to writeGif without
    // flattenEdges.
    QPainter pp(&progress);
    QLinearGradient g(0, 0, 0, 10);
    g.setColorAt(0, QColor(0x8c, 0xd0, 0x6c));
    g.setColorAt(0.5, QColor(0x4c, 0xb0, 0x3c));
    g.setColorAt(1, QColor(0x2c, 0x8a, 0x24));
    pp.fillRect(progress.rect(), g);
    pp.end();
    ok &= writeGif(progress, programDir + "/Images/progress.gif");

    // A user without a photo: a grey silhouette on a light card.
    QImage nopic(96, 96, QImage::Format_RGB888);
    nopic.fill(QColor(0xee, 0xf1, 0xf5));
    QPainter np(&nopic);
    np.setRenderHint(QPainter::Antialiasing);
    // Scales the 100-unit design to 96 pixels; the body reaches 116 design units, so its lower
    // part runs off the card's bottom edge.
    np.scale(0.96, 0.96);
    np.setPen(Qt::NoPen);
    np.setBrush(QColor(0xb4, 0xbc, 0xc8));
    np.drawEllipse(QPointF(50, 38), 20, 22);
    np.drawRoundedRect(QRectF(16, 66, 68, 50), 30, 30);
    np.end();
    ok &= nopic.save(programDir + "/nopic.bmp", "BMP");
    return ok;
}

bool writeScenes(const QString& programDir) {
    bool ok = ensureDir(programDir + "/Back");
    const int w = 560, h = 420;
    // One generator serves all six scenes in order, so each scene's values depend on how many
    // draws the scenes before it made; adding or removing a draw changes every later scene.
    QRandomGenerator random(20261215);  // fixed seed: the same pictures on every build
    for (int scene = 1; scene <= 6; ++scene) {
        QImage image(w, h, QImage::Format_RGB32);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, h);
        switch (scene) {
        case 1: {  // pale sky with clouds
            sky.setColorAt(0, QColor(0xcf, 0xe6, 0xfb));
            sky.setColorAt(1, QColor(0xf6, 0xfb, 0xff));
            p.fillRect(image.rect(), sky);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 200));
            for (int i = 0; i < 6; ++i) {
                // Cloud centres lie in the upper half; each cloud is four overlapping ellipses
                // stepped 22 apart, every second one raised by 10.
                QPointF c(random.bounded(w), random.bounded(h / 2));
                for (int k = 0; k < 4; ++k) p.drawEllipse(c + QPointF(k * 22 - 30, (k % 2) * -10), 34, 22);
            }
            break;
        }
        case 2: {  // sea at dusk
            sky.setColorAt(0, QColor(0xff, 0xe8, 0xd0));
            // The stops at 0.55 and 0.56 make a near-hard horizon at about y = 233 of 420, sky
            // above and sea below.
            sky.setColorAt(0.55, QColor(0xff, 0xf4, 0xe8));
            sky.setColorAt(0.56, QColor(0xcc, 0xe8, 0xf0));
            sky.setColorAt(1, QColor(0xe8, 0xf6, 0xfa));
            p.fillRect(image.rect(), sky);
            p.setPen(QPen(QColor(255, 255, 255, 170), 2));
            // Wave rows start at y 250, below the horizon, 16 apart; each row starts at a random x
            // under 40 and steps 70 to 109 pixels.
            for (int y = 250; y < h; y += 16)
                for (int x = random.bounded(40); x < w; x += 70 + random.bounded(40))
                    p.drawArc(QRectF(x, y, 40, 10), 0, 180 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xff, 0xd0, 0xa0, 160));
            // The sun's centre at y 228 sits just above the horizon.
            p.drawEllipse(QPointF(420, 228), 40, 40);
            break;
        }
        case 3: {  // green hills
            sky.setColorAt(0, QColor(0xe6, 0xf6, 0xff));
            sky.setColorAt(1, QColor(0xff, 0xff, 0xff));
            p.fillRect(image.rect(), sky);
            // Three hills from back to front: each lies 40 lower and is darker, and later ones
            // cover earlier ones.
            const QColor hills[] = {QColor(0xd6, 0xef, 0xc8), QColor(0xc4, 0xe6, 0xb2), QColor(0xb2, 0xdc, 0x9e)};
            for (int i = 0; i < 3; ++i) {
                QPainterPath hill;
                hill.moveTo(0, h);
                hill.lineTo(0, 280 + i * 40);
                // Each 80-wide span is one quadratic arc whose control point rises up to 39 pixels
                // above a fixed crest, so the crests vary.
                for (int x = 0; x <= w; x += 80)
                    hill.quadTo(x + 40, 250 + i * 40 - random.bounded(40), x + 80, 280 + i * 40);
                hill.lineTo(w, h);
                p.setPen(Qt::NoPen);
                p.setBrush(hills[i]);
                p.drawPath(hill);
            }
            break;
        }
        case 4: {  // bamboo
            p.fillRect(image.rect(), QColor(0xf3, 0xfa, 0xf0));
            for (int i = 0; i < 7; ++i) {
                // Stems about 80 apart, each shifted by up to 19 pixels.
                int x = 30 + i * 80 + random.bounded(20);
                QColor stem(0xb8, 0xdc, 0xa8, 170);
                p.setPen(Qt::NoPen);
                p.setBrush(stem);
                p.drawRect(QRectF(x, 0, 14, h));
                p.setBrush(QColor(0x98, 0xc8, 0x88, 170));
                // Joints every 90 pixels from a random start between 40 and 89.
                for (int y = 40 + random.bounded(50); y < h; y += 90) p.drawRect(QRectF(x - 2, y, 18, 4));
                for (int k = 0; k < 3; ++k) {
                    // save and restore keep each leaf's translate and rotate from carrying over to
                    // the next leaf or stem.
                    p.save();
                    p.translate(x + 14, 30 + random.bounded(h - 60));
                    p.rotate(-30 + random.bounded(60));
                    p.drawEllipse(QRectF(0, -5, 50, 10));
                    p.restore();
                }
            }
            break;
        }
        case 5: {  // cherry blossom petals
            sky.setColorAt(0, QColor(0xff, 0xf2, 0xf6));
            sky.setColorAt(1, QColor(0xff, 0xfb, 0xfc));
            p.fillRect(image.rect(), sky);
            p.setPen(Qt::NoPen);
            for (int i = 0; i < 70; ++i) {
                p.save();
                p.translate(random.bounded(w), random.bounded(h));
                p.rotate(random.bounded(360));
                // Each petal gets a random turn and an alpha between 110 and 189.
                p.setBrush(QColor(0xff, 0xb8, 0xcc, 110 + random.bounded(80)));
                p.drawEllipse(QRectF(-7, -4, 14, 8));
                p.restore();
            }
            break;
        }
        default: {  // warm paper with soft stars
            sky.setColorAt(0, QColor(0xfd, 0xf6, 0xe3));
            sky.setColorAt(1, QColor(0xf5, 0xec, 0xd6));
            p.fillRect(image.rect(), sky);
            p.setPen(Qt::NoPen);
            for (int i = 0; i < 60; ++i) {
                p.setBrush(QColor(0xe8, 0xc8, 0x78, 60 + random.bounded(90)));
                // bounded(5) returns 0 to 4, so star radii run from 2 to 6.
                qreal r = 2 + random.bounded(5);
                p.drawEllipse(QPointF(random.bounded(w), random.bounded(h)), r, r);
            }
            break;
        }
        }
        p.end();
        // Saved as Back/1.jpg to Back/6.jpg at JPEG quality 88.
        ok &= image.save(QString("%1/Back/%2.jpg").arg(programDir).arg(scene), "JPG", 88);
    }
    return ok;
}

bool writeInterfacePictures(const QString& programDir) {
    bool ok = ensureDir(programDir + "/Pic/tree") && ensureDir(programDir + "/Pic/tray") &&
              ensureDir(programDir + "/Pic/tool");

    // Contact tree pictures by index: 0/1 group collapsed/expanded, 2 user online, 3 user otherwise,
    // 4/5 root of the online view expanded/collapsed.
    auto arrow = [](QPainter& p, bool open, QColor colour) {
        // Closed arrows point right, open ones point down.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        if (open)
            p.drawPolygon(QPolygonF{QPointF(20, 34), QPointF(80, 34), QPointF(50, 72)});
        else
            p.drawPolygon(QPolygonF{QPointF(34, 20), QPointF(72, 50), QPointF(34, 80)});
    };
    const QColor groupColour(0x5a, 0x6a, 0x80), rootColour(0x46, 0x4a, 0x93);
    ok &= render(16, [&](QPainter& p) { arrow(p, false, groupColour); }).save(programDir + "/Pic/tree/0.png");
    ok &= render(16, [&](QPainter& p) { arrow(p, true, groupColour); }).save(programDir + "/Pic/tree/1.png");
    // Pictures 2 and 3 share personIcon, green and grey, at 20 pixels where the arrows use 16.
    ok &= render(20, [](QPainter& p) { personIcon(p, QColor(0x2e, 0xa0, 0x4a), QColor(0x1a, 0x5a, 0x2a)); })
              .save(programDir + "/Pic/tree/2.png");
    ok &= render(20, [](QPainter& p) { personIcon(p, QColor(0x9a, 0xa2, 0xae), QColor(0x5a, 0x62, 0x6e)); })
              .save(programDir + "/Pic/tree/3.png");
    ok &= render(16, [&](QPainter& p) { arrow(p, true, rootColour); }).save(programDir + "/Pic/tree/4.png");
    ok &= render(16, [&](QPainter& p) { arrow(p, false, rootColour); }).save(programDir + "/Pic/tree/5.png");

    // Own tray pictures by index: 0 logged out, 1 online, 2 away, 3 busy, 4 appear offline; then the
    // two pictures of each alert cycle.
    const QColor blue(0x2a, 0x7a, 0xd8), blueLine(0x14, 0x40, 0x80);
    // Captures ok by reference so each call folds its save into the result; an invalid QColor
    // draws no badge, which the logged-out picture uses.
    auto tray = [&](const QString& name, QColor body, QColor line, QColor dot) {
        ok &= render(32, [&](QPainter& p) {
                  personIcon(p, body, line);
                  if (dot.isValid()) badge(p, dot);
              }).save(programDir + "/Pic/tray/" + name + ".png");
    };
    tray("0", QColor(0xa8, 0xae, 0xb8), QColor(0x60, 0x66, 0x70), QColor());
    tray("1", blue, blueLine, QColor(0x2e, 0xc0, 0x4a));
    tray("2", blue, blueLine, QColor(0xf0, 0xa8, 0x20));
    tray("3", blue, blueLine, QColor(0xe0, 0x30, 0x30));
    tray("4", blue, blueLine, QColor(0x9a, 0xa2, 0xae));
    ok &= render(32, [](QPainter& p) {
              p.setPen(QPen(QColor(0x1f, 0x5f, 0xb0), 5));
              p.setBrush(QColor(0xff, 0xfa, 0xe0));
              p.drawRect(QRectF(6, 20, 88, 62));
              p.drawPolyline(QPolygonF{QPointF(6, 20), QPointF(50, 56), QPointF(94, 20)});
          }).save(programDir + "/Pic/tray/chat-alert-1.png");
    // The second picture of each alert is empty and fully transparent, so alternating the two
    // makes the first blink.
    ok &= render(32, [](QPainter&) {}).save(programDir + "/Pic/tray/chat-alert-2.png");
    ok &= render(32, [](QPainter& p) {
              p.setPen(QPen(QColor(0xa0, 0x60, 0x00), 5));
              p.setBrush(QColor(0xff, 0xd0, 0x30));
              p.drawEllipse(QPointF(50, 50), 44, 44);
              QFont f;
              f.setPixelSize(70);
              f.setBold(true);
              p.setFont(f);
              p.setPen(Qt::white);
              p.drawText(QRectF(0, 0, 100, 100), Qt::AlignCenter, QStringLiteral("!"));
          }).save(programDir + "/Pic/tray/system-alert-1.png");
    ok &= render(32, [](QPainter&) {}).save(programDir + "/Pic/tray/system-alert-2.png");

    // Tool strip of the chat window; tinted with the interface colour at run time.
    auto tool = [&](const QString& name, auto draw) {
        // The generic draw parameter takes lambdas with or without captures; every tool picture is
        // 24 pixels.
        ok &= render(24, draw).save(programDir + "/Pic/tool/" + name + ".png");
    };
    const QColor ink(0x3a, 0x4a, 0x66);
    tool("Font", [&](QPainter& p) {
        QFont f;
        f.setPixelSize(80);
        f.setBold(true);
        f.setFamily("serif");
        p.setFont(f);
        p.setPen(ink);
        p.drawText(QRectF(0, 0, 100, 100), Qt::AlignCenter, QStringLiteral("A"));
    });
    // Reuses face 1 from face_art, so this icon follows that face's drawing.
    tool("Face", [](QPainter& p) { drawFace(p, 1); });
    tool("Back", [&](QPainter& p) {
        p.setPen(QPen(ink, 6));
        p.setBrush(QColor(0xd8, 0xec, 0xff));
        p.drawRoundedRect(QRectF(6, 14, 88, 72), 8, 8);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x60, 0xb0, 0x50));
        p.drawPolygon(QPolygonF{QPointF(10, 82), QPointF(40, 44), QPointF(62, 70), QPointF(74, 56), QPointF(90, 82)});
        p.setBrush(QColor(0xff, 0xc0, 0x30));
        p.drawEllipse(QPointF(72, 34), 9, 9);
    });
    tool("Color", [](QPainter& p) {
        const QColor colours[] = {QColor(0xe0, 0x40, 0x40), QColor(0xf0, 0xc0, 0x30), QColor(0x40, 0xb0, 0x50),
                                  QColor(0x30, 0x80, 0xe0)};
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 4; ++i) {
            p.setBrush(colours[i]);
            // Qt angles are in sixteenths of a degree, so each quarter starts 90 degrees after the
            // last.
            p.drawPie(QRectF(8, 8, 84, 84), i * 90 * 16, 90 * 16);
        }
        p.setBrush(Qt::white);
        // A white centre turns the four quarters into a ring.
        p.drawEllipse(QPointF(50, 50), 16, 16);
    });
    tool("Capture", [&](QPainter& p) {
        p.setPen(QPen(ink, 7, Qt::SolidLine, Qt::RoundCap));
        // Two interlocking L-shaped corners, one bent at (26, 74) and one at (74, 26).
        p.drawLine(QPointF(26, 6), QPointF(26, 74));
        p.drawLine(QPointF(26, 74), QPointF(94, 74));
        p.drawLine(QPointF(6, 26), QPointF(74, 26));
        p.drawLine(QPointF(74, 26), QPointF(74, 94));
    });

    // The main window's title and frame pictures, in greys: TintImage gives them the interface
    // colour's hue and saturation while their light and shade stay.
    ok &= ensureDir(programDir + "/Pic/main");
    {
        // A 320 x 72 grey gradient, lightest at the top and darkest at the bottom.
        QImage title(320, 72, QImage::Format_RGB32);
        QPainter p(&title);
        QLinearGradient shade(0, 0, 0, 72);
        shade.setColorAt(0, QColor(0xf4, 0xf4, 0xf4));
        shade.setColorAt(0.45, QColor(0xd8, 0xd8, 0xd8));
        shade.setColorAt(1, QColor(0xb4, 0xb4, 0xb4));
        p.fillRect(title.rect(), shade);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawEllipse(QRectF(170, -60, 260, 110));  // gloss at the top right
        p.setPen(QColor(0x9a, 0x9a, 0x9a));
        // The last pixel row gets a darker rule under the title.
        p.drawLine(0, 71, 319, 71);
        p.end();
        ok &= title.save(programDir + "/Pic/main/title.png");
    }
    {
        // A 16 x 16 piece shaded left to right from darker to lighter grey.
        QImage frame(16, 16, QImage::Format_RGB32);
        QPainter p(&frame);
        QLinearGradient shade(0, 0, 16, 0);
        shade.setColorAt(0, QColor(0xc8, 0xc8, 0xc8));
        shade.setColorAt(1, QColor(0xe6, 0xe6, 0xe6));
        p.fillRect(frame.rect(), shade);
        p.end();
        ok &= frame.save(programDir + "/Pic/main/frame.png");
    }
    // False if any folder or picture failed; every save is still attempted.
    return ok;
}

}  // namespace assets
