// The object, animal and weather faces: small coloured drawings in the same 100 x 100 box.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "face_art.h"

namespace assets::detail {
namespace {

// π for the angle loops of the star, pentagon, sun, clock and flower.
constexpr double kPi = 3.14159265358979323846;

// Sets a round-capped, round-joined pen but leaves the brush as it was, so a following closed
// shape still fills with the last brush; cases that want only an outline clear the brush
// themselves.
void pen(QPainter& p, QColor colour, qreal width = 3) {
    QPen q(colour, width);
    q.setCapStyle(Qt::RoundCap);
    q.setJoinStyle(Qt::RoundJoin);
    p.setPen(q);
}

// Sets outline and fill together; most shapes here are drawn right after one of these calls.
void fill(QPainter& p, QColor outline, QColor inside, qreal width = 3) {
    pen(p, outline, width);
    p.setBrush(inside);
}

// Builds the heart in a 100-unit template and maps each template point through at(): subtract 50,
// multiply by size / 100, add the centre. With centre (50, 50) and size 100, as both heart cases
// use, at() returns the point unchanged; with size 50 the bottom tip (50, 88) would land at centre
// + (0, 19).
QPainterPath heartPath(QPointF centre, qreal size) {
    QPainterPath h;
    qreal s = size / 100.0;
    auto at = [&](qreal x, qreal y) { return QPointF(centre.x() + (x - 50) * s, centre.y() + (y - 50) * s); };
    // Starts at the bottom tip, goes up the left lobe to the top notch at (50, 30), then down the
    // right lobe back to the tip, so the path closes on itself.
    h.moveTo(at(50, 88));
    h.cubicTo(at(10, 60), at(2, 30), at(24, 16));
    h.cubicTo(at(38, 8), at(50, 20), at(50, 30));
    h.cubicTo(at(50, 20), at(62, 8), at(76, 16));
    h.cubicTo(at(98, 30), at(90, 60), at(50, 88));
    return h;
}

// Ten vertices alternate between outer and inner radius, 36 degrees apart, starting at -90
// degrees, which points up because y grows downward. For case 32 (outer 46, inner 19, centre (50,
// 54)) the first point is (50, 8) and the second, an inner one at -54 degrees, is about (61.2,
// 38.6).
void star(QPainter& p, QPointF c, qreal outer, qreal inner, QColor line, QColor inside) {
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
        qreal r = (i % 2 == 0) ? outer : inner;
        qreal a = -kPi / 2 + i * kPi / 5;
        poly << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    fill(p, line, inside);
    p.drawPolygon(poly);
}

// Shared head for cat and dog: an ellipse 76 wide and 68 tall centred at (50, 56), eyes at x 37
// and 63, and a nose at (50, 64). Ears drawn before it are covered where they overlap; details
// drawn after sit on top.
void animalFace(QPainter& p, QColor fur, QColor dark) {
    fill(p, dark, fur);
    p.drawEllipse(QPointF(50, 56), 38, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x22, 0x22, 0x22));
    p.drawEllipse(QPointF(37, 50), 5, 6);
    p.drawEllipse(QPointF(63, 50), 5, 6);
    p.drawEllipse(QPointF(50, 64), 6, 4);
}

// Places the petal circles evenly around c at distance r, each with radius 0.75r. With 12 petals
// and r 26 (case 70) the centres are 30 degrees and about 13.5 units apart while each petal has
// radius 19.5, so they overlap heavily into a ring.
void flower(QPainter& p, QPointF c, QColor petal, QColor line, int petals, qreal r) {
    fill(p, line, petal, 2);
    for (int i = 0; i < petals; ++i) {
        qreal a = i * 2 * kPi / petals;
        p.drawEllipse(QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a)), r * 0.75, r * 0.75);
    }
}

// Head-and-shoulders figure drawn back to front: optional hair mass, shirt, face, then either a
// short hair cap or a bow, then eyes and mouth. With girl set the hair ellipse is drawn first so
// the face covers its middle and leaves a hair border around it.
void person(QPainter& p, QColor shirt, bool girl) {
    if (girl) {
        fill(p, QColor(0x5a, 0x2e, 0x0e), QColor(0x8b, 0x4a, 0x1c));
        p.drawEllipse(QPointF(50, 40), 32, 34);
    }
    fill(p, QColor(0x1f, 0x3f, 0x80), shirt);
    p.drawRoundedRect(QRectF(20, 72, 60, 30), 14, 14);
    fill(p, QColor(0xb0, 0x70, 0x40), QColor(0xff, 0xd8, 0xb0));
    p.drawEllipse(QPointF(50, 44), 24, 26);
    if (!girl) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3a, 0x24, 0x10));
        // The upper chord of the box (0 to 180 degrees) covers the top of the face as hair.
        p.drawChord(QRectF(25, 16, 50, 34), 0, 180 * 16);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0x50, 0x90));
        p.drawEllipse(QPointF(70, 20), 8, 6);
    }
    // Both branches above turned the pen off, so the eyes have no outline.
    p.setBrush(QColor(0x22, 0x22, 0x22));
    p.drawEllipse(QPointF(41, 46), 3.5, 4);
    p.drawEllipse(QPointF(59, 46), 3.5, 4);
    pen(p, QColor(0xb0, 0x40, 0x40), 3);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(40, 48, 20, 14), 200 * 16, 140 * 16);
}

