// Generates the pictures and sounds of the program folder: lumafon-assetgen OUTDIR
#include <QGuiApplication>
#include <cstdio>

#include "pictures.h"
#include "sounds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = assets::writeFaces(dir);
    ok &= assets::writeChatImages(dir);
    ok &= assets::writeScenes(dir);
    ok &= assets::writeInterfacePictures(dir);
    ok &= assets::writePagePictures(dir);
    ok &= assets::writeSounds(dir.toStdString());
    if (!ok) std::fprintf(stderr, "lumafon-assetgen: some files could not be written under %s\n", argv[1]);
    return ok ? 0 : 1;
}
