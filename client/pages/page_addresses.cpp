/*
 * Turns the deployment's host settings into the service's page addresses. Settings are read from
 * the ini file and trimmed, given a scheme when they lack one, and joined to fixed paths. Account
 * names are percent-encoded before they enter a query. The account addresses are then cut to fixed
 * lengths without leaving a broken escape or a partial UTF-8 character at the end, and the
 * call-charges digest is appended after every cut.
 */
#include "client/pages/page_addresses.h"

#include "platform/ini_file.h"
#include "platform/text.h"
#include "protocol/cipher.h"
#include "protocol/message_key.h"

namespace orvane {

ServiceHosts LoadServiceHosts(const std::filesystem::path& programFolder) {
    const auto ini = platform::IniFile::load(programFolder / kDeploymentIniName);
    // Values are trimmed here, so a setting holding only blanks counts as not set.
    auto read = [&](std::string_view key) { return platform::TrimBlanks(ini.value(kServiceSection, key)); };
    return {read(kWebHostKey), read(kAccountHostKey), read(kFlightsPageKey), read(kEducationPageKey),
            read(kShoppingPageKey)};
}

std::string HostAddress(std::string_view setting) {
    std::string host = platform::TrimBlanks(std::string(setting));
    if (host.empty()) return host;
    if (host.find("://") == std::string::npos) host.insert(0, "http://");
    return host;
}

std::string JoinAddress(std::string_view host, std::string_view path) {
    std::string address = HostAddress(host);
    // An unset host gives an empty address whatever the path, and an empty path leaves the host as
    // given.
    if (address.empty() || path.empty()) return address;
    while (!address.empty() && address.back() == '/') address.pop_back();
    if (path.front() != '/') address += '/';
    address += path;
    return address;
}

std::string EncodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: a blank (0x20) becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string CutAddress(std::string address, std::size_t length) {
    if (address.size() <= length) return address;
    address.resize(length);
    // A "%" in the last two places starts an escape the cut broke.
    for (std::size_t back = 1; back <= 2 && back <= address.size(); ++back)
        if (address[address.size() - back] == '%') {
            // Example: "ab%2F" cut to 4 gives "ab%2", whose "%" is two from the end, so the result
            // is "ab".
            address.resize(address.size() - back);
            break;
        }
    // A UTF-8 lead byte whose continuation bytes were cut off.
    std::size_t i = address.size();
    while (i > 0 && (static_cast<unsigned char>(address[i - 1]) & 0xC0) == 0x80) --i;
    // Example: "x" followed by the first two bytes of a three-byte character: the scan stops at
    // the lead byte 0xE4, which needs 3 bytes but has 2, so only "x" remains.
    if (i > 0 && static_cast<unsigned char>(address[i - 1]) >= 0xC0) {
        const unsigned char lead = static_cast<unsigned char>(address[i - 1]);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (address.size() - (i - 1) < need) address.resize(i - 1);
    }
    return address;
}

std::string TopUpAddress(std::string_view accountHost, std::string_view account) {
    // The check is needed here because JoinAddress returns empty for an unset host, which would
    // leave the bare encoded account as the address.
    if (HostAddress(accountHost).empty()) return {};
    return CutAddress(JoinAddress(accountHost, kTopUpPath) + EncodeQueryValue(account), kTopUpMaxLength);
}

std::string CallChargesAddress(std::string_view accountHost, std::string_view account, std::string_view password) {
    if (HostAddress(accountHost).empty()) return {};
    std::string address =
        CutAddress(JoinAddress(accountHost, kCallChargesPath) + EncodeQueryValue(account), kCallChargesAccountCut);
    address = CutAddress(address + std::string(kPasswordKey), kCallChargesPasswordKeyCut);
    // The digest is appended after both cuts, so it is never shortened.
    return address + Md5Hex(password);
}

std::string ServicePageAddress(std::string_view webHost, std::string_view page) { return JoinAddress(webHost, page); }

}  // namespace orvane
