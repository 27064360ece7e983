/*
 * Keeps an ini-style settings file in memory as an ordered list of sections, each an ordered list
 * of name/value pairs matched without regard to case. reload parses the whole file, and each
 * change through set or remove rewrites the whole file by writing a temporary file and renaming it
 * over the original. One mutex guards the lists; the methods named Locked expect it held, so
 * public methods lock once and then call them. Values are escaped on writing and unescaped on
 * reading, so line breaks, tabs and blanks at either end survive.
 */
#include "platform/settings_store.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/ini_file.h"

namespace platform {
namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool isBlank(std::string_view s) { return trimBlanks(s).empty(); }

std::filesystem::path envPath(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::filesystem::path(v) : std::filesystem::path();
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) { reload(); }

std::filesystem::path SettingsStore::defaultPath() {
    // A path from the environment comes first, then the XDG config folder, then HOME/.config, and
    // /tmp/.config when HOME is unset or empty.
    if (auto p = envPath("ORVANE_REGISTRY"); !p.empty()) return p;
    auto config = envPath("XDG_CONFIG_HOME");
    if (config.empty()) {
        auto home = envPath("HOME");
        config = (home.empty() ? std::filesystem::path("/tmp") : home) / ".config";
    }
    return config / "quorlan" / "im.ini";
}

std::string SettingsStore::escapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Example: " a b " is written as \sa b\s, while inner blanks stay literal.
            case ' ':
                // Blanks at either end would be lost to trimming when read back.
                out += (i == 0 || i + 1 == value.size()) ? "\\s" : " ";
                break;
            default: out += c;
        }
    }
    return out;
}

std::string SettingsStore::unescapeValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 's': out += ' '; break;
            case '\\': out += '\\'; break;
            default:  // an unknown escape is kept as written
                out += '\\';
                out += e;
        }
    }
    return out;
}

void SettingsStore::reload() {
    std::lock_guard lock(mutex_);
    keys_.clear();
    std::ifstream in(file_, std::ios::binary);
    // A missing or unreadable file leaves the store empty, with no error reported.
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    parse(text.str());
}

void SettingsStore::parse(std::string_view text) {
    // A leading byte order mark is skipped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Key* current = nullptr;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            auto path = trimBlanks(line.substr(1, line.size() - 2));
            // A section named twice, in any case, continues the first one, so the later entries
            // merge into it.
            current = findKey(path);
            if (!current) {
                keys_.push_back({std::string(path), {}});
                current = &keys_.back();
            }
            continue;
        }
        auto eq = line.find('=');
        // Lines without '=' and entries before the first section header are dropped.
        if (eq == std::string_view::npos || !current) continue;
        auto name = trimBlanks(line.substr(0, eq));
        if (name.empty()) continue;
        // The value is trimmed before unescaping, so an escaped blank at either end survives.
        auto value = unescapeValue(trimBlanks(line.substr(eq + 1)));
        bool replaced = false;
        for (auto& e : current->entries)
            if (equalsIgnoreCase(e.name, name)) {
                e.value = value;
                replaced = true;
            }
        // A name repeated in one section keeps its first spelling and the last value.
        if (!replaced) current->entries.push_back({std::string(name), std::move(value)});
    }
}

SettingsStore::Key* SettingsStore::findKey(std::string_view key) {
    for (auto& k : keys_)
        if (equalsIgnoreCase(k.path, key)) return &k;
    return nullptr;
}

const SettingsStore::Key* SettingsStore::findKey(std::string_view key) const {
    // Shares the search with the non-const overload; nothing is changed through the cast.
    return const_cast<SettingsStore*>(this)->findKey(key);
}

std::optional<std::string> SettingsStore::get(std::string_view key, std::string_view name) const {
    std::lock_guard lock(mutex_);
    if (const Key* k = findKey(key))
        for (auto& e : k->entries)
            if (equalsIgnoreCase(e.name, name)) return e.value;
    return std::nullopt;
}

std::string SettingsStore::value(std::string_view key, std::string_view name, std::string_view fallback) const {
    auto v = get(key, name);
    return v ? *v : std::string(fallback);
}

bool SettingsStore::setLocked(std::string_view key, std::string_view name, std::string_view value) {
    // A new section is appended at the end, so the file keeps sections in the order they were
    // first seen.
    Key* k = findKey(key);
    if (!k) {
        keys_.push_back({std::string(key), {}});
        k = &keys_.back();
    }
    bool found = false;
    for (auto& e : k->entries)
        if (equalsIgnoreCase(e.name, name)) {
            // The name keeps the spelling it was written with last, as the value does.
            e.name = std::string(name);
            e.value = std::string(value);
            found = true;
            break;
        }
    if (!found) k->entries.push_back({std::string(name), std::string(value)});
    // The in-memory change stays even when saving fails; the result reports only the save.
    return saveLocked();
}

bool SettingsStore::set(std::string_view key, std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    return setLocked(key, name, value);
}

bool SettingsStore::remove(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    Key* k = findKey(key);
    if (!k) return false;
    for (auto it = k->entries.begin(); it != k->entries.end(); ++it)
        if (equalsIgnoreCase(it->name, name)) {
            // Only the first matching name is removed, and true is returned whatever the save did.
            k->entries.erase(it);
            saveLocked();
            return true;
        }
    return false;
}

std::string SettingsStore::valueOrWriteDefault(std::string_view key, std::string_view name,
                                               std::string_view fallback) {
    std::lock_guard lock(mutex_);
    if (const Key* k = findKey(key))
        for (auto& e : k->entries)
            if (equalsIgnoreCase(e.name, name) && !isBlank(e.value)) return e.value;
    // The fallback is returned even when writing it failed.
    setLocked(key, name, fallback);
    return std::string(fallback);
}

std::vector<std::pair<std::string, std::string>> SettingsStore::values(std::string_view key) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> out;
    if (const Key* k = findKey(key))
        for (auto& e : k->entries) out.emplace_back(e.name, e.value);
    return out;
}

std::vector<std::string> SettingsStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& k : keys_) out.push_back(k.path);
    return out;
}

std::string SettingsStore::text() const {
    std::lock_guard lock(mutex_);
    return textLocked();
}

std::string SettingsStore::textLocked() const {
    std::string out;
    for (auto& k : keys_) {
        // Sections are separated by a blank line.
        if (!out.empty()) out += "\n";
        out += "[" + k.path + "]\n";
        for (auto& e : k.entries) out += e.name + "=" + escapeValue(e.value) + "\n";
    }
    return out;
}

bool SettingsStore::saveLocked() const {
    std::error_code ec;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    auto temp = file_;
    // The process id in the temporary name keeps two processes saving the same file from writing
    // into one temporary.
    temp += ".tmp" + std::to_string(::getpid());
    std::string text = textLocked();
    // Mode 0600 makes the new file readable and writable only by its owner.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        // A partial write continues from where it stopped, and an interrupted write is retried.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Syncing before the rename gets the data to disk before the new name points at it, so readers
    // find either the old file or the complete new one.
    if (ok && ::fsync(fd) != 0) ok = false;
    ::close(fd);
    if (ok) {
        std::filesystem::rename(temp, file_, ec);
        ok = !ec;
    }
    // After a failed write or rename the temporary file is removed.
    if (!ok) std::filesystem::remove(temp, ec);
    return ok;
}

}  // namespace platform
