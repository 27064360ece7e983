/*
 * Owns the service links, one shared HTTP fetcher and the value-added window, and gives the main
 * window and the chat windows callbacks that reach them. The constructor creates the value-added
 * window at once. wire() must run before the window's links, about box or side panels work, and it
 * records the window that parents the about box. Every browser here opens its links through the
 * same ServiceLinks.
 */
#include "service_pages.h"

#include "about_form.h"
#include "chat_forms.h"
#include "main_window.h"
#include "page_browser.h"
#include "release_notice_form.h"

namespace forms {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ServicePages::ServicePages(platform::MainLoop& loop, platform::Ui& ui, platform::SettingsStore& store,
                           const std::filesystem::path& programFolder, orvane::ClientSettings& settings)
    : loop_(loop),
      store_(store),
      settings_(settings),
      programFolder_(programFolder),
      programDir_(QString::fromStdString(programFolder.string())),
      links_(ui, programFolder, settings),
      http_(std::make_shared<orvane::CurlHttpFetcher>()),
      valueAdded_(std::make_unique<Tzengzhi>(loop, http_, programDir_ + "/Pic/tray/1.png")) {
    // A function, not a value: the page address is looked up each time the window asks for it.
    valueAdded_->address = [this] { return links_.pageAddress(orvane::kValueAddedPage); };
    valueAdded_->notSetText = q(orvane::HostNotSetText(orvane::kWebHostKey));
    valueAdded_->browser()->openLink = [this](const std::string& address) { return links_.openAddress(address); };
}

ServicePages::~ServicePages() = default;

void ServicePages::wire(OrvaneMainWindow& window, ChatForms& chats, const std::function<void()>& exitClient) {
    window_ = &window;
    window.openLink = [this](orvane::ServiceLink link) { links_.open(link); };
    window.showValueAdded = [this] { showValueAdded(); };
    window.showAbout = [this] { showAbout(); };
    // exitClient is copied into the lambda, so the caller's function need not outlive wire().
    window.onlineUpdate = [this, exitClient] { orvane::RunOnlineUpdate(programFolder_, exitClient); };
    window.releaseNoticeDue = [this](const std::string& text) { releaseNoticeDue(text); };
    // Without a web host there is no advertisement to show: the side panel stays as it is.
    chats.makeSidePanel = [this](QWidget* parent) -> QWidget* {
        const std::string address = links_.pageAddress(orvane::kAdvertisementPage);
        if (address.empty()) return nullptr;
        // Each chat window gets its own panel, sharing the single HTTP fetcher with the
        // value-added window.
        auto* panel = new TfrmAdver(loop_, http_, address, {}, parent);
        panel->browser()->openLink = [this](const std::string& address) { return links_.openAddress(address); };
        return panel;
    };
}

void ServicePages::firstShow() {
    if (!links_.hosts().webHost.empty()) showValueAdded();
}

void ServicePages::showValueAdded() {
    if (valueAdded_->isVisible()) {
        // Shown again: the page loads again, as at every showing.
        valueAdded_->hide();
    }
    valueAdded_->show();
    valueAdded_->raise();
}

void ServicePages::showAbout() {
    // Modal and on the stack: exec() returns when the box closes, and the box is destroyed then.
    // window_ stays null until wire() runs.
    TAboutForm about(programDir_, window_);
    about.exec();
}

void ServicePages::releaseNoticeDue(const std::string& text) {
    if (!orvane::ReleaseNoticeAllowed(store_, notice_ && notice_->isVisible())) return;
    // Assigning a new notice destroys the one held before; declining further notices sets
    // dontShowUpdateNotices in the client settings.
    notice_ = std::make_unique<Tupinformationfrm>(
        orvane::ReleaseNotice(store_, text, [this] { settings_.dontShowUpdateNotices = true; }));
    notice_->rise();
}

}  // namespace forms
