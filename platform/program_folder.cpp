#include "platform/program_folder.h"

#include <cstdlib>

namespace platform {

std::filesystem::path executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path programFolder() {
    if (const char* home = std::getenv("ORVANE_HOME"); home && *home) return std::filesystem::path(home);
    return executableFolder();
}

}  // namespace platform
