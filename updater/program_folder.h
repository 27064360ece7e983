#pragma once
// The program folder the updater works on: `--home DIR`, else $ORVANE_HOME, else the folder of
// the running executable. An installed layout (programs in bin/, data in share/lumafon) belongs to
// the package manager, which alone updates it; the updater refuses to replace files there.

#include <filesystem>
#include <optional>
#include <string>

namespace updater {

inline constexpr const char* kPackageManagedText =
    "本程序由系统的软件包管理器安装，请使用软件包管理器升级，在线升级不会替换这里的文件。";

struct UpdateTarget {
    std::filesystem::path home;
    bool packageManaged = false;  // an installed layout: no file is replaced
};

std::filesystem::path resolveProgramFolder(const std::optional<std::string>& homeOption);

// resolveProgramFolder, and whether that folder is an installed layout's: the data folder
// share/lumafon itself, or no folder named and this program runs from an installed bin/.
UpdateTarget resolveUpdateTarget(const std::optional<std::string>& homeOption);

// Whether `folder` is the shipped data folder of an installed layout (<prefix>/share/lumafon).
bool isInstalledDataFolder(const std::filesystem::path& folder);

}  // namespace updater
