#pragma once
// Where the client reads its shipped data and where it writes. Two layouts:
// - portable: one program folder (the executable's, or $ORVANE_HOME) holds everything and is
//   written in place, as the updater expects;
// - installed: programs in <prefix>/bin, shipped data read-only in <prefix>/share/lumafon, and what
//   the client writes per user below $XDG_DATA_HOME/lumafon (History, Screens, Received, data, the
//   skin choice) and $XDG_CACHE_HOME/lumafon (Cache).
// Every write of the client goes through ProgramFolders::writable().

#include <filesystem>
#include <functional>
#include <string_view>

namespace platform {

enum class Layout { Portable, Installed };

struct ProgramFolders {
    Layout layout = Layout::Portable;
    std::filesystem::path shipped;  // read-only data: faces, sounds, skins, pictures, ini files
    std::filesystem::path data;     // per-user writes
    std::filesystem::path cache;    // the Cache folder's parent

    // Everything in one folder.
    static ProgramFolders portable(const std::filesystem::path& folder);

    // The folder a sub-folder of the program folder is written in: "Cache" below `cache`,
    // every other name below `data`.
    std::filesystem::path writable(std::string_view subfolder) const;
};

// Environment lookup: the value of a variable or nullptr.
using EnvLookup = std::function<const char*(const char*)>;

// The layout of a client whose executable lies in `exeFolder`. $ORVANE_HOME names a portable
// folder. Otherwise the layout is installed when `exeFolder` is a bin/ folder with
// ../share/lumafon beside it and no shipped data of its own (no Images/ beside the executable).
ProgramFolders ResolveProgramFolders(const std::filesystem::path& exeFolder, const EnvLookup& env);

// ResolveProgramFolders for the running process.
ProgramFolders programFolders();

// The shipped data folder of the running process (portable: the program folder).
std::filesystem::path programFolder();

// The folder of the running executable (/proc/self/exe), or the current folder when unknown.
std::filesystem::path executableFolder();

}  // namespace platform
