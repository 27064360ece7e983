#include "web_pages_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPluginLoader>
#include <QStringList>

namespace forms {
namespace {

struct State {
    bool tried = false;
    bool failed = false;
    WebPageViewFactory* factory = nullptr;
    QString problem;
};

State& state() {
    static State s;
    return s;
}

QString pluginPath() {
    const QString chosen = qEnvironmentVariable("ORVANE_WEBPAGES_PLUGIN");
    if (!chosen.isEmpty()) return chosen;
    const QString installed = QCoreApplication::applicationDirPath() +
                              QStringLiteral("/../" LUMAFON_INSTALL_LIBDIR "/lumafon/liborvane-webpages.so");
    if (QFileInfo::exists(installed)) return QFileInfo(installed).canonicalFilePath();
    // The build tree's copy only for a program that runs from the build tree: an installed client
    // must not load a library from the folder it was once built in (that folder may be anyone's).
    const QString build = QFileInfo(QStringLiteral(LUMAFON_BUILD_DIR)).canonicalFilePath();
    const QString here = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    if (!build.isEmpty() && (here == build || here.startsWith(build + QLatin1Char('/'))))
        return QStringLiteral(LUMAFON_WEBPAGES_BUILD_PATH);
    return {};
}

}  // namespace

WebPageViewFactory* WebPages() {
    State& s = state();
    if (s.failed) return nullptr;
    if (!s.tried) {
        s.tried = true;
        const QString path = pluginPath();
        if (path.isEmpty()) {
            s.problem = QStringLiteral("the page view plugin liborvane-webpages.so is not installed");
            return nullptr;
        }
        QPluginLoader loader(path);
        QObject* instance = loader.instance();  // the library stays loaded for the process
        s.factory = instance ? qobject_cast<WebPageViewFactory*>(instance) : nullptr;
        if (!s.factory)
            s.problem = path + QStringLiteral(": ") +
                        (instance ? QStringLiteral("not a page view plugin") : loader.errorString());
    }
    return s.factory;
}

void WebPagesFailed() {
    State& s = state();
    s.failed = true;
    if (s.problem.isEmpty()) s.problem = QStringLiteral("the engine's render process failed");
}

QString WebPagesProblem() { return state().problem; }

}  // namespace forms
