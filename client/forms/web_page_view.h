#pragma once
// The web view of the service pages as the client sees it. The browser engine lives in a plugin
// library (liborvane-webpages.so) that the client loads the first time it shows a page, so a client
// that never shows one never maps the engine; the client binary links none of it.

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <QtPlugin>
#include <functional>

namespace forms {

class WebPageView : public QWidget {
public:
    using QWidget::QWidget;

    // Loads `address`; its site (the host) is where the view's own navigation may go.
    virtual void load(const QUrl& address) = 0;
    // The text of the page shown, as the engine reads it out of the document.
    virtual void plainText(std::function<void(const QString&)> done) = 0;
    // Runs a script in the page shown and hands back its result.
    virtual void runScript(const QString& script, std::function<void(const QVariant&)> done) = 0;

    // A link, form or script of the page heads off the page's site (or to a new window).
    std::function<void(const QUrl&)> leaveSite;
    // The load of the page ended: false when it could not be loaded (network, HTTP error status).
    std::function<void(bool ok)> loadFinished;
    // The engine cannot show pages here: its render process could not start or ended abnormally.
    std::function<void()> engineFailed;
};

class WebPageViewFactory {
public:
    virtual ~WebPageViewFactory() = default;
    virtual WebPageView* createView(QWidget* parent) = 0;
};

}  // namespace forms

#define ORVANE_WEB_PAGE_VIEW_FACTORY_IID "io.lumafon.orvane.WebPageViewFactory/1"
Q_DECLARE_INTERFACE(forms::WebPageViewFactory, ORVANE_WEB_PAGE_VIEW_FACTORY_IID)
