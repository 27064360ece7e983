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
    return QStringLiteral(LUMAFON_WEBPAGES_BUILD_PATH);
}

}  // namespace

WebPageViewFactory* WebPages() {
    State& s = state();
    if (s.failed) return nullptr;
    if (!s.tried) {
        s.tried = true;
        const QString path = pluginPath();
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
