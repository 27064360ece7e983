// orvane: the Lumafon desktop client. Runs the client's start-up over the Qt windows, the Qt main
// loop and the Qt Ui port; the command line is the client's own:
//   orvane [user number] [password] [server host] [user to chat with]
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "client/core/orvane_main.h"
#include "client/core/session.h"
#include "client/core/settings_dialog.h"
#include "client/forms/conversation_host.h"
#include "client/forms/main_window.h"
#include "client/forms/notice_window.h"
#include "client/forms/qt_main_loop.h"
#include "client/forms/qt_ui.h"
#include "client/forms/skin.h"
#include "client/forms/tray_icon.h"
#include "platform/device_probe.h"
#include "platform/program_folder.h"

namespace {

constexpr const char* kDefaultSkin = "bule";

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Lumafon"));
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

    const std::filesystem::path folder = platform::programFolder();
    const QString programDir = QString::fromStdString(folder.string());
    const std::string skin = orvane::ChosenSkin(folder);
    forms::applySkin(programDir + "/MySkins/" + QString::fromStdString(skin.empty() ? kDefaultSkin : skin) + "/skin.ini");

    auto loop = forms::makeQtMainLoop();
    forms::TrayIcon tray(programDir + "/Pic/tray");
    forms::QtUi ui(&tray);
    forms::OrvaneMainWindow window(programDir, tray);
    ui.setMainWindow(&window);

    platform::SettingsStore store(platform::SettingsStore::defaultPath());
    orvane::NullTerminalPort terminal;
    platform::SystemAudioProbe audio;
    platform::SystemVideoProbe video;
    orvane::CurlHttpFetcher http;
    orvane::MainServices services{*loop,  ui,   store,  folder, terminal, audio, video, platform::systemClock(),
                                  http,   window, orvane::ResolveIPv4, {}, platform::SingleInstance::nameFor(store.file())};
    orvane::TOrvaneMain main(services);

    orvane::SessionOptions options;
    options.programPath = QCoreApplication::applicationFilePath().toStdString();
    options.labelFits = [&window](const std::string& text) { return window.labelFits(text); };
    options.loadSkin = [](const std::filesystem::path& ini) { forms::applySkin(QString::fromStdString(ini.string())); };
    orvane::Session session(main, window, options);
    window.bind(main, session);

    forms::ConversationHost conversations(main, session, programDir);
    window.showChat = [&](orvane::ChatWindowKey key) { conversations.showChat(key); };
    window.applyColour = [&](bool) {
        conversations.setInterfaceColour(window.interfaceColour());
        forms::NoticeWindow::setInterfaceColour(window.interfaceColour());
    };

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const orvane::StartResult result = main.start(args);
    if (result.decision == orvane::StartDecision::AnotherInstanceRunning) return 0;
    main.installEventActions(session);
    main.startDeviceWatch(session);
    window.show();
    orvane::RunStartDecision(result, main, session);
    const int code = loop->run();
    main.destroy();
    return code;
}
