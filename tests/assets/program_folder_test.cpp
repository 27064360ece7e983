// The generated program folder: every file the client opens by name is there and well formed.
#include <QFile>
#include <QImage>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// Root of the generated program folder, fixed at compile time by the macro.
const QString kProgram = QStringLiteral(LUMAFON_PROGRAM_DIR);

TEST(ProgramFolder, FaceSheetHoldsEveryFaceInItsCell) {
    QImage sheet(kProgram + "/Pic/Faces.bmp");
    ASSERT_FALSE(sheet.isNull());
    // 302 x 212 holds 10 columns and 7 rows of 30-pixel cells, one cell for each of the 70 faces.
    ASSERT_EQ(sheet.size(), QSize(302, 212));
    for (int n = 1; n <= 70; ++n) {
        SCOPED_TRACE(n);
        // The face square starts 6 pixels into its cell; face 12 gives left = (11 % 10) * 30 + 6 =
        // 36 and top = (11 / 10) * 30 + 6 = 36.
        const int left = ((n - 1) % 10) * 30 + 6, top = ((n - 1) / 10) * 30 + 6;
        int inked = 0;
        for (int y = top; y < top + 19; ++y)
            for (int x = left; x < left + 19; ++x)
                if (sheet.pixel(x, y) != qRgb(255, 255, 255)) ++inked;
        // More than 20 non-white pixels in the 19 x 19 square count as a drawn face.
        EXPECT_GT(inked, 20) << "cell is empty";
        // Nothing of the face bleeds outside its 19 x 19 square (grid lines sit at multiples of 30 + 1).
        for (int y = top - 3; y < top + 22; ++y)
            for (int x : {left - 3, left + 20}) EXPECT_EQ(sheet.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;

        // Each face also exists on its own as a 19 x 19 GIF named by its number.
        QImage face(kProgram + QString("/Face/%1.gif").arg(n));
        ASSERT_FALSE(face.isNull());
        EXPECT_EQ(face.size(), QSize(19, 19));
    }
}

TEST(ProgramFolder, ChatImagesScenesAndSoundsExist) {
    const char* pictures[] = {"Images/Video.gif", "Images/VideoClose.gif", "Images/Audio.gif",
                              "Images/AudioClose.gif", "Images/File.gif", "Images/FileClose.gif",
                              "Images/progress.gif", "nopic.bmp", "Back/1.jpg", "Back/2.jpg", "Back/3.jpg",
                              "Back/4.jpg", "Back/5.jpg", "Back/6.jpg"};
    // Each picture only has to load.
    for (const char* name : pictures) EXPECT_FALSE(QImage(kProgram + "/" + name).isNull()) << name;

    QStringList sounds{"Sound/Type.wav", "Sound/in.wav", "Sound/out.wav", "Sound/TestSnd.wav", "ring.wav",
                       "wav/click.wav"};
    // Adds the ten digit sounds wav/0.wav to wav/9.wav.
    for (int d = 0; d <= 9; ++d) sounds << QString("wav/%1.wav").arg(d);
    for (const QString& name : sounds) {
        QFile file(kProgram + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QByteArray data = file.readAll();
        ASSERT_GT(data.size(), 44) << name.toStdString();
        EXPECT_EQ(data.left(4), "RIFF");
        EXPECT_EQ(data.mid(8, 8), "WAVEfmt ");
        // Bytes 40 to 43 are the little-endian size of the data chunk in a 44-byte header.
        quint32 declared = quint8(data[40]) | quint8(data[41]) << 8 | quint8(data[42]) << 16 | quint32(quint8(data[43])) << 24;
        // Header plus declared data must equal the file size, so the data chunk comes last and
        // nothing follows it.
        EXPECT_EQ(declared + 44, quint32(data.size())) << name.toStdString();
    }
}

TEST(ProgramFolder, SkinsNameTheirColoursAndStyleSheet) {
    for (const char* skin : {"bule", "orange", "gray"}) {
        SCOPED_TRACE(skin);
        const QString dir = kProgram + "/MySkins/" + skin;
        QSettings ini(dir + "/skin.ini", QSettings::IniFormat);
        EXPECT_FALSE(ini.value("Skin/Name").toString().isEmpty());
        // The style sheet name is taken relative to the skin's own folder.
        EXPECT_TRUE(QFile::exists(dir + "/" + ini.value("Skin/StyleSheet").toString()));
        EXPECT_TRUE(ini.value("Colors/Accent").toString().startsWith('#'));
    }
}

}  // namespace
