#pragma once
// Reading and driving a page in the service pages' web view from a GUI test: the engine answers
// asynchronously, so each helper runs the Qt event loop until the answer is in.

#include <QString>
#include <QTest>
#include <QVariant>
#include <gtest/gtest.h>
#include <string>

#include "client/forms/page_browser.h"
#include "client/forms/web_page_view.h"
#include "tests/client/forms/gui_test_main.h"

namespace webtest {

inline constexpr int kLong = 60000;  // the engine starts its processes on a loaded 2-core machine

// What the engine reads out of the page shown ("" while the view has none).
inline QString pageText(forms::PageBrowser& browser) {
    if (!browser.webView()) return {};
    QString text;
    bool done = false;
    browser.webView()->plainText([&](const QString& t) {
        text = t;
        done = true;
    });
    guitest::waitFor([&] { return done; }, kLong);
    return text;
}

inline QVariant script(forms::PageBrowser& browser, const QString& code) {
    QVariant result;
    bool done = false;
    browser.webView()->runScript(code, [&](const QVariant& r) {
        result = r;
        done = true;
    });
    guitest::waitFor([&] { return done; }, kLong);
    return result;
}

// Clicks the middle of an element of the page with the mouse, as a person would.
inline void clickElement(forms::PageBrowser& browser, const QString& id) {
    const QVariantList box = script(browser, QStringLiteral("(function () { const r = document.getElementById('%1')"
                                                             ".getBoundingClientRect(); return [r.x + r.width / 2, "
                                                             "r.y + r.height / 2]; })()").arg(id)).toList();
    ASSERT_EQ(box.size(), 2) << id.toStdString();
    const QPoint at(box[0].toInt(), box[1].toInt());
    QWidget* surface = browser.webView()->childAt(at);  // the engine's drawing surface
    ASSERT_TRUE(surface);
    const QPoint inside = surface->mapFrom(browser.webView(), at);
    QTest::mousePress(surface, Qt::LeftButton, {}, inside);
    QTest::qWait(50);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, inside);
}

inline bool showsText(forms::PageBrowser& browser, const QString& text) {
    return guitest::waitFor([&] { return browser.showingWebView() && pageText(browser).contains(text); }, kLong);
}

// Loads a page and waits until the view shows that very page (not the one before it) with `text`.
inline bool loadAndShow(forms::PageBrowser& browser, const std::string& address, const QString& text) {
    browser.loadAddress(address, {});
    return guitest::waitFor([&] {
        return browser.showingWebView() && script(browser, "location.href").toString().toStdString() == address &&
               script(browser, "document.readyState").toString() == QLatin1String("complete") &&
               pageText(browser).contains(text);
    }, kLong);
}

}  // namespace webtest
