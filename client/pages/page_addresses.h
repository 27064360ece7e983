#pragma once
// The addresses of the service's web pages. Hosts are deployment settings kept in "lumafon.ini"
// of the program folder, section [service]; none has a built-in value:
//   WebHost      the service's web site: value-added page, advertisement panel, about-us page
//   AccountHost  the account site: top-up, call charges, nickname and password
//   FlightsPage, EducationPage, ShoppingPage   the partners' addresses
// The paths and query keys below are fixed by the service's sites.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kServiceSection = "service";
inline constexpr std::string_view kWebHostKey = "WebHost";
inline constexpr std::string_view kAccountHostKey = "AccountHost";
inline constexpr std::string_view kFlightsPageKey = "FlightsPage";
inline constexpr std::string_view kEducationPageKey = "EducationPage";
inline constexpr std::string_view kShoppingPageKey = "ShoppingPage";

// Service pages on the web host.
inline constexpr std::string_view kValueAddedPage = "tm.aspx";
inline constexpr std::string_view kAdvertisementPage = "chat/right.html";
inline constexpr std::string_view kAboutUsPage = "qiye/25.html";

// Account pages on the account host.
inline constexpr std::string_view kAccountPage = "/a2buser";
inline constexpr std::string_view kTopUpPath = "/a2buser/alipay/alipay.php?username=";
inline constexpr std::string_view kCallChargesPath = "/a2buser/userinfo.php?userlogin=";
inline constexpr std::string_view kPasswordKey = "&userpass=";

// The length cuts of the account addresses.
inline constexpr std::size_t kTopUpMaxLength = 79;
inline constexpr std::size_t kCallChargesAccountCut = 75;
inline constexpr std::size_t kCallChargesPasswordKeyCut = 85;

inline constexpr std::string_view kMailAddress = "mailto:";

struct ServiceHosts {
    std::string webHost;
    std::string accountHost;
    std::string flightsPage;
    std::string educationPage;
    std::string shoppingPage;
};

// The [service] section of "lumafon.ini"; missing keys stay empty.
ServiceHosts LoadServiceHosts(const std::filesystem::path& programFolder);

// A host setting as an address: blanks trimmed, "http://" put in front when it names no scheme.
// Empty stays empty (not set).
std::string HostAddress(std::string_view setting);

// The host followed by a path, with exactly one "/" between them; the host itself when the path
// is empty (the site's root page).
std::string JoinAddress(std::string_view host, std::string_view path);

// Percent-encodes everything but letters, digits and "-._~", so a value appended to a query can
// never start another parameter ("&") or end the query ("#").
std::string EncodeQueryValue(std::string_view value);

// Cuts an address to at most `length` bytes without leaving half a "%XX" escape or half a UTF-8
// character at the end.
std::string CutAddress(std::string address, std::size_t length);

// The top-up page for an account, cut to 79 characters (empty without a host).
std::string TopUpAddress(std::string_view accountHost, std::string_view account);

// The call-charges page: cut to 75 characters after the account and to 85 after "&userpass=",
// then the lower-case MD5 digest of the password, always whole. The result carries the digest:
// never log it or show it.
std::string CallChargesAddress(std::string_view accountHost, std::string_view account, std::string_view password);

// A page of the web host ("tm.aspx", "chat/right.html" ...); the root page for an empty path.
std::string ServicePageAddress(std::string_view webHost, std::string_view page);

}  // namespace orvane
