/*
 * Shows service pages in a stacked layout that holds a text view and, once an engine is available,
 * a web view. PageTextView fetches a page through the page loader, keeps its pictures by source
 * URL for loadResource, shows an error text when no HTML arrived, and hands clicked links, made
 * absolute against the page address, to openLink when the link check allows them. PageBrowser
 * makes the web view on its first non-empty load; when no engine exists or it fails, it turns to
 * the default browser or to the text view, as its Fallback says. Tzengzhi reloads its page on
 * every showing, while TfrmAdver loads its page once, in its constructor.
 */
#include "page_browser.h"

#include "web_page_view.h"
#include "web_pages_loader.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace forms {
namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Centred, in the colours of the client's notices, for the texts shown in place of a page.
QString messagePage(const QString& text) {
    // The text is HTML-escaped, so characters such as < or & show as written.
    return QStringLiteral("<table width='100%' height='100%'><tr><td align='center' valign='middle'>"
                          "<p style='color:#4180b8; font-size:11pt;'>%1</p></td></tr></table>")
        .arg(text.toHtmlEscaped());
}

}  // namespace

PageTextView::PageTextView(platform::MainLoop& loop, std::shared_ptr<orvane::HttpFetcher> http, QWidget* parent)
    : QTextBrowser(parent), loader_(loop, std::move(http)) {
    // The browser never follows links itself; anchorClicked is the only path, so every click goes
    // through the link check.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        // Relative links resolve against address_, the address last loaded.
        const QUrl absolute = QUrl(QString::fromStdString(address_)).resolved(link);
        const std::string target = absolute.toString().toStdString();
        if (orvane::PageLinkAllowed(target) && openLink) openLink(target);
    });
}

void PageTextView::loadAddress(const std::string& address) {
    address_ = address;
    loader_.load(address, [this](const orvane::LoadedPage& page) {
        // The previous page's pictures are dropped on every result, so loadResource only serves
        // pictures of the current page.
        pictures_.clear();
        for (const auto& [source, bytes] : page.pictures)
            pictures_.insert(QUrl(QString::fromStdString(source)), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        // No HTML means the load failed, and the error text takes the page's place.
        if (page.html)
            setHtml(QString::fromStdString(*page.html));
        else
            showMessage(q(orvane::kPageErrorText));
    });
}

void PageTextView::showMessage(const QString& text) { setHtml(messagePage(text)); }

QVariant PageTextView::loadResource(int type, const QUrl& name) {
    // Non-image resources and images that didn't come with the page both give an empty variant, so
    // nothing is fetched or read here.
    if (type != QTextDocument::ImageResource) return {};
    const auto it = pictures_.constFind(name);
    if (it == pictures_.constEnd()) return {};
    const QImage picture = QImage::fromData(*it);
    // Bytes that don't decode as an image also give an empty variant.
    return picture.isNull() ? QVariant() : QVariant(picture);
}

void PageTextView::mousePressEvent(QMouseEvent* event) {
    // Right-button presses and releases are consumed here, as is the context menu event below, so
    // the right button neither selects nor opens a menu.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTextBrowser::mousePressEvent(event);
}

void PageTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTextBrowser::mouseReleaseEvent(event);
}

void PageTextView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

PageBrowser::PageBrowser(platform::MainLoop& loop, std::shared_ptr<orvane::HttpFetcher> http, Fallback fallback,
                         QWidget* parent)
    : QWidget(parent), fallback_(fallback), stack_(new QStackedLayout(this)), text_(new PageTextView(loop, std::move(http), this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    // The text view is always in the stack; the web view is added only when it is first needed.
    stack_->addWidget(text_);
    // The lambda reads PageBrowser::openLink at click time, so openLink can be set after
    // construction.
    text_->openLink = [this](const std::string& target) {
        if (openLink) openLink(target);
    };
}

void PageBrowser::loadAddress(const std::string& address, const QString& notSetText) {
    address_ = address;
    // An empty address never creates the web view.
    if (address.empty()) {
        showMessage(notSetText);
        return;
    }
    // The view is made once and reused; after an engine failure web_ is null again, so the next
    // load tries to make a new one.
    if (!web_) {
        WebPageViewFactory* engine = WebPages();
        // A null factory means no engine is available, and the page goes straight to the fallback.
        if (!engine) {
            fallBack();
            return;
        }
        web_ = engine->createView(this);
        stack_->addWidget(web_);
        web_->leaveSite = [this](const QUrl& link) {
            const std::string target = link.toString().toStdString();
            // Links leaving the site get the same check as the text view's links.
            if (orvane::PageLinkAllowed(target) && openLink) openLink(target);
        };
        web_->loadFinished = [this](bool ok) {
            if (ok)
                showWeb();
            else
                showMessage(q(orvane::kPageErrorText));
        };
        web_->engineFailed = [this] {
            WebPagesFailed();
            // The view goes once its signal has returned; the page takes the fallback.
            web_->hide();
            web_->deleteLater();
            web_ = nullptr;
            fallBack();
        };
    }
    // The web view is shown before its load finishes; a failed load then swaps in the error text.
    showWeb();
    web_->load(QUrl(QString::fromStdString(address)));
}

void PageBrowser::showWeb() { stack_->setCurrentWidget(web_); }

bool PageBrowser::showingWebView() const { return web_ && stack_->currentWidget() == web_; }

void PageBrowser::showMessage(const QString& text) {
    text_->showMessage(text);
    stack_->setCurrentWidget(text_);
}

void PageBrowser::fallBack() {
    stack_->setCurrentWidget(text_);
    // With SystemBrowser, openLink's result decides the outcome: true means a browser started.
    // False, no openLink or the TextView fallback all load the page in the text view.
    if (fallback_ == Fallback::SystemBrowser && openLink && openLink(address_)) {
        if (openedElsewhere) openedElsewhere();
        return;
    }
    text_->loadAddress(address_);
}

Tzengzhi::Tzengzhi(platform::MainLoop& loop, std::shared_ptr<orvane::HttpFetcher> http, const QString& iconPath)
    : QWidget(nullptr, Qt::Window) {
    setObjectName("Tzengzhi");
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(QIcon(iconPath));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    browser_ = new PageBrowser(loop, std::move(http), PageBrowser::Fallback::SystemBrowser, this);
    browser_->setObjectName("WebBrowser");
    // Shown in the default browser instead: this window has nothing to show.
    browser_->openedElsewhere = [this] { QTimer::singleShot(0, this, &QWidget::hide); };
    layout->addWidget(browser_);
}

void Tzengzhi::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centred on the whole screen, not the available area: on a 1920×1080 screen, x = (1920 -
        // 620) / 2 = 650 and y = (1080 - 460) / 2 = 310.
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
    // The address function is called on every show, so a host set later takes effect at the next
    // showing; with no function, the not-set text is shown.
    browser_->loadAddress(address ? address() : std::string(), notSetText);
}

TfrmAdver::TfrmAdver(platform::MainLoop& loop, std::shared_ptr<orvane::HttpFetcher> http, const std::string& address,
                     const QString& notSetText, QWidget* parent)
    : QWidget(parent) {
    setObjectName("frmAdver");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    browser_ = new PageBrowser(loop, std::move(http), PageBrowser::Fallback::TextView, this);
    browser_->setObjectName("AdverBrowser");
    layout->addWidget(browser_);
    // The panel has no show handler, so this is its only load.
    browser_->loadAddress(address, notSetText);
}

}  // namespace forms
