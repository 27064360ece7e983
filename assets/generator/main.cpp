// Generates the pictures and sounds of the program folder: lumafon-assetgen OUTDIR; or the
// program's icons in the hicolor theme's layout: lumafon-assetgen --icons OUTDIR
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

#include "app_icon.h"
#include "pictures.h"
#include "sounds.h"

int main(int argc, char** argv) {
    const bool icons = argc == 3 && std::strcmp(argv[1], "--icons") == 0;
    if (argc != 2 && !icons) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER | --icons OUTDIR\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (icons) return assets::writeAppIcons(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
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
