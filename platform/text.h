#pragma once
// Small text helpers shared by the client, its records and the servers.

#include <string>
#include <string_view>

namespace platform {

// The text without the blanks (spaces, tabs, line ends) at either end.
inline std::string TrimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// The text with its first "%s" replaced by `value` (the program's messages name one person or
// number that way).
inline std::string FillIn(std::string_view text, const std::string& value) {
    std::string out(text);
    if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

}  // namespace platform
