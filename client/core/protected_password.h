#pragma once
// The protected form of stored passwords ("Password", "ProxyPassword"): the text cipher under
// MESSAGE_KEY in upper-case hexadecimal, over the password's GBK bytes.

#include <string>
#include <string_view>

namespace orvane {

std::string ProtectPassword(std::string_view key, std::string_view clearUtf8);

// Throws NotHexError ("Error: not a Hex String") when the stored text is not hexadecimal. A blank
// stored text is an unsaved password and gives an empty one.
std::string RevealPassword(std::string_view key, std::string_view stored);

}  // namespace orvane
