#pragma once
// The desktop client's service pages put together: the links of the main window, the value-added
// window (made once at start, shown with the main window's first showing), the advertisement panel
// of each chat window, the about box, the release notice and the online update.

#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "client/core/client_settings.h"
#include "client/core/release_check.h"
#include "client/pages/service_links.h"
#include "platform/main_loop.h"
#include "platform/settings_store.h"
#include "platform/ui.h"

namespace forms {

class ChatForms;
class OrvaneMainWindow;
class Tupinformationfrm;
class Tzengzhi;

class ServicePages {
public:
    ServicePages(platform::MainLoop& loop, platform::Ui& ui, platform::SettingsStore& store,
                 const std::filesystem::path& programFolder, orvane::ClientSettings& settings);
    ~ServicePages();
    ServicePages(const ServicePages&) = delete;
    ServicePages& operator=(const ServicePages&) = delete;

    // Connects the main window's links and the chat windows' side panel; `exitClient` is the exit
    // command the online update ends with.
    void wire(OrvaneMainWindow& window, ChatForms& chats, const std::function<void()>& exitClient);
    // The main window's first showing: the value-added page, when the web host is set.
    void firstShow();

    void showValueAdded();
    void showAbout();
    // A due release notice: shown unless one shows already or the user declined them.
    void releaseNoticeDue(const std::string& text);

    orvane::ServiceLinks& links() { return links_; }
    Tzengzhi* valueAddedWindow() const { return valueAdded_.get(); }
    Tupinformationfrm* releaseNotice() const { return notice_.get(); }

private:
    platform::MainLoop& loop_;
    platform::SettingsStore& store_;
    orvane::ClientSettings& settings_;
    std::filesystem::path programFolder_;
    QString programDir_;
    orvane::ServiceLinks links_;
    std::shared_ptr<orvane::HttpFetcher> http_;
    std::unique_ptr<Tzengzhi> valueAdded_;
    std::unique_ptr<Tupinformationfrm> notice_;
    OrvaneMainWindow* window_ = nullptr;
};

}  // namespace forms
