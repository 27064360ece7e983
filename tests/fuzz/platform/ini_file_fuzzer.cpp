// Ini files of the program folder as found on disk. Whatever is read must write back to a text that
// reads the same sections and values, and a value set afterwards must be found again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

using platform::IniFile;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniFile ini = IniFile::parse(text);
    const IniFile again = IniFile::parse(ini.text());
    require(again.sections() == ini.sections());
    for (const auto& section : ini.sections()) require(again.entries(section) == ini.entries(section));

    ini.set("Proxy", "Host", "10.0.0.1");
    require(ini.get("Proxy", "Host") == "10.0.0.1");
    require(IniFile::parse(ini.text()).get("proxy", "host") == "10.0.0.1");
    return 0;
}
