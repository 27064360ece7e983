/*
 * Reads MessageKey from the ini file of the program folder, using the default key when the setting
 * is absent or empty.
 */
#include "protocol/message_key.h"

#include "platform/ini_file.h"

namespace orvane {

std::string LoadMessageKey(const std::filesystem::path& programFolder) {
    auto ini = platform::IniFile::load(programFolder / kDeploymentIniName);
    auto key = ini.get("security", "MessageKey");
    return key && !key->empty() ? *key : std::string(kDefaultMessageKey);
}

}  // namespace orvane
