// Round emoticon faces: a shaded disc with eyes and mouth chosen per expression.
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "face_art.h"

namespace assets::detail {
namespace {

// Shared default colours: kOutline rims the face disc, kInk draws eyes, brows, mouths and other
// strokes.
const QColor kOutline(0x8a, 0x5a, 0x00);
const QColor kInk(0x3b, 0x24, 0x0c);

// Paints the common face: a circle of radius 44 centred at (50, 52), so it spans x 6..94 and y
// 8..96, shaded by a radial gradient centred up-left at (38, 32) for a highlight. Pen and brush
// stay set afterwards, so callers set their own before drawing further.
void disc(QPainter& p, QColor light, QColor dark, QColor outline = kOutline) {
    QRadialGradient g(QPointF(38, 32), 62);
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setPen(QPen(outline, 4));
    p.setBrush(g);
    p.drawEllipse(QPointF(50, 52), 44, 44);
}

// The standard face with the default outline; cases that need another skin tone call disc
// directly.
void yellowDisc(QPainter& p) { disc(p, QColor(0xff, 0xf3, 0x8a), QColor(0xf7, 0xb5, 0x16)); }

// Draws two filled ellipses at x 35 and 65 with radii rx and ry, then a white catchlight in each,
// shifted 2 left and 3 up and sized 35% by 30% of the eye; for the default 6 x 9 eye that is 2.1 x
// 2.7.
void eyes(QPainter& p, qreal y = 40, qreal rx = 6, qreal ry = 9) {
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(35, y), rx, ry);
    p.drawEllipse(QPointF(65, y), rx, ry);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(33, y - 3), rx * 0.35, ry * 0.3);
    p.drawEllipse(QPointF(63, y - 3), rx * 0.35, ry * 0.3);
}

// Round caps and joins soften stroke ends; the brush is cleared so an open path such as the wavy
// mouths of cases 8 and 16 is only stroked, not filled with a leftover brush.
void strokePen(QPainter& p, qreal width = 5, QColor colour = kInk) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
}

// Angles are whole degrees, multiplied by 16 because drawArc takes sixteenths of a degree; 0 is
// three o'clock and positive spans run counter-clockwise, so start 200 with span 140 traces the
// lower part of the box (a smile) and start 20 with span 140 the upper part.
void arc(QPainter& p, QRectF box, int startDeg, int spanDeg, qreal width = 5, QColor colour = kInk) {
    strokePen(p, width, colour);
    p.drawArc(box, startDeg * 16, spanDeg * 16);
}

// The smile box sits high in the face so only its lower curve shows; the frown box spans y 66..96,
// so its upper curve lands near the chin.
void smile(QPainter& p) { arc(p, QRectF(26, 34, 48, 42), 200, 140); }
void frown(QPainter& p) { arc(p, QRectF(30, 66, 40, 30), 20, 140); }

void line(QPainter& p, QPointF a, QPointF b, qreal width = 5, QColor colour = kInk) {
    strokePen(p, width, colour);
    p.drawLine(a, b);
}

// Three quadratic curves: a slightly dipping top edge from (27, 58) to (73, 58), then the right
// side down to the bottom point (50, 86) and the left side back to the start, giving a closed
// D-shaped mouth.
void openMouth(QPainter& p, QColor fill = QColor(0x9b, 0x1c, 0x1c)) {
    QPainterPath mouth;
    mouth.moveTo(27, 58);
    mouth.quadTo(50, 62, 73, 58);
    mouth.quadTo(70, 86, 50, 86);
    mouth.quadTo(30, 86, 27, 58);
    p.setPen(QPen(kInk, 3.5));
    p.setBrush(fill);
    p.drawPath(mouth);
}

// Translucent by default (alpha 150 of 255) so the cheek patches tint the disc rather than cover
// it; case 9 passes a stronger alpha of 200.
void blush(QPainter& p, QColor colour = QColor(255, 120, 120, 150)) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(24, 60), 9, 6);
    p.drawEllipse(QPointF(76, 60), 9, 6);
}

// happy draws the upper part of the arc box, an arch that reads as a smiling closed eye; otherwise
// the box is moved 4 units up and the lower part is drawn, a drooping lid. Either way the arc
// spans cx - 9 to cx + 9.
void closedEye(QPainter& p, qreal cx, qreal cy, bool happy) {
    if (happy)
        arc(p, QRectF(cx - 9, cy - 6, 18, 14), 20, 140);
    else
        arc(p, QRectF(cx - 9, cy - 10, 18, 14), 200, 140);
}

