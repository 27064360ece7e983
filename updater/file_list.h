#pragma once
// The update server's file list ("update/update.ini"): one section per file, named by the file's
// path relative to the program folder, with its date and time, its SHA-256 digest and whether it
// is a program.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct ListedFile {
    std::string name;                  // the section name as listed (also appended to the server URL)
    std::optional<std::filesystem::path> relativePath;  // nullopt: the name would leave the program folder
    std::string datetime;              // the `datetime` text as listed
    std::string sha256;                // lower-case hex, empty when the list has none
    bool executable = false;           // `executable=1`: installed with execute permission
    bool duplicate = false;            // a second section of the same name (names ignore case)
};

// Reads the sections of the list text in file order.
std::vector<ListedFile> parseFileList(std::string_view text);

// The program-folder path a listed name stands for: backslashes become folder separators; a name
// that is empty, absolute, has a drive prefix, a ".." part, or control characters gives nullopt.
std::optional<std::filesystem::path> safeRelativePath(std::string_view name);

// The list's date and time ("2024-03-05 14:07:09", also with "/" or "." between the date parts,
// without seconds, or a date alone) as local time; nullopt when it is not a valid date and time.
std::optional<std::time_t> parseListDateTime(std::string_view text);

// A file's modification time as the list writes it (local time, seconds).
std::string formatListDateTime(std::time_t when);

// The last-modified time of a file in whole seconds, nullopt when it does not exist.
std::optional<std::time_t> modificationTime(const std::filesystem::path& path);

}  // namespace updater
