#include "updater/program_folder.h"

#include <cstdlib>

namespace updater {

std::filesystem::path resolveProgramFolder(const std::optional<std::string>& homeOption) {
    std::error_code ec;
    if (homeOption && !homeOption->empty()) return std::filesystem::absolute(*homeOption, ec);
    if (const char* env = std::getenv("ORVANE_HOME"); env && *env) return std::filesystem::absolute(env, ec);
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

}  // namespace updater
