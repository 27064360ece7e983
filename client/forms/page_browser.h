#pragma once
// The service's pages in the client. A page is shown in the web view of liborvane-webpages.so
// (style sheets, scripts, forms, TLS), loaded the first time a page is shown: navigation inside the
// page's site stays in the view, links leaving it go to the default browser, the right button
// opens no menu, and a page that could not be loaded shows a clear Chinese text. Where the engine
// cannot run (plugin missing, render process failing), the page opens in the default browser; the
// text view (the page fetched by the page loader: text, links and pictures, no scripts) stays for
// where no default browser starts either, and for the advertisement panel, which nobody asked to
// see in a browser. Tzengzhi, the value-added services window, and TfrmAdver, the advertisement
// panel of the chat windows, are built on it.

#include <QHash>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "client/pages/page_loader.h"

namespace forms {

class WebPageView;

// The text view: a page fetched by the page loader, its links handed on, the right button swallowed.
class PageTextView : public QTextBrowser {
    Q_OBJECT
public:
    PageTextView(platform::MainLoop& loop, std::shared_ptr<orvane::HttpFetcher> http, QWidget* parent = nullptr);

    void loadAddress(const std::string& address);
    void showMessage(const QString& text);
    // The web and mail links of the page, made absolute.
    std::function<void(const std::string& address)> openLink;
    bool loading() const { return loader_.busy(); }

protected:
    // The page's pictures come with the page from the web; nothing else is loaded, so a page never
    // makes the browser read a local file.
    QVariant loadResource(int type, const QUrl& name) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    orvane::PageLoader loader_;
    std::string address_;
    QHash<QUrl, QByteArray> pictures_;  // of the page shown, by their "src"
};

class PageBrowser : public QWidget {
    Q_OBJECT
public:
    // What stands in for the engine where it cannot run.
    enum class Fallback { SystemBrowser, TextView };

    PageBrowser(platform::MainLoop& loop, std::shared_ptr<orvane::HttpFetcher> http, Fallback fallback,
                QWidget* parent = nullptr);

    // Loads the address; an empty address (host not set) shows `notSetText` instead.
    void loadAddress(const std::string& address, const QString& notSetText);
    // Hands an address to the default browser; false when none started.
    std::function<bool(const std::string& address)> openLink;
    // The page went to the default browser instead of this view.
    std::function<void()> openedElsewhere;

    const std::string& address() const { return address_; }
    // The web view: made with the first page shown, gone again when the engine fails.
    WebPageView* webView() const { return web_; }
    PageTextView* textView() const { return text_; }
    bool showingWebView() const;

private:
    void showWeb();
    void fallBack();
    void showMessage(const QString& text);

    std::string address_;
    Fallback fallback_;
    QStackedLayout* stack_;
    PageTextView* text_;
    WebPageView* web_ = nullptr;
};

// "增值服务": a free-standing window of fixed size, centred on the screen, made once at start; each
// showing loads the value-added services page again.
class Tzengzhi : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "增值服务";
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 460;

    Tzengzhi(platform::MainLoop& loop, std::shared_ptr<orvane::HttpFetcher> http, const QString& iconPath);
    // The address to load at each showing (empty: the web host is not set) and what to say then.
    std::function<std::string()> address;
    QString notSetText;
    PageBrowser* browser() const { return browser_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    PageBrowser* browser_;
};

// The advertisement panel docked in a chat window's side panel; loads its page once, when made.
class TfrmAdver : public QWidget {
    Q_OBJECT
public:
    TfrmAdver(platform::MainLoop& loop, std::shared_ptr<orvane::HttpFetcher> http, const std::string& address,
              const QString& notSetText, QWidget* parent);
    PageBrowser* browser() const { return browser_; }

private:
    PageBrowser* browser_;
};

}  // namespace forms