// With up false the whole hand is turned about the box centre: translating to (100, 100) and
// rotating 180 degrees maps (x, y) to (100 - x, 100 - y), so the raised finger points down. save
// and restore keep the turn from affecting later drawing.
void hand(QPainter& p, bool up) {
    p.save();
    if (!up) {
        p.translate(100, 100);
        p.rotate(180);
    }
    fill(p, QColor(0xb0, 0x70, 0x30), QColor(0xff, 0xd0, 0x60));
    p.drawRoundedRect(QRectF(30, 44, 46, 46), 10, 10);
    p.drawRoundedRect(QRectF(38, 8, 18, 44), 9, 9);
    pen(p, QColor(0xb0, 0x70, 0x30), 3);
    // Finger grooves at y 56, 68 and 80 across the right side of the palm.
    for (int y = 56; y <= 80; y += 12) p.drawLine(QPointF(60, y), QPointF(76, y));
    fill(p, QColor(0x1f, 0x4f, 0xa0), QColor(0x3f, 0x8f, 0xe0));
    // The cuff sits left of the palm, drawn last so it covers the palm's left edge.
    p.drawRect(QRectF(14, 46, 16, 42));
    p.restore();
}

// Shades the ball from a 30% lighter colour near the up-left point to base at the edge. soccer
// adds a filled pentagon of radius 14 at the centre and five seams from its corners out to radius
// 40; otherwise a cross and two curved side seams are drawn.
void ball(QPainter& p, QColor base, QColor lines, bool soccer) {
    QRadialGradient g(QPointF(40, 36), 56);
    g.setColorAt(0, base.lighter(130));
    g.setColorAt(1, base);
    p.setPen(QPen(lines, 3));
    p.setBrush(g);
    p.drawEllipse(QPointF(50, 50), 42, 42);
    if (soccer) {
        p.setBrush(QColor(0x22, 0x22, 0x22));
        QPolygonF pent;
        for (int i = 0; i < 5; ++i) {
            qreal a = -kPi / 2 + i * 2 * kPi / 5;
            pent << QPointF(50 + 14 * std::cos(a), 50 + 14 * std::sin(a));
        }
        p.drawPolygon(pent);
        for (int i = 0; i < 5; ++i) {
            qreal a = -kPi / 2 + i * 2 * kPi / 5;
            p.drawLine(QPointF(50 + 14 * std::cos(a), 50 + 14 * std::sin(a)),
                       QPointF(50 + 40 * std::cos(a), 50 + 40 * std::sin(a)));
        }
    } else {
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(8, 50), QPointF(92, 50));
        p.drawLine(QPointF(50, 8), QPointF(50, 92));
        // The side arc boxes reach beyond the 100-unit box (x from -14 and to 114) so only their
        // inner 120-degree curves fall on the ball.
        p.drawArc(QRectF(-14, 16, 52, 68), -60 * 16, 120 * 16);
        p.drawArc(QRectF(62, 16, 52, 68), 120 * 16, 120 * 16);
    }
}

// Unites three puffs and a rounded base into one path; simplified() merges the overlapping pieces
// so only the outer edge is stroked, not the seams inside. The vertical gradient spans y 16 to 72,
// the cloud's top and bottom.
void cloud(QPainter& p, QColor top, QColor bottom, QColor outline) {
    QPainterPath c;
    c.addEllipse(QPointF(32, 52), 20, 18);
    c.addEllipse(QPointF(54, 40), 24, 24);
    c.addEllipse(QPointF(74, 54), 18, 16);
    c.addRoundedRect(QRectF(14, 50, 76, 22), 11, 11);
    QLinearGradient g(0, 16, 0, 72);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(outline, 3));
    p.setBrush(g);
    p.drawPath(c.simplified());
}

// wilted switches to duller colours and tilts the whole rose 35 degrees about the stem foot at
// (50, 96): translate there, rotate, translate back, so the base stays in place and the head
// leans. Drawing order is stem, leaf, head, then two spiral arcs on the head.
void rose(QPainter& p, bool wilted) {
    QColor petal = wilted ? QColor(0x9a, 0x6a, 0x58) : QColor(0xe0, 0x1a, 0x3c);
    QColor dark = wilted ? QColor(0x5a, 0x3a, 0x2a) : QColor(0x8a, 0x00, 0x18);
    QColor stem = wilted ? QColor(0x8a, 0x8a, 0x40) : QColor(0x2e, 0x9a, 0x32);
    p.save();
    if (wilted) {
        p.translate(50, 96);
        p.rotate(35);
        p.translate(-50, -96);
    }
    pen(p, stem, 6);
    p.drawLine(QPointF(50, 46), QPointF(50, 96));
    // darker(130) makes the leaf outline a deeper shade of the stem colour.
    fill(p, stem.darker(130), stem, 2);
    p.drawEllipse(QPointF(38, 72), 10, 5);
    fill(p, dark, petal);
    p.drawEllipse(QPointF(50, 30), 24, 22);
    pen(p, dark, 3);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(38, 18, 24, 22), 0, 270 * 16);
    p.drawArc(QRectF(44, 24, 12, 10), 90 * 16, 270 * 16);
    p.restore();
}

}  // namespace

