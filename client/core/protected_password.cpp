/*
 * Converts passwords between UTF-8 text and their stored form: GBK bytes enciphered under a key
 * and written as hexadecimal.
 */
#include "client/core/protected_password.h"

#include "platform/gbk.h"
#include "protocol/cipher.h"

namespace orvane {

std::string ProtectPassword(std::string_view key, std::string_view clearUtf8) {
    return EncipherToHex(key, platform::gbk::fromUtf8(clearUtf8));
}

std::string RevealPassword(std::string_view key, std::string_view stored) {
    // Surrounding spaces and tabs are trimmed before deciphering. A stored text that is entirely
    // blank returns empty without deciphering.
    auto first = stored.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = stored.find_last_not_of(" \t");
    return platform::gbk::toUtf8(DecipherFromHex(key, stored.substr(first, last - first + 1)));
}

}  // namespace orvane
