#pragma once
// The program folder the updater works on: `--home DIR`, else $ORVANE_HOME, else the folder of
// the running executable.

#include <filesystem>
#include <optional>
#include <string>

namespace updater {

std::filesystem::path resolveProgramFolder(const std::optional<std::string>& homeOption);

}  // namespace updater