// Each brow runs from an outer point at x 24 or 76 to an inner point at x 44 or 56. innerY below
// outerY slants the brows down toward the nose, as in the angry case (36 vs 26); innerY above
// outerY gives the raised look of the sad case (28 vs 34).
void brows(QPainter& p, qreal innerY, qreal outerY, qreal width = 5) {
    line(p, QPointF(24, outerY), QPointF(44, innerY), width);
    line(p, QPointF(76, outerY), QPointF(56, innerY), width);
}

// dark draws two opaque rounded lenses as one path, a bridge and two small translucent glints;
// otherwise two translucent round lenses and a short bridge, so eyes drawn beforehand still show
// through.
void glasses(QPainter& p, bool dark) {
    p.setPen(QPen(QColor(0x22, 0x22, 0x22), 4));
    p.setBrush(dark ? QBrush(QColor(0x1c, 0x1c, 0x2a)) : QBrush(QColor(255, 255, 255, 140)));
    if (dark) {
        QPainterPath lens;
        lens.addRoundedRect(QRectF(18, 32, 28, 18), 7, 7);
        lens.addRoundedRect(QRectF(54, 32, 28, 18), 7, 7);
        p.drawPath(lens);
        p.drawLine(QPointF(46, 38), QPointF(54, 38));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 120));
        p.drawRect(QRectF(22, 35, 8, 3));
        p.drawRect(QRectF(58, 35, 8, 3));
    } else {
        p.drawEllipse(QPointF(35, 41), 13, 12);
        p.drawEllipse(QPointF(65, 41), 13, 12);
        p.drawLine(QPointF(48, 40), QPointF(52, 40));
    }
}

}  // namespace

