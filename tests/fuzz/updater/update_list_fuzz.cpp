// The update server's list text and the names and dates in it come from outside.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/file_list.h"
#include "updater/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& file : updater::parseFileList(text)) {
        if (file.relativePath) {
            // A name that passed must not climb out of the program folder.
            for (const auto& part : *file.relativePath)
                if (part == ".." || part.is_absolute()) __builtin_trap();
        }
        updater::parseListDateTime(file.datetime);
        updater::requestPath(file.name);
        updater::parseHttpUrl("http://h:1/" + file.name);
    }
    updater::parseHttpUrl(text);
    return 0;
}
