#pragma once
// TintImage: recolours a picture to a target colour's hue and saturation while every pixel keeps its
// own lightness; used on window frames and button pictures whenever the interface colour changes.

#include <QColor>
#include <QImage>

namespace forms {

struct Hsl {
    double h = 0;  // degrees, [0, 360)
    double s = 0;  // percent
    double l = 0;  // percent
};

Hsl rgbToHsl(int r, int g, int b);
// Returns black for h outside [0, 360) or s or l outside [0, 100].
QRgb hslToRgb(double h, double s, double l);

// An empty image is returned unchanged; alpha is kept where the picture has it.
QImage TintImage(const QImage& image, QColor colour);

}  // namespace forms
