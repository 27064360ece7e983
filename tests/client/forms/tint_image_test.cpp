/*
 * Checks the RGB↔HSL conversions and TintImage, which recolours each pixel with the target hue
 * while keeping its lightness and alpha. The tests are table-driven, and SCOPED_TRACE names the
 * failing case.
 */
#include <gtest/gtest.h>

#include "client/forms/tint_image.h"

namespace {

// Hue is in degrees; saturation and lightness are percentages, each compared within 0.01.
struct ToHsl {
    int r, g, b;
    double h, s, l;
};

TEST(TintImage, RgbToHslFollowsTheSectorRules) {
    // For example, 64,128,192 has max 192 and min 64, so lightness is 256/2/255 = 50.196 and
    // saturation is 128/(255-|256-255|) = 50.394.
    const ToHsl cases[] = {
        {255, 0, 0, 0, 100, 50},       {0, 255, 0, 120, 100, 50},   {0, 0, 255, 240, 100, 50},
        {255, 0, 255, 300, 100, 50},   {210, 210, 210, 0, 0, 82.353}, {0, 0, 0, 0, 0, 0},
        {255, 255, 255, 0, 0, 100},    {64, 128, 192, 210, 50.394, 50.196},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        auto hsl = forms::rgbToHsl(c.r, c.g, c.b);
        EXPECT_NEAR(hsl.h, c.h, 0.01);
        EXPECT_NEAR(hsl.s, c.s, 0.01);
        EXPECT_NEAR(hsl.l, c.l, 0.01);
    }
}

struct ToRgb {
    double h, s, l;
    QRgb rgb;
};

TEST(TintImage, HslToRgbRoundsEachStepAndGivesBlackOutOfRange) {
    // Hue 360 or below zero, saturation above 100, and negative lightness all give black, so hue
    // must lie in [0, 360).
    const ToRgb cases[] = {
        {0, 100, 50, qRgb(255, 0, 0)},    {60, 100, 50, qRgb(255, 255, 0)},  {120, 100, 50, qRgb(0, 255, 0)},
        {210, 50, 50, qRgb(64, 128, 192)},  // 127.5 rounds up before desaturation
        {0, 0, 75, qRgb(192, 192, 192)},   {0, 100, 25, qRgb(128, 0, 0)},    {300, 100, 100, qRgb(255, 255, 255)},
        {360, 50, 50, qRgb(0, 0, 0)},      {-1, 50, 50, qRgb(0, 0, 0)},      {10, 101, 50, qRgb(0, 0, 0)},
        {10, 50, -0.5, qRgb(0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "," << c.s << "," << c.l);
        EXPECT_EQ(forms::hslToRgb(c.h, c.s, c.l), c.rgb);
    }
}

TEST(TintImage, PixelsTakeTheTargetHueAndKeepTheirLightness) {
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(128, 128, 128, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 255));
    // A nearly transparent black pixel comes back unchanged, with its alpha of 40 kept.
    image.setPixel(2, 0, qRgba(0, 0, 0, 40));
    QImage tinted = forms::TintImage(image, QColor(255, 0, 0));
    EXPECT_EQ(tinted.pixel(0, 0), qRgba(255, 1, 1, 255));  // lightness 50.2 pushes slightly towards white
    EXPECT_EQ(tinted.pixel(1, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(tinted.pixel(2, 0), qRgba(0, 0, 0, 40));
    // A null input image gives a null result.
    EXPECT_TRUE(forms::TintImage(QImage(), QColor(255, 0, 0)).isNull());
}

}  // namespace
