/*
 * Checks that assets::writeGif writes files Qt reads back as the same picture. The first test
 * builds patterned pictures of several sizes and colour counts, writes and reloads each, and
 * compares every pixel. The second gives the writer 1024 colours and bounds how far the reloaded
 * colours stray. Each test calls app() first, so one application object exists before any image is
 * written or read.
 */
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "gif_writer.h"

namespace {

QGuiApplication& app() {
    // Offscreen is set only when the variable is unset, so the tests run without a display while a
    // platform given in the environment still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because the application keeps references to argc and argv for its whole life; the
    // instance itself is built only on the first call.
    static int argc = 1;
    static char name[] = "assets_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication instance(argc, argv);
    return instance;
}

struct GifCase {
    const char* name;
    int width, height;
    // The pattern cycles through colour numbers 0 to colours - 1.
    int colours;  // distinct opaque colours in the picture
    bool withTransparency;
};

QImage pattern(const GifCase& c) {
    QImage image(c.width, c.height, QImage::Format_ARGB32);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // The linear pixel index picks the colour; with width 7 and 2 colours, pixel (3,1)
            // gets (3 + 7) % 2 = 0.
            int k = (x + y * c.width) % c.colours;
            // Colour number 1 gives (37, 91, 20).
            QRgb px = qRgb((k * 37) & 0xFF, (k * 91) & 0xFF, (k * 13 + 7) & 0xFF);
            // Every fifth anti-diagonal is fully transparent, starting with pixel (0,0).
            if (c.withTransparency && (x + y) % 5 == 0) px = qRgba(0, 0, 0, 0);
            image.setPixel(x, y, px);
        }
    return image;
}

TEST(GifWriter, PicturesReadBackPixelForPixel) {
    app();
    // Long runs force the LZW table past 4096 entries (clear codes), small ones test minimum code sizes.
    const GifCase cases[] = {
        {"single pixel", 1, 1, 1, false},
        {"two colours", 7, 3, 2, false},
        {"face size", 19, 19, 40, true},
        {"full palette", 64, 64, 255, true},
        {"large, table resets", 300, 200, 200, false},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage source = pattern(c);
        QString path = dir.filePath(QString("%1.gif").arg(c.name));
        ASSERT_TRUE(assets::writeGif(source, path));
        QImage back(path);
        ASSERT_FALSE(back.isNull());
        ASSERT_EQ(back.size(), source.size());
        // Converted so both pictures are read through pixel() in the same format.
        back = back.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                QRgb want = source.pixel(x, y), got = back.pixel(x, y);
                // A transparent pixel is checked only for zero alpha; opaque pixels compare red,
                // green and blue with alpha forced to 0xFF on both sides.
                if (qAlpha(want) == 0)
                    ASSERT_EQ(qAlpha(got), 0) << x << "," << y;
                else
                    ASSERT_EQ(got | 0xFF000000u, want | 0xFF000000u) << x << "," << y;
            }
    }
}

TEST(GifWriter, MoreThan255ColoursMapToTheNearestKeptColour) {
    app();
    QImage source(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) source.setPixel(x, y, qRgb(x * 8, y * 8, 128));  // 1024 colours
    QTemporaryDir dir;
    QString path = dir.filePath("many.gif");
    ASSERT_TRUE(assets::writeGif(source, path));
    QImage back = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(back.size(), source.size());
    long total = 0;
    int worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            QRgb a = source.pixel(x, y), b = back.pixel(x, y);
            // The error is the sum of absolute channel differences, so identical colours give 0.
            int error = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            total += error;
            worst = std::max(worst, error);
        }
    // The mean error over all 1024 pixels must stay below 32.
    EXPECT_LT(total / 1024.0, 32.0);
    EXPECT_LE(worst, 96);  // half a grid step per channel
}

}  // namespace
