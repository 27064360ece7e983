// orvane: the Lumafon desktop client. Runs the client's start-up over the Qt windows, the Qt main
// loop and the Qt Ui port; the command line is the client's own:
//   orvane [user number] [password] [server host] [user to chat with]
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "client/core/settings_dialog.h"
#include "client/forms/desktop_client.h"
#include "client/forms/skin.h"
#include "client/pages/page_addresses.h"
#include "platform/program_folder.h"

namespace {

constexpr const char* kDefaultSkin = "bule";

}  // namespace

int main(int argc, char** argv) {
    // The pages' web engine, loaded from its plugin with the first page, shares its OpenGL contexts
    // with Qt's, which must be asked for before the application exists. It costs every start a
    // global OpenGL context (about 55 MB resident with Mesa), so it is asked for only where pages
    // can be shown at all: every page of the client lies on the deployment's web host.
    const platform::ProgramFolders folders = platform::programFolders();
    if (!orvane::LoadServiceHosts(folders.shipped).webHost.empty())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Lumafon"));  // also the window class the desktop entry names
    QGuiApplication::setDesktopFileName(QStringLiteral("lumafon"));
    app.setQuitOnLastWindowClosed(false);
    // The standard buttons of message boxes in Chinese ("确定", "取消" ...).
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    QFont font = app.font();
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"), font.family()});
    font.setPointSize(10);
    app.setFont(font);

    const QString programDir = QString::fromStdString(folders.shipped.string());
    const std::string skin = orvane::ChosenSkin(folders.data);
    forms::applySkin(programDir + "/MySkins/" + QString::fromStdString(skin.empty() ? kDefaultSkin : skin) +
                     "/skin.ini");

    forms::DesktopClient client(folders);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const orvane::StartResult result = client.start(args);
    if (result.decision == orvane::StartDecision::AnotherInstanceRunning) return 0;
    client.begin(result);
    const int code = client.loop().run();
    client.finish();
    return code;
}
