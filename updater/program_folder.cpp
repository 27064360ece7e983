/*
 * Decides which folder the updater changes and whether it must leave that folder alone.
 * resolveProgramFolder picks the folder from --home, then $ORVANE_HOME, then the executable's own
 * folder. resolveUpdateTarget adds the package-managed flag: from the platform layout when no
 * folder was named, and from the folder's own path in every case.
 */
#include "updater/program_folder.h"

#include <cstdlib>

#include "platform/program_folder.h"

namespace updater {

namespace fs = std::filesystem;

fs::path resolveProgramFolder(const std::optional<std::string>& homeOption) {
    std::error_code ec;
    // An empty --home or an empty $ORVANE_HOME counts as not given; relative values are made
    // absolute against the working folder.
    if (homeOption && !homeOption->empty()) return fs::absolute(*homeOption, ec);
    if (const char* env = std::getenv("ORVANE_HOME"); env && *env) return fs::absolute(env, ec);
    // Linux's /proc/self/exe links to the running executable; when it cannot be read the working
    // folder is used instead.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return fs::current_path(ec);
}

bool isInstalledDataFolder(const fs::path& folder) {
    // weakly_canonical resolves the symlinks of the parts that exist, so a link into share/lumafon
    // is still caught. Example: "/usr/share/lumafon/" has an empty filename, so its parent
    // "/usr/share/lumafon" is tested, ending in "lumafon" under "share", and the result is true.
    const fs::path p = fs::weakly_canonical(folder).lexically_normal();
    const fs::path clean = p.filename().empty() ? p.parent_path() : p;
    return clean.filename() == "lumafon" && clean.parent_path().filename() == "share";
}

UpdateTarget resolveUpdateTarget(const std::optional<std::string>& homeOption) {
    UpdateTarget target{resolveProgramFolder(homeOption), false};
    const char* env = std::getenv("ORVANE_HOME");
    // Uses the same test as resolveProgramFolder, so the layout check below applies only when the
    // folder came from the executable's location.
    const bool named = (homeOption && !homeOption->empty()) || (env && *env);
    if (!named) {
        const auto folders = platform::programFolders();
        if (folders.layout == platform::Layout::Installed) {
            // The target becomes the shipped data folder, which is the folder the refusal message
            // then names.
            target.home = folders.shipped;
            target.packageManaged = true;
        }
    }
    // Applies to named folders too: --home or $ORVANE_HOME pointing at share/lumafon is refused as
    // well.
    if (isInstalledDataFolder(target.home)) target.packageManaged = true;
    return target;
}

}  // namespace updater