// Draws symbol n into the 100 x 100 box in paint order, so later shapes cover earlier ones;
// numbers outside 26..70 draw nothing. Pen and brush carry over between steps, so each step sets
// the state it needs.
void drawSymbol(QPainter& p, int n) {
    switch (n) {
    case 26:  // television
        fill(p, QColor(0x33, 0x33, 0x33), QColor(0x8a, 0x5a, 0x2a));
        p.drawRoundedRect(QRectF(8, 24, 84, 64), 10, 10);
        fill(p, QColor(0x22, 0x22, 0x22), QColor(0x6f, 0xb8, 0xe8));
        p.drawRoundedRect(QRectF(16, 32, 56, 48), 8, 8);
        // The knobs keep the screen's outline pen; only the brush changes.
        p.setBrush(QColor(0xdd, 0xdd, 0xdd));
        p.drawEllipse(QPointF(82, 44), 5, 5);
        p.drawEllipse(QPointF(82, 64), 5, 5);
        pen(p, QColor(0x33, 0x33, 0x33), 3);
        p.drawLine(QPointF(50, 24), QPointF(34, 6));
        p.drawLine(QPointF(50, 24), QPointF(66, 6));
        break;
    case 27:  // cat
        fill(p, QColor(0x9a, 0x5a, 0x10), QColor(0xff, 0xb0, 0x48));
        p.drawPolygon(QPolygonF{QPointF(16, 40), QPointF(18, 6), QPointF(42, 26)});
        p.drawPolygon(QPolygonF{QPointF(84, 40), QPointF(82, 6), QPointF(58, 26)});
        animalFace(p, QColor(0xff, 0xb0, 0x48), QColor(0x9a, 0x5a, 0x10));
        pen(p, QColor(0x55, 0x33, 0x11), 2);
        // Whiskers: for dy -4 and 4 each side gets a line whose outer end moves twice as far, so
        // dy -4 runs from (30, 62) to (8, 54) and the pair fans outward.
        for (int dy : {-4, 4}) {
            p.drawLine(QPointF(30, 66 + dy), QPointF(8, 62 + dy * 2));
            p.drawLine(QPointF(70, 66 + dy), QPointF(92, 62 + dy * 2));
        }
        break;
    case 28:  // dog
        fill(p, QColor(0x6a, 0x40, 0x20), QColor(0x8a, 0x5a, 0x30));
        // Ears come first so the head overlaps their inner edges.
        p.drawEllipse(QRectF(4, 22, 24, 50));
        p.drawEllipse(QRectF(72, 22, 24, 50));
        animalFace(p, QColor(0xe8, 0xc8, 0x98), QColor(0x6a, 0x40, 0x20));
        fill(p, QColor(0xb0, 0x30, 0x40), QColor(0xff, 0x70, 0x88), 2);
        // The tongue is drawn after the head so it lies on top, below the nose.
        p.drawEllipse(QRectF(44, 72, 12, 14));
        break;
    case 29:  // snail
    {
        fill(p, QColor(0x6a, 0x8a, 0x20), QColor(0xc8, 0xe0, 0x70));
        // Body first, then the eye stalks, then the shell, which covers the middle of the body.
        p.drawRoundedRect(QRectF(8, 70, 84, 18), 9, 9);
        pen(p, QColor(0x6a, 0x8a, 0x20), 3);
        p.drawLine(QPointF(84, 72), QPointF(90, 50));
        p.drawLine(QPointF(80, 72), QPointF(78, 52));
        fill(p, QColor(0x7a, 0x3a, 0x10), QColor(0xd8, 0x8a, 0x38));
        p.drawEllipse(QPointF(44, 52), 30, 28);
        pen(p, QColor(0x7a, 0x3a, 0x10), 4);
        p.setBrush(Qt::NoBrush);
        // Two unfilled rings offset slightly down-right suggest the shell's spiral.
        p.drawEllipse(QPointF(46, 54), 16, 15);
        p.drawEllipse(QPointF(48, 56), 6, 6);
        break;
    }
    case 30:  // black sheep
        fill(p, QColor(0x11, 0x11, 0x11), QColor(0x3a, 0x3a, 0x44));
        // Six wool circles alternating between y 44 and 52 along x 22..72, then an ellipse filling
        // their middle.
        for (int i = 0; i < 6; ++i) p.drawEllipse(QPointF(22 + i * 10, 44 + (i % 2) * 8), 14, 14);
        p.drawEllipse(QRectF(16, 36, 62, 36));
        pen(p, QColor(0x11, 0x11, 0x11), 6);
        // Legs are drawn after the body, so their tops overlap its lower edge.
        for (int x : {30, 44, 58, 70}) p.drawLine(QPointF(x, 70), QPointF(x, 92));
        fill(p, QColor(0x11, 0x11, 0x11), QColor(0x22, 0x22, 0x22));
        p.drawEllipse(QPointF(82, 42), 14, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(86, 38), 3, 3);
        break;
    case 31:  // sleeping crescent moon
    {
        // The crescent is a disc minus a second circle shifted up and right, using subtracted(); a
        // closed-eye arc and a small star are added afterwards.
        QPainterPath moon;
        moon.addEllipse(QPointF(48, 50), 40, 40);
        QPainterPath bite;
        bite.addEllipse(QPointF(68, 40), 34, 34);
        fill(p, QColor(0xb0, 0x8a, 0x00), QColor(0xff, 0xe0, 0x50));
        p.drawPath(moon.subtracted(bite));
        pen(p, QColor(0x5a, 0x40, 0x00), 3);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(18, 44, 14, 10), 200 * 16, 140 * 16);
        star(p, QPointF(80, 78), 10, 4, QColor(0xb0, 0x8a, 0x00), QColor(0xff, 0xf0, 0x90));
        break;
    }
    case 32:  // star
        star(p, QPointF(50, 54), 46, 19, QColor(0xc0, 0x80, 0x00), QColor(0xff, 0xd2, 0x20));
        break;
    case 33:  // sun
        pen(p, QColor(0xf0, 0x90, 0x00), 6);
        // Twelve rays 30 degrees apart from radius 34 to 46; the disc of radius 28 drawn
        // afterwards leaves a 6-unit gap before the rays start.
        for (int i = 0; i < 12; ++i) {
            qreal a = i * kPi / 6;
            p.drawLine(QPointF(50 + 34 * std::cos(a), 50 + 34 * std::sin(a)),
                       QPointF(50 + 46 * std::cos(a), 50 + 46 * std::sin(a)));
        }
        fill(p, QColor(0xe0, 0x80, 0x00), QColor(0xff, 0xc8, 0x20));
        p.drawEllipse(QPointF(50, 50), 28, 28);
        break;
    case 34:  // rainbow
    {
        const QColor bands[] = {QColor(0xe8, 0x20, 0x20), QColor(0xff, 0x90, 0x00), QColor(0xff, 0xe0, 0x00),
                                QColor(0x30, 0xb0, 0x30), QColor(0x20, 0x70, 0xe0), QColor(0x80, 0x30, 0xc0)};
        // Bands step inward by 6.5: radii 44, 37.5, 31, 24.5, 18 and 11.5, each the upper half of
        // a circle centred at (50, 80). A 7-wide pen on 6.5 spacing makes neighbouring bands
        // overlap slightly, leaving no gaps; the cloud is drawn last, over the bands.
        for (int i = 0; i < 6; ++i) {
            pen(p, bands[i], 7);
            p.setBrush(Qt::NoBrush);
            qreal r = 44 - i * 6.5;
            p.drawArc(QRectF(50 - r, 80 - r, 2 * r, 2 * r), 0, 180 * 16);
        }
        cloud(p, Qt::white, QColor(0xdd, 0xe6, 0xf0), QColor(0x99, 0xa8, 0xb8));
        break;
    }
    case 35:  // hug, left
    case 36:  // hug, right
    {
        p.save();
        // 36 mirrors 35: translating by 100 and scaling x by -1 maps x to 100 - x; save and
        // restore confine the flip to this case.
        if (n == 36) {
            p.translate(100, 0);
            p.scale(-1, 1);
        }
        fill(p, QColor(0xb0, 0x70, 0x30), QColor(0xff, 0xd0, 0x60));
        QPainterPath arm;
        // The arm is a closed band: an outer curve from (90, 30) down to (20, 70), a short step
        // across, and an inner curve back toward (86, 46); the round hand is drawn over its lower
        // end.
        arm.moveTo(90, 30);
        arm.cubicTo(40, 10, 10, 40, 20, 70);
        arm.lineTo(34, 66);
        arm.cubicTo(28, 44, 48, 30, 86, 46);
        arm.closeSubpath();
        p.drawPath(arm);
        p.drawEllipse(QPointF(26, 74), 14, 14);
        p.restore();
        break;
    }
    case 37:  // red lips
    {
        QPainterPath lips;
        lips.moveTo(6, 50);
        lips.cubicTo(24, 22, 40, 26, 50, 36);
        lips.cubicTo(60, 26, 76, 22, 94, 50);
        lips.cubicTo(76, 84, 24, 84, 6, 50);
        fill(p, QColor(0x8a, 0x00, 0x20), QColor(0xe8, 0x18, 0x48));
        p.drawPath(lips);
        pen(p, QColor(0x8a, 0x00, 0x20), 3);
        // The mouth line runs 4 units short of each corner.
        p.drawLine(QPointF(10, 50), QPointF(90, 50));
        break;
    }
    case 38:
        rose(p, false);
        break;
    case 39:
        rose(p, true);
        break;
    case 40:  // clock
        // Thick rim, then twelve hour ticks from radius 32 to 37; the hands point straight up to y
        // 24 and down-right to (70, 58).
        fill(p, QColor(0x30, 0x50, 0x90), Qt::white, 6);
        p.drawEllipse(QPointF(50, 50), 42, 42);
        pen(p, QColor(0x30, 0x30, 0x30), 3);
        for (int i = 0; i < 12; ++i) {
            qreal a = i * kPi / 6;
            p.drawLine(QPointF(50 + 32 * std::cos(a), 50 + 32 * std::sin(a)),
                       QPointF(50 + 37 * std::cos(a), 50 + 37 * std::sin(a)));
        }
        pen(p, QColor(0x22, 0x22, 0x22), 6);
        p.drawLine(QPointF(50, 50), QPointF(50, 24));
        p.drawLine(QPointF(50, 50), QPointF(70, 58));
        break;
    case 41:  // gift
        fill(p, QColor(0x1f, 0x5f, 0xa0), QColor(0x3f, 0x9f, 0xf0));
        p.drawRect(QRectF(14, 40, 72, 52));
        // The lid overlaps the top of the box; ribbon and bow loops come last so they lie over
        // both.
        p.drawRect(QRectF(8, 28, 84, 16));
        fill(p, QColor(0xa0, 0x10, 0x20), QColor(0xf0, 0x30, 0x40));
        p.drawRect(QRectF(44, 28, 12, 64));
        p.drawEllipse(QRectF(24, 8, 26, 20));
        p.drawEllipse(QRectF(50, 8, 26, 20));
        break;
    case 42:  // birthday cake
        fill(p, QColor(0x8a, 0x50, 0x20), QColor(0xf0, 0xc0, 0x80));
        p.drawRoundedRect(QRectF(10, 50, 80, 42), 6, 6);
        fill(p, QColor(0xc0, 0x40, 0x80), QColor(0xff, 0x90, 0xc0));
        p.drawRoundedRect(QRectF(8, 44, 84, 16), 8, 8);
        // Fill is reset twice per candle because the candle and its flame use different colours;
        // each flame is a 4 x 7 ellipse at y 14 above its candle.
        for (int x : {30, 50, 70}) {
            fill(p, QColor(0x20, 0x60, 0xb0), QColor(0x70, 0xb0, 0xff), 2);
            p.drawRect(QRectF(x - 3, 22, 6, 22));
            fill(p, QColor(0xe0, 0x80, 0x00), QColor(0xff, 0xe0, 0x40), 2);
            p.drawEllipse(QPointF(x, 14), 4, 7);
        }
        break;
    case 43:  // camera
        fill(p, QColor(0x22, 0x22, 0x22), QColor(0x55, 0x5a, 0x66));
        p.drawRoundedRect(QRectF(6, 28, 88, 60), 10, 10);
        p.drawRect(QRectF(32, 18, 30, 12));
        fill(p, QColor(0x11, 0x11, 0x11), QColor(0x20, 0x60, 0xa0), 4);
        p.drawEllipse(QPointF(50, 58), 22, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 180));
        p.drawEllipse(QPointF(43, 51), 6, 6);
        p.setBrush(QColor(0xff, 0xd0, 0x30));
        p.drawRect(QRectF(76, 34, 10, 6));
        break;
    case 44:  // light bulb
    {
        QRadialGradient g(QPointF(42, 30), 44);
        g.setColorAt(0, QColor(0xff, 0xff, 0xd0));
        g.setColorAt(1, QColor(0xff, 0xd8, 0x30));
        p.setPen(QPen(QColor(0xb0, 0x8a, 0x00), 3));
        p.setBrush(g);
        QPainterPath bulb;
        bulb.addEllipse(QPointF(50, 38), 32, 32);
        bulb.addRect(QRectF(36, 56, 28, 16));
        // Unites the glass circle and its neck rectangle, then simplified() removes the inner seam
        // so the outline is one shape.
        p.drawPath(bulb.simplified());
        fill(p, QColor(0x55, 0x55, 0x55), QColor(0xb8, 0xb8, 0xb8));
        p.drawRoundedRect(QRectF(34, 72, 32, 20), 4, 4);
        pen(p, QColor(0x55, 0x55, 0x55), 2);
        p.drawLine(QPointF(34, 79), QPointF(66, 79));
        p.drawLine(QPointF(34, 86), QPointF(66, 86));
        break;
    }
    case 45:  // coffee
        pen(p, QColor(0xa0, 0xa0, 0xa0), 3);
        p.setBrush(Qt::NoBrush);
        // Two half arcs facing opposite ways form an S-shaped steam curl: 90 to 270 degrees is the
        // left half of its box, -90 to 90 the right half.
        p.drawArc(QRectF(34, 2, 12, 24), 90 * 16, 180 * 16);
        p.drawArc(QRectF(50, 2, 12, 24), -90 * 16, 180 * 16);
        fill(p, QColor(0x80, 0x80, 0x80), Qt::white, 4);
        // The handle is drawn before the mug body, which covers its left side.
        p.drawEllipse(QRectF(70, 42, 24, 26));
        p.drawRoundedRect(QRectF(12, 30, 64, 58), 12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x6a, 0x3a, 0x14));
        // The coffee surface is an ellipse along the mug's top edge, without outline.
        p.drawEllipse(QRectF(16, 30, 56, 12));
        break;
    case 46:  // telephone receiver
    {
        QPainterPath r;
        // One closed outline: the curved back, the lower earpiece corner, an inner curve, then the
        // upper earpiece back to the start.
        r.moveTo(14, 24);
        r.cubicTo(14, 66, 40, 90, 78, 88);
        r.lineTo(88, 72);
        r.lineTo(70, 60);
        r.lineTo(60, 70);
        r.cubicTo(46, 62, 38, 54, 32, 40);
        r.lineTo(42, 30);
        r.lineTo(30, 12);
        r.closeSubpath();
        fill(p, QColor(0x60, 0x10, 0x10), QColor(0xd0, 0x28, 0x28));
        p.drawPath(r);
        break;
    }
    case 47:  // mobile phone
        fill(p, QColor(0x22, 0x22, 0x22), QColor(0x44, 0x48, 0x55));
        p.drawRoundedRect(QRectF(26, 4, 48, 92), 10, 10);
        fill(p, QColor(0x22, 0x22, 0x22), QColor(0x80, 0xd0, 0xff), 2);
        p.drawRect(QRectF(32, 14, 36, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xdd, 0xdd, 0xdd));
        // A 3 x 3 keypad of 8 x 6 keys stepping 11 across and 10 down from (34, 60), so the last
        // key ends at x 64 and y 86.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) p.drawRect(QRectF(34 + col * 11, 60 + row * 10, 8, 6));
        break;
    case 48:  // car
        fill(p, QColor(0x80, 0x10, 0x10), QColor(0xe8, 0x30, 0x30));
        p.drawRoundedRect(QRectF(4, 46, 92, 30), 10, 10);
        // The cabin trapezoid overlaps the body's top edge between y 46 and 48, joining the two
        // shapes.
        p.drawPolygon(QPolygonF{QPointF(22, 48), QPointF(34, 24), QPointF(68, 24), QPointF(82, 48)});
        fill(p, QColor(0x30, 0x30, 0x30), QColor(0xb0, 0xe0, 0xff), 2);
        p.drawPolygon(QPolygonF{QPointF(30, 46), QPointF(38, 30), QPointF(49, 30), QPointF(49, 46)});
        p.drawPolygon(QPolygonF{QPointF(53, 46), QPointF(53, 30), QPointF(65, 30), QPointF(74, 46)});
        fill(p, QColor(0x11, 0x11, 0x11), QColor(0x33, 0x33, 0x33), 3);
        p.drawEllipse(QPointF(26, 78), 12, 12);
        p.drawEllipse(QPointF(74, 78), 12, 12);
        p.setBrush(QColor(0xcc, 0xcc, 0xcc));
        p.drawEllipse(QPointF(26, 78), 5, 5);
        p.drawEllipse(QPointF(74, 78), 5, 5);
        break;
    case 49:  // aeroplane
    {
        p.save();
        // Works in a local frame centred on the box and turned 35 degrees, so fuselage and wings
        // are laid out symmetrically around (0, 0); restore undoes both.
        p.translate(50, 50);
        p.rotate(-35);
        fill(p, QColor(0x30, 0x50, 0x80), QColor(0xe8, 0xf0, 0xff));
        p.drawRoundedRect(QRectF(-46, -8, 92, 16), 8, 8);
        p.drawPolygon(QPolygonF{QPointF(-6, -6), QPointF(-20, -44), QPointF(-6, -44), QPointF(16, -6)});
        p.drawPolygon(QPolygonF{QPointF(-6, 6), QPointF(-20, 44), QPointF(-6, 44), QPointF(16, 6)});
        p.drawPolygon(QPolygonF{QPointF(-40, -4), QPointF(-48, -20), QPointF(-40, -20), QPointF(-30, -4)});
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x30, 0x80, 0xd0));
        // Windows at x -22, -12, -2, 8 and 18 along the fuselage axis.
        for (int x = -22; x <= 26; x += 10) p.drawEllipse(QPointF(x, 0), 2.5, 2.5);
        p.restore();
        break;
    }
    case 50:  // computer
        fill(p, QColor(0x33, 0x33, 0x33), QColor(0xd8, 0xd8, 0xdc));
        p.drawRoundedRect(QRectF(8, 8, 84, 60), 6, 6);
        fill(p, QColor(0x22, 0x22, 0x22), QColor(0x30, 0x80, 0xd0), 2);
        p.drawRect(QRectF(16, 16, 68, 44));
        fill(p, QColor(0x33, 0x33, 0x33), QColor(0xb8, 0xb8, 0xbc));
        p.drawRect(QRectF(42, 68, 16, 12));
        p.drawRoundedRect(QRectF(20, 80, 60, 12), 4, 4);
        break;
    case 51:  // money: a stack of coins
        // Four coins stacked upward, each 14 units higher than the last (tops at y 64, 50, 36 and
        // 22); each higher coin is drawn later and covers the top of the one below.
        for (int i = 0; i < 4; ++i) {
            fill(p, QColor(0xa0, 0x70, 0x00), QColor(0xff, 0xd0, 0x30));
            p.drawEllipse(QRectF(16, 64 - i * 14, 68, 26));
        }
        {
            QFont f;
            f.setPixelSize(24);
            f.setBold(true);
            p.setFont(f);
            p.setPen(QColor(0xa0, 0x70, 0x00));
            // The text box matches the top coin's ellipse box, so the sign is centred on that
            // coin.
            p.drawText(QRectF(16, 22, 68, 26), Qt::AlignCenter, QStringLiteral("¥"));
        }
        break;
    case 52:  // film strip
        fill(p, QColor(0x11, 0x11, 0x11), QColor(0x33, 0x33, 0x33));
        p.drawRect(QRectF(6, 22, 88, 56));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Sprocket holes at x 10, 24, 38, 52, 66 and 80 along both long edges.
        for (int x = 10; x < 90; x += 14) {
            p.drawRect(QRectF(x, 26, 8, 6));
            p.drawRect(QRectF(x, 68, 8, 6));
        }
        p.setBrush(QColor(0x70, 0xb8, 0xf0));
        p.drawRect(QRectF(12, 36, 34, 28));
        p.setBrush(QColor(0xf0, 0xb0, 0x50));
        p.drawRect(QRectF(54, 36, 34, 28));
        break;
    case 53:  // musical note
        fill(p, QColor(0x20, 0x20, 0x60), QColor(0x30, 0x40, 0xb0));
        // Two note heads, then their stems, then a thicker slanted beam joining the stem tops.
        p.drawEllipse(QRectF(10, 66, 26, 20));
        p.drawEllipse(QRectF(58, 58, 26, 20));
        pen(p, QColor(0x20, 0x20, 0x60), 6);
        p.drawLine(QPointF(34, 74), QPointF(34, 18));
        p.drawLine(QPointF(82, 66), QPointF(82, 10));
        pen(p, QColor(0x20, 0x20, 0x60), 10);
        p.drawLine(QPointF(34, 20), QPointF(82, 12));
        break;
    case 54:  // pizza slice
        fill(p, QColor(0xa0, 0x60, 0x10), QColor(0xff, 0xd0, 0x60));
        // The slice, then the crust over its wide end, then three toppings without outline.
        p.drawPolygon(QPolygonF{QPointF(50, 94), QPointF(8, 16), QPointF(92, 16)});
        fill(p, QColor(0x90, 0x50, 0x10), QColor(0xd0, 0x90, 0x40));
        p.drawRoundedRect(QRectF(6, 8, 88, 14), 7, 7);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd0, 0x28, 0x28));
        for (QPointF c : {QPointF(36, 36), QPointF(62, 40), QPointF(50, 62)}) p.drawEllipse(c, 8, 8);
        break;
    case 55:
        ball(p, Qt::white, QColor(0x22, 0x22, 0x22), true);
        break;
    case 56:  // e-mail envelope
        fill(p, QColor(0x30, 0x50, 0x90), QColor(0xf4, 0xf8, 0xff));
        p.drawRect(QRectF(6, 22, 88, 58));
        p.setBrush(Qt::NoBrush);
        // The flap's V meets at (50, 58); the two lower diagonals stop short of it at x 38 and 62.
        p.drawPolyline(QPolygonF{QPointF(6, 22), QPointF(50, 58), QPointF(94, 22)});
        p.drawLine(QPointF(6, 80), QPointF(38, 50));
        p.drawLine(QPointF(94, 80), QPointF(62, 50));
        break;
    case 57:
        person(p, QColor(0x30, 0x80, 0xe0), false);
        break;
    case 58:
        person(p, QColor(0xf0, 0x60, 0xa0), true);
        break;
    case 59:  // island with a palm tree
    {
        fill(p, QColor(0x20, 0x60, 0xb0), QColor(0x50, 0xa0, 0xf0));
        p.drawRect(QRectF(2, 74, 96, 22));
        fill(p, QColor(0xb0, 0x90, 0x40), QColor(0xf0, 0xd8, 0x80));
        // The upper half of the box makes a sand mound whose flat base sits at y 78, inside the
        // water band.
        p.drawChord(QRectF(14, 60, 72, 36), 0, 180 * 16);
        pen(p, QColor(0x7a, 0x4a, 0x1a), 6);
        p.setBrush(Qt::NoBrush);
        QPainterPath trunk;
        trunk.moveTo(52, 76);
        trunk.quadTo(46, 48, 58, 26);
        p.drawPath(trunk);
        fill(p, QColor(0x1a, 0x6a, 0x1a), QColor(0x3a, 0xb0, 0x3a), 2);
        // Each leaf is an ellipse reaching 34 units out from the crown point (58, 26) along angle
        // a; save and restore reset the frame for each leaf.
        for (int a : {-150, -100, -40, 10}) {
            p.save();
            p.translate(58, 26);
            p.rotate(a);
            p.drawEllipse(QRectF(0, -6, 34, 12));
            p.restore();
        }
        break;
    }
    case 60:  // umbrella
        fill(p, QColor(0x60, 0x10, 0x80), QColor(0xa0, 0x40, 0xd0));
        // The canopy is the upper half of the 88 x 70 box, from y 10 to its flat edge at y 45,
        // where the handle begins.
        p.drawChord(QRectF(6, 10, 88, 70), 0, 180 * 16);
        pen(p, QColor(0x60, 0x10, 0x80), 2);
        p.drawLine(QPointF(50, 10), QPointF(50, 45));
        pen(p, QColor(0x44, 0x44, 0x44), 5);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(50, 45), QPointF(50, 84));
        p.drawArc(QRectF(36, 76, 14, 16), 180 * 16, 180 * 16);
        break;
    case 61:  // vampire bat
    {
        // One closed outline: from the head point (50, 36) out along the left wing's top edge,
        // scalloped back along the bottom through (32, 62), (50, 68) and (68, 62), then up the
        // right wing and back to the start.
        QPainterPath bat;
        bat.moveTo(50, 36);
        bat.cubicTo(36, 20, 14, 22, 2, 34);
        bat.cubicTo(10, 42, 12, 52, 12, 60);
        bat.cubicTo(20, 54, 28, 56, 32, 62);
        bat.cubicTo(38, 56, 44, 58, 50, 68);
        bat.cubicTo(56, 58, 62, 56, 68, 62);
        bat.cubicTo(72, 56, 80, 54, 88, 60);
        bat.cubicTo(88, 52, 90, 42, 98, 34);
        bat.cubicTo(86, 22, 64, 20, 50, 36);
        fill(p, QColor(0x20, 0x10, 0x30), QColor(0x4a, 0x2a, 0x6a));
        p.drawPath(bat);
        // The head circle uses the same outline and fill and is drawn over the body.
        p.drawEllipse(QPointF(50, 42), 10, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0x40, 0x40));
        p.drawEllipse(QPointF(46, 40), 2.5, 2.5);
        p.drawEllipse(QPointF(54, 40), 2.5, 2.5);
        break;
    }
    case 62:
        hand(p, false);
        break;
    case 63:
        hand(p, true);
        break;
    case 64:
        ball(p, QColor(0xf0, 0x80, 0x20), QColor(0x5a, 0x2a, 0x00), false);
        break;
    case 65:  // dark cloud with rain
        cloud(p, QColor(0x90, 0x98, 0xa8), QColor(0x50, 0x58, 0x68), QColor(0x33, 0x38, 0x44));
        pen(p, QColor(0x30, 0x80, 0xe0), 4);
        // Raindrops slant left, each from (x, 78) to (x - 6, 94), below the cloud.
        for (int x : {30, 50, 70}) p.drawLine(QPointF(x, 78), QPointF(x - 6, 94));
        break;
    case 66:  // lightning
        fill(p, QColor(0xc0, 0x80, 0x00), QColor(0xff, 0xe0, 0x20));
        // A single seven-point polygon forms the zig-zag bolt.
        p.drawPolygon(QPolygonF{QPointF(58, 2), QPointF(20, 56), QPointF(46, 56), QPointF(34, 98),
                                QPointF(80, 40), QPointF(54, 40), QPointF(70, 2)});
        break;
    case 67:  // red heart
    {
        // The gradient is centred up-left, giving a highlight on the left lobe.
        QRadialGradient g(QPointF(36, 34), 60);
        g.setColorAt(0, QColor(0xff, 0x80, 0x90));
        g.setColorAt(1, QColor(0xd0, 0x10, 0x30));
        p.setPen(QPen(QColor(0x80, 0x00, 0x10), 3));
        p.setBrush(g);
        p.drawPath(heartPath(QPointF(50, 50), 100));
        break;
    }
    case 68:  // broken heart
    {
        // Splits one heart along a zig-zag crack: each side polygon is the crack plus the box
        // corners on that side, and intersecting the heart with it keeps that half. The halves are
        // drawn shifted in opposite directions, left by (-4, 2) and right by (4, -2), opening a
        // gap along the crack.
        QPainterPath heart = heartPath(QPointF(50, 50), 100);
        QPainterPath left, right;
        QPolygonF crack{QPointF(50, 30), QPointF(42, 46), QPointF(56, 58), QPointF(46, 72), QPointF(50, 90)};
        QPolygonF leftArea = crack;
        leftArea << QPointF(0, 100) << QPointF(0, 0) << QPointF(50, 0);
        QPolygonF rightArea = crack;
        rightArea << QPointF(100, 100) << QPointF(100, 0) << QPointF(50, 0);
        left.addPolygon(leftArea);
        right.addPolygon(rightArea);
        fill(p, QColor(0x60, 0x00, 0x10), QColor(0xb0, 0x18, 0x30));
        p.save();
        p.translate(-4, 2);
        p.drawPath(heart.intersected(left));
        p.restore();
        p.save();
        p.translate(4, -2);
        p.drawPath(heart.intersected(right));
        p.restore();
        break;
    }
    case 69:  // dollar
    {
        fill(p, QColor(0x1a, 0x6a, 0x1a), QColor(0x4a, 0xc0, 0x4a));
        // A 64-pixel sign centred over the whole box, drawn on top of the disc.
        p.drawEllipse(QPointF(50, 50), 44, 44);
        QFont f;
        f.setPixelSize(64);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, 100, 100), Qt::AlignCenter, QStringLiteral("$"));
        break;
    }
    case 70:  // sunflower
        pen(p, QColor(0x2e, 0x8a, 0x2e), 6);
        // Stem first, so the petal ring centred at (50, 42) and then the centre disc of radius 18
        // cover its top.
        p.drawLine(QPointF(50, 60), QPointF(50, 98));
        flower(p, QPointF(50, 42), QColor(0xff, 0xd0, 0x10), QColor(0xc0, 0x90, 0x00), 12, 26);
        fill(p, QColor(0x3a, 0x20, 0x08), QColor(0x6a, 0x40, 0x10));
        p.drawEllipse(QPointF(50, 42), 18, 18);
        break;
    default:
        break;
    }
}

}  // namespace assets::detail
