#pragma once
// The service's pages in the client: a text browser that shows a page fetched by the page loader
// (off the main thread), hands its links to the default browser, swallows the right button and
// shows a clear Chinese text instead of a page that could not be loaded. Tzengzhi, the value-added
// services window, and TfrmAdver, the advertisement panel of the chat windows, are built on it.

#include <QHash>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "client/pages/page_loader.h"

namespace forms {

class PageBrowser : public QTextBrowser {
    Q_OBJECT
public:
    PageBrowser(platform::MainLoop& loop, std::shared_ptr<orvane::HttpFetcher> http, QWidget* parent = nullptr);

    // Loads the address; an empty address (host not set) shows `notSetText` instead.
    void loadAddress(const std::string& address, const QString& notSetText);
    // The web and mail links of the page, made absolute.
    std::function<void(const std::string& address)> openLink;
    bool loading() const { return loader_.busy(); }
    const std::string& address() const { return address_; }

protected:
    // The page's pictures come with the page from the web; nothing else is loaded, so a page never
    // makes the browser read a local file.
    QVariant loadResource(int type, const QUrl& name) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showMessage(const QString& text);

    orvane::PageLoader loader_;
    std::string address_;
    QHash<QUrl, QByteArray> pictures_;  // of the page shown, by their "src"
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
