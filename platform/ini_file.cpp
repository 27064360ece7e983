/*
 * Parses, edits and writes ini text while keeping comments, blank lines and section order. parse
 * splits the text into sections whose lines are either key=value pairs or raw text kept as it was;
 * the first section, with an empty name, holds the lines before any header. Lookups go through
 * find, which matches section names regardless of ASCII case and skips sections with empty names,
 * so keys in that first section cannot be read or set by name. text rebuilds the file from these
 * lines, and save writes it through a temporary file and a rename.
 */
#include "platform/ini_file.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform {
namespace {

// Strips spaces and tabs at both ends and a carriage return at the end, so CRLF files read like LF
// files.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A line kept as it was: only the line end and trailing blanks go, so indentation survives and the
// line reads the same when written back.
std::string keptLine(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// Folds only ASCII A to Z; bytes of UTF-8 sequences compare as they are.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

IniFile IniFile::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an IniFile with no sections at all, not even the unnamed
    // first one.
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    // The unnamed section that collects lines before the first header; text() writes no header for
    // it.
    ini.sections_.push_back({});
    // A UTF-8 byte order mark written by some editors is not part of the first line, nor are
    // repeated marks or blanks around them: any of these left in the first line would read as a
    // mark again once the file is written back.
    for (;;) {
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        else if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        else break;
    }
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // The last line needs no newline, and a trailing newline adds no empty line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view line = trim(raw);
        // A repeated header starts another section; find reaches only the first one with that
        // name.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            ini.sections_.push_back({std::string(trim(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        auto eq = line.find('=');
        // Lines without '=', comments and blank lines are kept raw; a comment marker counts only
        // at the start of the trimmed line, so a ';' after a value stays part of the value.
        if (eq == std::string_view::npos || line.front() == ';' || line.front() == '#') {
            ini.sections_.back().lines.push_back({"", "", keptLine(raw)});
            continue;
        }
        std::string key(trim(line.substr(0, eq)));
        if (key.empty()) {  // "=value" names nothing; kept as it was
            ini.sections_.back().lines.push_back({"", "", keptLine(raw)});
            continue;
        }
        // Only the first '=' splits, so "a=b=c" has key "a" and value "b=c"; blanks around '=' are
        // not kept on write-back.
        ini.sections_.back().lines.push_back({std::move(key), std::string(trim(line.substr(eq + 1))), ""});
    }
    return ini;
}

IniFile::Section* IniFile::find(std::string_view section) {
    for (auto& s : sections_)
        if (!s.name.empty() && equalsIgnoreCase(s.name, section)) return &s;
    return nullptr;
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    // The const lookup reuses the non-const one, which changes nothing.
    return const_cast<IniFile*>(this)->find(section);
}

// The first matching key in the first matching section; later duplicates are never returned.
std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    if (const Section* s = find(section))
        for (auto& line : s->lines)
            if (!line.key.empty() && equalsIgnoreCase(line.key, key)) return line.value;
    return std::nullopt;
}

std::string IniFile::value(std::string_view section, std::string_view key, std::string_view fallback) const {
    auto v = get(section, key);
    return v ? *v : std::string(fallback);
}

// Creates a missing section at the end, then updates the first matching key, keeping its spelling,
// or appends after the section's last line, trailing comments included.
void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    Section* s = find(section);
    if (!s) {
        sections_.push_back({std::string(section), {}});
        s = &sections_.back();
    }
    for (auto& line : s->lines)
        if (!line.key.empty() && equalsIgnoreCase(line.key, key)) {
            line.value = std::string(value);
            return;
        }
    s->lines.push_back({std::string(key), std::string(value), ""});
}

// Removes only the first matching key; false when the section or the key is missing.
bool IniFile::remove(std::string_view section, std::string_view key) {
    Section* s = find(section);
    if (!s) return false;
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
        if (!it->key.empty() && equalsIgnoreCase(it->key, key)) {
            s->lines.erase(it);
            return true;
        }
    return false;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> names;
    for (auto& s : sections_)
        if (!s.name.empty()) names.push_back(s.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (const Section* s = find(section))
        for (auto& line : s->lines)
            if (!line.key.empty()) out.emplace_back(line.key, line.value);
    return out;
}

std::string IniFile::text() const {
    std::string out;
    for (auto& s : sections_) {
        // A header with an empty name ("[]") still starts a section of its own; only the lines
        // before the first header go without one.
        if (!s.name.empty() || &s != &sections_.front()) out += "[" + s.name + "]\n";
        // Pairs come back as key=value with no blanks, raw lines as read minus trailing blanks,
        // and every line ends with "\n".
        for (auto& line : s.lines) out += line.key.empty() ? line.raw + "\n" : line.key + "=" + line.value + "\n";
    }
    return out;
}

// Creates missing parent folders; the temporary name carries the process id so two processes
// saving the same path use different temporary files.
bool IniFile::save(const std::filesystem::path& path) const {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto temp = path;
    temp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text();
        // Flushed before the stream closes so a write error returns false before any rename.
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) std::filesystem::remove(temp, ec);
    return !ec;
}

}  // namespace platform
