// liborvane-webpages.so: the service pages' web view on Qt WebEngine, loaded by the client the first
// time it shows a page. Navigation inside the page's site stays in the view; a link, form or script
// that heads elsewhere is handed to the client (which opens the system browser); the right button
// opens no menu.
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <unistd.h>

#include "client/forms/web_page_view.h"

namespace {

bool sameSite(const QUrl& a, const QUrl& b) {
    return !a.host().isEmpty() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
}

bool webScheme(const QUrl& url) { return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"); }

// The page of the view: decides where each navigation goes.
class SitePage : public QWebEnginePage {
public:
    SitePage(forms::WebPageView& owner, QObject* parent) : QWebEnginePage(parent), owner_(owner) {}
    QUrl site;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // Frames inside the page (advertising, maps) may come from anywhere on the web.
        if (!isMainFrame) return webScheme(url) || url.scheme() == QLatin1String("about");
        // The client's own loads, reloads and the server's redirections stay.
        if (type == NavigationTypeTyped || type == NavigationTypeReload || type == NavigationTypeBackForward ||
            type == NavigationTypeRedirect)
            return webScheme(url) || url.scheme() == QLatin1String("about");
        if (webScheme(url) && sameSite(url, site)) return true;
        if (owner_.leaveSite) owner_.leaveSite(url);
        return false;
    }

private:
    forms::WebPageView& owner_;
};

class EngineView : public forms::WebPageView {
public:
    explicit EngineView(QWidget* parent) : WebPageView(parent), view_(new QWebEngineView(this)) {
        page_ = new SitePage(*this, view_);
        view_->setPage(page_);
        // A page that does not name its encoding is read as UTF-8 (GBK pages of the service's site say
        // they are GB2312 or GBK).
        page_->settings()->setDefaultTextEncoding(QStringLiteral("UTF-8"));
        view_->setContextMenuPolicy(Qt::NoContextMenu);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
        QObject::connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            // A load replaced by another one ends "stopped": only the last one counts.
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && loadFinished) loadFinished(true);
            if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && loadFinished) loadFinished(false);
        });
        // A new window (target="_blank", window.open) is not made: a page of the site comes into this
        // view, any other goes where a link leaving the site would.
        QObject::connect(page_, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
            const QUrl url = request.requestedUrl();
            if (webScheme(url) && sameSite(url, page_->site))
                page_->load(url);
            else if (leaveSite)
                leaveSite(url);
        });
        QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, this,
                         [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                             if (status != QWebEnginePage::NormalTerminationStatus && engineFailed) engineFailed();
                         });
    }

    void load(const QUrl& address) override {
        page_->site = address;
        page_->load(address);
    }
    void plainText(std::function<void(const QString&)> done) override {
        page_->toPlainText([done = std::move(done)](const QString& text) { done(text); });
    }
    void runScript(const QString& script, std::function<void(const QVariant&)> done) override {
        page_->runJavaScript(script, [done = std::move(done)](const QVariant& result) { done(result); });
    }

private:
    QWebEngineView* view_;
    SitePage* page_ = nullptr;
};

}  // namespace

class WebPagesPlugin : public QObject, public forms::WebPageViewFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ORVANE_WEB_PAGE_VIEW_FACTORY_IID)
    Q_INTERFACES(forms::WebPageViewFactory)
public:
    WebPagesPlugin() {
        // The engine's sandbox refuses to run as root; only then does it go (read when the engine starts).
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    forms::WebPageView* createView(QWidget* parent) override { return new EngineView(parent); }
};

#include "web_pages_plugin.moc"
