/*
 * Converts between RGB and HSL and uses the pair to recolour images: each pixel keeps its own
 * lightness and takes the target colour's hue and saturation. rgbToHsl returns degrees and
 * percents within the ranges hslToRgb accepts.
 */
#include "tint_image.h"

#include <algorithm>
#include <cmath>

namespace forms {

Hsl rgbToHsl(int red, int green, int blue) {
    const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    Hsl out;
    double l = (max + min) / 2;
    double h = 0, s = 0;
    // Grey has max == min, so hue and saturation stay 0. Example: (255,0,0) gives l=0.5, d=1,
    // s=1/(2-1-0)=1 and h=0, that is (0,100,50).
    if (max != min) {
        const double d = max - min;
        s = l < 0.5 ? d / (max + min) : d / (2 - max - min);
        // The hue sextant depends on which channel is largest; the third branch means blue is
        // largest.
        if (max == r)
            h = (g - b) / d;
        else if (max != g)
            h = (r - g) / d + 4;
        else
            h = (b - r) / d + 2;
        h /= 6;
        if (h < 0) h += 1;
    }
    out.h = h * 360;
    out.s = s * 100;
    out.l = l * 100;
    return out;
}

QRgb hslToRgb(double h, double s, double l) {
    if (h < 0 || h >= 360 || s < 0 || s > 100 || l < 0 || l > 100) return qRgb(0, 0, 0);
    auto round = [](double v) { return std::lround(v); };
    long c[3];
    // Pure hue first: one channel at 255 and one ramping by 4.25 per degree. Example: h=30 gives
    // (255,128,0), since lround takes 127.5 up.
    if (h <= 60) {
        c[0] = 255, c[1] = round(4.25 * h), c[2] = 0;
    } else if (h <= 120) {
        c[0] = round(255 - 4.25 * (h - 60)), c[1] = 255, c[2] = 0;
    } else if (h <= 180) {
        c[0] = 0, c[1] = 255, c[2] = round(4.25 * (h - 120));
    } else if (h <= 240) {
        c[0] = 0, c[1] = round(255 - 4.25 * (h - 180)), c[2] = 255;
    } else if (h <= 300) {
        c[0] = round(4.25 * (h - 240)), c[1] = 0, c[2] = 255;
    } else {
        c[0] = 255, c[1] = 0, c[2] = round(255 - 4.25 * (h - 300));
    }
    // Saturation pulls each channel toward 128 (s=50 takes 255 to 192 and 0 to 64). Lightness
    // above 50 then moves it toward 255, below 50 toward 0.
    const double desaturate = std::fabs(s - 100) / 100;
    const double f = (l - 50) / 50;
    for (long& channel : c) {
        channel = round(channel - (channel - 128) * desaturate);
        if (f > 0)
            channel = round(channel + f * (255 - channel));
        else if (f < 0)
            channel = round(channel + f * channel);
        channel = std::clamp(channel, 0L, 255L);
    }
    return qRgb(static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]));
}

QImage TintImage(const QImage& image, QColor colour) {
    if (image.isNull()) return image;
    const Hsl target = rgbToHsl(colour.red(), colour.green(), colour.blue());
    // The 32-bit formats let each scan line be read as QRgb values; each pixel's alpha is written
    // back unchanged.
    QImage out = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb px = line[x];
            const double lightness = rgbToHsl(qRed(px), qGreen(px), qBlue(px)).l;
            const QRgb tinted = hslToRgb(target.h, target.s, lightness);
            line[x] = qRgba(qRed(tinted), qGreen(tinted), qBlue(tinted), qAlpha(px));
        }
    }
    return out;
}

}  // namespace forms
