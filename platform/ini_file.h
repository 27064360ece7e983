#pragma once
// Ini files of the program folder ("vedu.ini", "lumafon.ini" ...): [section] and key=value lines,
// UTF-8 text. Sections and keys keep their file order; lookups ignore ASCII case. Lines that are
// neither are kept on write-back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class IniFile {
public:
    IniFile() = default;
    static IniFile load(const std::filesystem::path& path);  // a missing file gives an empty IniFile
    static IniFile parse(std::string_view text);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    std::string value(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
    void set(std::string_view section, std::string_view key, std::string_view value);
    bool remove(std::string_view section, std::string_view key);

    std::vector<std::string> sections() const;
    // The keys and values of a section in file order.
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

    std::string text() const;
    // Writes through a temporary file and a rename, so a crash never leaves half a file.
    bool save(const std::filesystem::path& path) const;

private:
    struct Line {
        std::string key;    // empty for a comment or blank line
        std::string value;
        std::string raw;    // the line as read, for comments
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };
    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;

    std::vector<Section> sections_;  // the first may have an empty name: lines before any header
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform
