/*
 * Decides where the client reads shipped data and where it writes, from the executable's folder
 * and an injected environment lookup that tests can replace. ResolveProgramFolders picks the
 * portable or installed layout, and the helpers fall back from HOME to the password entry to the
 * temp folder. programFolders and programFolder apply it to the running process.
 */
#include "platform/program_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFolder = "lumafon";

fs::path homeFolder(const EnvLookup& env) {
    // An empty HOME counts as unset.
    if (const char* home = env("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return fs::temp_directory_path();
}

// $NAME when it is an absolute path (relative values are ignored, as the XDG rules say), else
// $HOME/`fallback`.
fs::path xdgFolder(const EnvLookup& env, const char* name, const char* fallback) {
    if (const char* v = env(name); v && *v == '/') return v;
    return homeFolder(env) / fallback;
}

bool isDirectory(const fs::path& p) {
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

ProgramFolders ProgramFolders::portable(const fs::path& folder) {
    return {Layout::Portable, folder, folder, folder};
}

fs::path ProgramFolders::writable(std::string_view subfolder) const {
    // Only the exact, case-sensitive name "Cache" goes below cache; "History" goes to
    // data/History.
    return (subfolder == "Cache" ? cache : data) / subfolder;
}

ProgramFolders ResolveProgramFolders(const fs::path& exeFolder, const EnvLookup& env) {
    if (const char* home = env("ORVANE_HOME"); home && *home) return ProgramFolders::portable(home);
    const fs::path share = exeFolder.parent_path() / "share" / kAppFolder;
    // For /usr/bin the share folder is /usr/share plus the app folder name; an Images folder
    // beside the executable keeps the layout portable.
    const bool installed = exeFolder.filename() == "bin" && isDirectory(share) && !isDirectory(exeFolder / "Images");
    if (!installed) return ProgramFolders::portable(exeFolder);
    return {Layout::Installed, share.lexically_normal(), xdgFolder(env, "XDG_DATA_HOME", ".local/share") / kAppFolder,
            xdgFolder(env, "XDG_CACHE_HOME", ".cache") / kAppFolder};
}

ProgramFolders programFolders() {
    return ResolveProgramFolders(executableFolder(), [](const char* name) { return std::getenv(name); });
}

fs::path executableFolder() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    // If the current folder cannot be read either, the result is an empty path.
    if (ec || exe.empty()) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path programFolder() {
    return programFolders().shipped;
}

}  // namespace platform