// Draws expression n into the 100 x 100 box in paint order, so later shapes cover earlier ones;
// any n outside 1..25 draws nothing. Pen and brush carry over from step to step, so each step sets
// what it needs, directly or through a helper.
void drawExpression(QPainter& p, int n) {
    switch (n) {
    case 1:  // smile
        yellowDisc(p);
        eyes(p);
        smile(p);
        break;
    case 2:  // grin
        yellowDisc(p);
        closedEye(p, 35, 40, true);
        closedEye(p, 65, 40, true);
        openMouth(p);
        // A white band across the top of the open mouth reads as upper teeth; with no pen it gets
        // no outline.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(32, 61, 36, 7));
        break;
    case 3:  // wink
        yellowDisc(p);
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        // The open eye is drawn by hand because eyes() always draws both eyes and their
        // catchlights.
        p.drawEllipse(QPointF(35, 40), 6, 9);
        closedEye(p, 65, 42, true);
        smile(p);
        break;
    case 4:  // surprised
        yellowDisc(p);
        eyes(p, 38, 7, 10);
        // innerY 22 and outerY 24 give nearly level brows placed high above the enlarged eyes.
        brows(p, 22, 24, 4);
        p.setPen(QPen(kInk, 3.5));
        p.setBrush(QColor(0x9b, 0x1c, 0x1c));
        p.drawEllipse(QPointF(50, 71), 9, 12);
        break;
    case 5:  // tongue
        yellowDisc(p);
        eyes(p);
        line(p, QPointF(30, 64), QPointF(70, 64));
        p.setPen(QPen(QColor(0xb0, 0x30, 0x40), 3));
        p.setBrush(QColor(0xff, 0x6f, 0x86));
        // A chord from 180 to 360 degrees fills the lower half of the 22 x 30 box; its flat edge
        // is at y 67, just under the mouth line at y 64, so it hangs below the mouth as a tongue.
        p.drawChord(QRectF(40, 52, 22, 30), 180 * 16, 180 * 16);
        break;
    case 6:  // hot: sunglasses and a broad smile
        yellowDisc(p);
        glasses(p, true);
        smile(p);
        break;
    case 7:  // angry
        // Passes its own light, dark and outline colours so this face differs from the standard
        // disc.
        disc(p, QColor(0xff, 0xa0, 0x80), QColor(0xe0, 0x30, 0x20), QColor(0x90, 0x10, 0x10));
        brows(p, 36, 26, 6);
        eyes(p, 46, 5, 6);
        frown(p);
        break;
    case 8:  // confused: wavy mouth
    {
        yellowDisc(p);
        eyes(p);
        QPainterPath wave;
        wave.moveTo(28, 70);
        wave.cubicTo(38, 60, 44, 80, 52, 70);
        wave.cubicTo(60, 60, 66, 80, 74, 68);
        strokePen(p);
        p.drawPath(wave);
        break;
    }
    case 9:  // embarrassed
        yellowDisc(p);
        eyes(p, 42, 5, 7);
        blush(p, QColor(255, 80, 90, 200));
        // A 4-wide arc only 24 units across gives a small, tight smile under the blush.
        arc(p, QRectF(38, 62, 24, 14), 20, 140, 4);
        break;
    case 10:  // sad
        disc(p, QColor(0xff, 0xf3, 0x8a), QColor(0xe8, 0xb0, 0x30));
        brows(p, 28, 34, 4);
        eyes(p, 44, 5, 7);
        frown(p);
        break;
    case 11:  // crying
    {
        disc(p, QColor(0xff, 0xf3, 0x8a), QColor(0xe8, 0xb0, 0x30));
        closedEye(p, 35, 40, false);
        closedEye(p, 65, 40, false);
        frown(p);
        QPainterPath tear;
        tear.moveTo(30, 46);
        tear.cubicTo(20, 64, 24, 76, 30, 76);
        tear.cubicTo(36, 76, 40, 64, 30, 46);
        tear.moveTo(70, 46);
        tear.cubicTo(60, 64, 64, 76, 70, 76);
        tear.cubicTo(76, 76, 80, 64, 70, 46);
        p.setPen(QPen(QColor(0x1e, 0x6f, 0xc8), 2));
        p.setBrush(QColor(0x7c, 0xc4, 0xff));
        p.drawPath(tear);
        break;
    }
    case 12:  // disappointed
        yellowDisc(p);
        eyes(p, 42, 5, 7);
        line(p, QPointF(34, 70), QPointF(66, 70));
        break;
    case 13:  // angel
        disc(p, QColor(0xff, 0xfb, 0xc8), QColor(0xf5, 0xc8, 0x40));
        p.setPen(QPen(QColor(0xf0, 0xb8, 0x00), 5));
        p.setBrush(Qt::NoBrush);
        // The halo runs from y 2 to 16 and the disc's top is at y 8, so the ring overlaps the top
        // of the head; with no brush only its outline is drawn.
        p.drawEllipse(QRectF(24, 2, 52, 14));
        eyes(p);
        smile(p);
        break;
    case 14:  // gritted teeth
        yellowDisc(p);
        eyes(p);
        p.setPen(QPen(kInk, 3.5));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(26, 58, 48, 22), 8, 8);
        line(p, QPointF(27, 69), QPointF(73, 69), 2.5);
        // Lines at x 38, 50 and 62 split the mouth (x 26..74) into four teeth, with the line at y
        // 69 dividing upper from lower.
        for (int x = 38; x <= 62; x += 12) line(p, QPointF(x, 59), QPointF(x, 79), 2.5);
        break;
    case 15:  // nerd
        yellowDisc(p);
        eyes(p, 41, 4, 5);
        glasses(p, false);
        arc(p, QRectF(32, 46, 36, 30), 200, 140, 4);
        p.setPen(QPen(kInk, 2));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(43, 74, 6, 7));
        p.drawRect(QRectF(50, 74, 6, 7));
        break;
    case 16:  // sick
        disc(p, QColor(0xd8, 0xf5, 0xa0), QColor(0x7c, 0xb8, 0x3c), QColor(0x3f, 0x6a, 0x1a));
        closedEye(p, 35, 42, false);
        closedEye(p, 65, 42, false);
        {
            QPainterPath wave;
            wave.moveTo(30, 72);
            wave.cubicTo(38, 64, 42, 78, 50, 70);
            wave.cubicTo(58, 62, 62, 78, 70, 70);
            strokePen(p, 4, QColor(0x2c, 0x4a, 0x10));
            p.drawPath(wave);
        }
        break;
    case 17:  // party
    {
        yellowDisc(p);
        closedEye(p, 35, 44, true);
        closedEye(p, 65, 44, true);
        openMouth(p);
        // The hat reaches past the disc toward the top-right corner; the bobble is drawn after it
        // so it sits over the tip at (92, 4).
        QPolygonF hat{QPointF(56, 16), QPointF(92, 4), QPointF(80, 34)};
        p.setPen(QPen(QColor(0x7a, 0x1f, 0xa2), 3));
        p.setBrush(QColor(0xc0, 0x5a, 0xf0));
        p.drawPolygon(hat);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0xe0, 0x40));
        p.drawEllipse(QPointF(92, 4), 6, 6);
        break;
    }
    case 18:  // sleepy
        yellowDisc(p);
        closedEye(p, 35, 44, false);
        closedEye(p, 65, 44, false);
        p.setPen(QPen(kInk, 3.5));
        p.setBrush(QColor(0x9b, 0x1c, 0x1c));
        p.drawEllipse(QPointF(50, 72), 7, 7);
        // Three strokes form a Z in the top-right corner: top bar, diagonal, bottom bar.
        line(p, QPointF(70, 6), QPointF(84, 6), 4, QColor(0x30, 0x60, 0xc0));
        line(p, QPointF(84, 6), QPointF(70, 20), 4, QColor(0x30, 0x60, 0xc0));
        line(p, QPointF(70, 20), QPointF(84, 20), 4, QColor(0x30, 0x60, 0xc0));
        break;
    case 19:  // thinking: one brow up, mouth to the side
        yellowDisc(p);
        eyes(p, 42, 5, 8);
        // Brows at different heights, the right one flat and lower, give the one-brow-raised look.
        line(p, QPointF(26, 26), QPointF(42, 24), 4);
        line(p, QPointF(58, 30), QPointF(74, 30), 4);
        line(p, QPointF(50, 70), QPointF(70, 66), 5);
        p.setPen(QPen(kOutline, 3));
        p.setBrush(QColor(0xf7, 0xc2, 0x2a));
        p.drawEllipse(QRectF(26, 74, 22, 18));
        break;
    case 20:  // zipped mouth
        yellowDisc(p);
        eyes(p);
        line(p, QPointF(28, 68), QPointF(72, 68), 5);
        // Ticks at x 32, 40, 48, 56 and 64 cross the line at y 68; the pull tab is drawn last at
        // its right end.
        for (int x = 32; x <= 68; x += 8) line(p, QPointF(x, 63), QPointF(x, 73), 2.5);
        p.setPen(QPen(QColor(0x66, 0x66, 0x66), 2));
        p.setBrush(QColor(0xc8, 0xc8, 0xc8));
        p.drawRect(QRectF(70, 62, 10, 12));
        break;
    case 21:  // whisper: puckered mouth and a blush
        yellowDisc(p);
        eyes(p, 42, 5, 8);
        blush(p);
        // Start 270 with span 180 runs from six o'clock through three to twelve, the right half of
        // each box; two such halves stacked at y 58 and 66 make the pucker.
        arc(p, QRectF(44, 58, 12, 10), 270, 180, 4);
        arc(p, QRectF(44, 66, 12, 10), 270, 180, 4);
        break;
    case 22:  // sarcastic
        yellowDisc(p);
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        // Only the lower halves of the eye boxes are filled, and lid lines at y 38 sit just above
        // them, giving heavy-lidded eyes.
        p.drawChord(QRectF(28, 34, 14, 16), 180 * 16, 180 * 16);
        p.drawChord(QRectF(58, 34, 14, 16), 180 * 16, 180 * 16);
        line(p, QPointF(26, 38), QPointF(44, 38), 3);
        line(p, QPointF(56, 38), QPointF(74, 38), 3);
        line(p, QPointF(58, 24), QPointF(74, 20), 4);
        // A short 100-degree arc starting at 230 in a box right of centre gives a one-sided smirk.
        arc(p, QRectF(40, 50, 34, 24), 230, 100, 5);
        break;
    case 23:  // rolling eyes
        yellowDisc(p);
        p.setPen(QPen(kInk, 2.5));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(35, 40), 11, 12);
        p.drawEllipse(QPointF(65, 40), 11, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        // Pupils sit 3 right of and 7 above the whites' centres, near their top edges.
        p.drawEllipse(QPointF(38, 33), 5, 5);
        p.drawEllipse(QPointF(68, 33), 5, 5);
        line(p, QPointF(36, 70), QPointF(64, 70), 5);
        break;
    case 24:  // devil
    {
        // The horns are drawn before the disc so the disc covers their bases.
        QPolygonF left{QPointF(16, 30), QPointF(14, 2), QPointF(34, 18)};
        QPolygonF right{QPointF(84, 30), QPointF(86, 2), QPointF(66, 18)};
        p.setPen(QPen(QColor(0x5a, 0x10, 0x60), 3));
        p.setBrush(QColor(0x9a, 0x2c, 0xb0));
        p.drawPolygon(left);
        p.drawPolygon(right);
        disc(p, QColor(0xe0, 0x90, 0xf0), QColor(0x8a, 0x2c, 0xa8), QColor(0x4a, 0x0c, 0x58));
        brows(p, 36, 28, 5);
        eyes(p, 46, 5, 6);
        arc(p, QRectF(26, 40, 48, 36), 200, 140, 5);
        break;
    }
    case 25:  // don't know: raised brows, flat mouth, question mark
    {
        yellowDisc(p);
        eyes(p, 44, 5, 8);
        arc(p, QRectF(24, 24, 20, 10), 30, 120, 4);
        arc(p, QRectF(56, 24, 20, 10), 30, 120, 4);
        line(p, QPointF(38, 72), QPointF(62, 72), 5);
        // The pixel size is in box units, so the text scales with the painter's transform like
        // every other shape.
        QFont f;
        f.setPixelSize(40);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(0x1e, 0x6f, 0xc8));
        // The text box runs from y -8 to 36, partly above the 100-unit box, placing the mark in
        // the top-right corner.
        p.drawText(QRectF(66, -8, 34, 44), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    default:
        break;
    }
}

}  // namespace assets::detail
