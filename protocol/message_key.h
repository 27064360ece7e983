#pragma once
// MESSAGE_KEY: the deployment's text key for chat text, the saved password and the login's
// server-binding token. Every client of a deployment and its server hold the same value, set in
// "lumafon.ini" of the program folder:
//   [security]
//   MessageKey=...
// Without the setting the shipped default applies.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kDefaultMessageKey = "Lumafon#2026-LN";
inline constexpr std::string_view kDeploymentIniName = "lumafon.ini";

std::string LoadMessageKey(const std::filesystem::path& programFolder);

}  // namespace orvane
