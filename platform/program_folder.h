#pragma once
// The program folder: where the client's data files and sub-folders live. $ORVANE_HOME when set,
// else the folder of the running executable.

#include <filesystem>

namespace platform {

std::filesystem::path programFolder();

// The folder of the running executable (/proc/self/exe), or the current folder when unknown.
std::filesystem::path executableFolder();

}  // namespace platform
