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

}  // namespace platform
