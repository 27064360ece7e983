/*
 * Turns the server's file list text into ListedFile records and checks the names and times in it.
 * parseFileList reads the sections through platform::IniFile, marks repeats whose names differ
 * only in case, and passes each name to safeRelativePath, which maps it to a path under the
 * program folder or refuses it. parseListDateTime and formatListDateTime convert between the
 * list's local date and time text and time_t at one-second precision, so formatted text parses
 * back to the same second. modificationTime gives a regular file's mtime in whole seconds.
 */
#include "updater/file_list.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "platform/ini_file.h"

namespace updater {
namespace {

// isspace also strips tabs, CR and LF from both ends, and the cast keeps bytes above 0x7f from
// reaching it as negative values.
std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Lower-cases byte by byte; it is used to compare section names without regard to case and to
// store digests in one form.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads an unsigned number of 1..maxDigits digits at `pos`.
std::optional<int> number(std::string_view text, std::size_t& pos, std::size_t maxDigits) {
    // Reading stops at a non-digit, at the end, or after maxDigits, so "20245" with 4 gives 2024
    // and leaves pos on the '5' for the caller to check. Four digits hold at most 9999, so value
    // cannot overflow. With no digit, pos is unchanged.
    std::size_t start = pos;
    int value = 0;
    while (pos < text.size() && pos - start < maxDigits && std::isdigit(static_cast<unsigned char>(text[pos])))
        value = value * 10 + (text[pos++] - '0');
    if (pos == start) return std::nullopt;
    return value;
}

// For example, 1900 is divisible by 100 but not by 400, so it is not a leap year; 2000 is.
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1..12, because the table is indexed by month - 1.
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

}  // namespace

std::vector<ListedFile> parseFileList(std::string_view text) {
    auto ini = platform::IniFile::parse(text);
    std::vector<ListedFile> files;
    std::vector<std::string> seen;
    for (const auto& name : ini.sections()) {
        ListedFile file;
        file.name = name;
        // The path is worked out even for refused names and repeats, so a name that would leave
        // the folder stays in the result with nullopt.
        file.relativePath = safeRelativePath(name);
        std::string key = lower(name);
        // The first section of a name wins and every later one that matches it without regard to
        // case is a duplicate.
        for (const auto& earlier : seen)
            if (earlier == key) file.duplicate = true;
        seen.push_back(key);
        // A duplicate keeps only its name and path; its datetime, sha256 and executable stay empty
        // or false.
        if (!file.duplicate) {
            file.datetime = ini.value(name, "datetime");
            file.sha256 = lower(trimSpace(ini.value(name, "sha256")));
            // Only the exact text "1", after trimming, counts; "true" or "yes" give false.
            file.executable = trimSpace(ini.value(name, "executable")) == "1";
        }
        files.push_back(std::move(file));
    }
    return files;
}

std::optional<std::filesystem::path> safeRelativePath(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string path(name);
    // One pass turns backslashes into '/' and refuses control bytes such as a newline, while UTF-8
    // bytes of 0x80 and above pass.
    for (char& c : path) {
        if (c == '\\') c = '/';
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    if (path.front() == '/') return std::nullopt;
    // A letter followed by a colon is refused even without a slash after it, so both "C:\\x" and
    // "c:x.dll" fail.
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return std::nullopt;
    if (path.back() == '/') return std::nullopt;  // a folder, not a file
    std::filesystem::path out;
    std::size_t start = 0;
    // The test is start <= size so that the part after the last '/' is read too; start then
    // becomes size + 1. Empty parts from "a//b" and "." parts add nothing.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view part(path.data() + start, end - start);
        // Any whole ".." part is refused, even where it would stay inside the folder; "a..b" is
        // not a whole part and passes.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= std::string(part);
        start = end + 1;
    }
    // For example, "." or "./." leaves nothing to name.
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::time_t> parseListDateTime(std::string_view text) {
    text = trimSpace(text);
    std::size_t pos = 0;
    auto year = number(text, pos, 4);
    // pos starts at 0, so pos != 4 demands exactly four year digits, and a separator must follow
    // them.
    if (!year || pos != 4 || pos >= text.size()) return std::nullopt;
    char sep = text[pos];
    if (sep != '-' && sep != '/' && sep != '.') return std::nullopt;
    ++pos;
    auto month = number(text, pos, 2);
    // The separator after the month must be the same one that followed the year, so "2024-03/05"
    // fails here.
    if (!month || pos >= text.size() || text[pos] != sep) return std::nullopt;
    ++pos;
    auto day = number(text, pos, 2);
    // Text that ends after the day is read as midnight.
    if (!day) return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    if (pos < text.size()) {
        // After the day comes a space or 'T'; spaces, then one optional 'T', may stand before the
        // hour.
        if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos < text.size() && text[pos] == 'T') ++pos;
        auto h = number(text, pos, 2);
        if (!h || pos >= text.size() || text[pos] != ':') return std::nullopt;
        ++pos;
        auto m = number(text, pos, 2);
        if (!m) return std::nullopt;
        hour = *h;
        minute = *m;
        if (pos < text.size()) {
            if (text[pos] != ':') return std::nullopt;
            ++pos;
            auto s = number(text, pos, 2);
            if (!s) return std::nullopt;
            second = *s;
        }
        if (pos != text.size()) return std::nullopt;
    }
    // Because || evaluates from left to right, the month is range-checked before daysIn indexes
    // its table with it; years before 1970 are refused.
    if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > daysIn(*year, *month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 leaves daylight saving to mktime's reading of the local zone.
    tm.tm_isdst = -1;
    std::time_t when = std::mktime(&tm);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return when;
}

std::string formatListDateTime(std::time_t when) {
    std::tm tm{};
    // localtime_r gives local time, the same interpretation parseListDateTime applies through
    // mktime.
    localtime_r(&when, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::optional<std::time_t> modificationTime(const std::filesystem::path& path) {
    struct stat st {};
    // A directory or any other non-regular file also gives nullopt.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The sub-second part is dropped, matching the list's one-second precision.
    return st.st_mtim.tv_sec;
}

}  // namespace updater
