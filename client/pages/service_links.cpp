/*
 * Builds the service's addresses from the hosts read out of the program folder's settings and
 * opens them with the desktop through the Ui port, or tells the person which setting is missing. A
 * ServiceLinks keeps its hosts until reload and reads account and password from the settings it
 * was given when a link is opened. RunOnlineUpdate starts the updater detached and then ends the
 * client.
 */
#include "client/pages/service_links.h"

#include "client/pages/page_loader.h"
#include "platform/process.h"
#include "platform/program_folder.h"

namespace orvane {

std::string HostNotSetText(std::string_view key) {
    // The key goes between the fixed lead text and the closing mark.
    return std::string(kHostNotSetText) + std::string(key) + std::string(kHostNotSetEnd);
}

ServiceLinks::ServiceLinks(platform::Ui& ui, std::filesystem::path programFolder, const ClientSettings& settings)
    : ui_(ui), programFolder_(std::move(programFolder)), settings_(settings) {
    reload();
}

void ServiceLinks::reload() { hosts_ = LoadServiceHosts(programFolder_); }

bool ServiceLinks::open(ServiceLink link) {
    std::string address;
    std::string_view missingKey;
    // Each case sets the address and the key named when that address comes out empty; Email sets
    // no key, so a message for it would name none.
    switch (link) {
        case ServiceLink::TopUp:
            address = TopUpAddress(hosts_.accountHost, settings_.userNumber);
            missingKey = kAccountHostKey;
            break;
        case ServiceLink::CallCharges:
            // Carries the password digest: opened, never logged or shown.
            address = CallChargesAddress(hosts_.accountHost, settings_.userNumber, settings_.password);
            missingKey = kAccountHostKey;
            break;
        case ServiceLink::AccountPage:
            address = JoinAddress(hosts_.accountHost, kAccountPage);
            missingKey = kAccountHostKey;
            break;
        case ServiceLink::Flights:
            address = HostAddress(hosts_.flightsPage);
            missingKey = kFlightsPageKey;
            break;
        case ServiceLink::Education:
            address = HostAddress(hosts_.educationPage);
            missingKey = kEducationPageKey;
            break;
        case ServiceLink::Shopping:
            address = HostAddress(hosts_.shoppingPage);
            missingKey = kShoppingPageKey;
            break;
        case ServiceLink::Email:
            address = kMailAddress;
            break;
        case ServiceLink::AboutUs:
            address = ServicePageAddress(hosts_.webHost, kAboutUsPage);
            missingKey = kWebHostKey;
            break;
        case ServiceLink::Banner:
            address = ServicePageAddress(hosts_.webHost, {});
            missingKey = kWebHostKey;
            break;
    }
    // An empty address counts as an unset host: the browser is not opened and the caller gets
    // false.
    if (address.empty()) {
        ui_.messageBox(std::string(kLinkCaption), HostNotSetText(missingKey), platform::Buttons::Ok,
                       platform::Icon::Information);
        return false;
    }
    ui_.openWithDesktop(address);
    return true;
}

bool ServiceLinks::openAddress(const std::string& address) {
    // Addresses that PageLinkAllowed rejects are not opened; otherwise the result is whatever the
    // desktop open reports.
    if (!PageLinkAllowed(address)) return false;
    return ui_.openWithDesktop(address);
}

void RunOnlineUpdate(const std::filesystem::path& programFolder, const std::function<void()>& exitClient) {
    // The updater lies in the program folder, or, installed, beside the client's executable in bin/.
    // A missing updater changes nothing: the client still logs out and ends.
    std::error_code ec;
    std::filesystem::path updater = programFolder / kUpdaterProgram;
    if (!std::filesystem::exists(updater, ec)) updater = platform::executableFolder() / kUpdaterProgram;
    platform::startDetached(updater.string(), {"--home", programFolder.string()});
    if (exitClient) exitClient();
}

}  // namespace orvane
