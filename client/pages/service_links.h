#pragma once
// The main window's links to the service's web pages, the partners' pages and the mail program,
// and the online update. Addresses are opened in the default browser through the Ui port; a link
// whose host is not set tells the person which setting is missing instead of opening a broken
// address.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "client/core/client_settings.h"
#include "client/pages/page_addresses.h"
#include "platform/ui.h"

namespace orvane {

inline constexpr std::string_view kLinkCaption = "Lumafon";
// "... 设置 <key>。": the key names the missing setting.
inline constexpr std::string_view kHostNotSetText = "尚未设置该链接的网站地址，请在程序目录的 lumafon.ini 的 [service] 节中设置 ";
inline constexpr std::string_view kHostNotSetEnd = "。";

// The updater's file name in the program folder.
inline constexpr std::string_view kUpdaterProgram = "lumafon-update";

enum class ServiceLink {
    TopUp,        // "在线充值"
    CallCharges,  // "话费查询"
    Flights,      // "机票订购"
    Education,    // "网上教育"
    Shopping,     // "网上购物"
    Email,        // "Email"
    AboutUs,      // "关于我们" (tool button)
    AccountPage,  // "更改呢称/密码(&P)"
    Banner,       // the banner pictures: the web host's root page
};

// The text telling the person that a setting of [service] is missing.
std::string HostNotSetText(std::string_view key);

class ServiceLinks {
public:
    // `settings` gives the own account and password at the time a link is opened.
    ServiceLinks(platform::Ui& ui, std::filesystem::path programFolder, const ClientSettings& settings);

    // Reads [service] of "lumafon.ini" again (done at construction).
    void reload();
    const ServiceHosts& hosts() const { return hosts_; }

    // Opens the link in the default browser; false, after telling the person, when its host is not set.
    bool open(ServiceLink link);
    // A link of a shown page: opened in the default browser when it is a web or mail address.
    bool openAddress(const std::string& address);

    // The web host's pages for the value-added window and the advertisement panel; empty when the
    // web host is not set.
    std::string pageAddress(std::string_view page) const { return ServicePageAddress(hosts_.webHost, page); }

private:
    platform::Ui& ui_;
    std::filesystem::path programFolder_;
    const ClientSettings& settings_;
    ServiceHosts hosts_;
};

// "在线升级": starts the updater from the program folder, then runs `exitClient` (log out, close,
// end) whether or not the updater could be started.
void RunOnlineUpdate(const std::filesystem::path& programFolder, const std::function<void()>& exitClient);

}  // namespace orvane
