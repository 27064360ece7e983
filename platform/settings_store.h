#pragma once
// The client's settings store: keys named by paths ("\Login", "\<user>\Init", "\FormStore", "\AV"),
// each holding string values. Key paths and value names are compared without regard to ASCII case,
// so "DontSeeconnect" and "DontSeeConnect" are one value. Kept in one INI-style file; every change
// is saved at once through a temporary file and a rename. Safe to use from several threads.
//
// File layout: "[<key path>]" headers and "<name>=<value>" lines. Values are written with
// backslash escapes (\\ \n \r \t, and \s for a space at either end), so any string survives.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class SettingsStore {
public:
    // Opens the store at `file`; a missing file is an empty store and is created on the first change.
    explicit SettingsStore(std::filesystem::path file);

    // $ORVANE_REGISTRY, else $XDG_CONFIG_HOME/quorlan/im.ini, else ~/.config/quorlan/im.ini.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& file() const { return file_; }

    std::optional<std::string> get(std::string_view key, std::string_view name) const;
    std::string value(std::string_view key, std::string_view name, std::string_view fallback = {}) const;

    // Stores a value and saves the file. Returns false when the file could not be written (the
    // value is kept in memory all the same).
    bool set(std::string_view key, std::string_view name, std::string_view value);
    bool remove(std::string_view key, std::string_view name);

    // The stored value; when it is missing or blank, `fallback` is written into the store and returned.
    std::string valueOrWriteDefault(std::string_view key, std::string_view name, std::string_view fallback);

    // The names and values under a key, in the order they were first written.
    std::vector<std::pair<std::string, std::string>> values(std::string_view key) const;
    std::vector<std::string> keys() const;

    // Reads the file again, dropping what is in memory.
    void reload();

    // The file's text as it would be saved (tests, diagnostics).
    std::string text() const;

    static std::string escapeValue(std::string_view value);
    static std::string unescapeValue(std::string_view text);

private:
    struct Entry {
        std::string name;
        std::string value;
    };
    struct Key {
        std::string path;
        std::vector<Entry> entries;
    };

    void parse(std::string_view text);
    std::string textLocked() const;
    bool saveLocked() const;
    Key* findKey(std::string_view key);
    const Key* findKey(std::string_view key) const;
    bool setLocked(std::string_view key, std::string_view name, std::string_view value);

    std::filesystem::path file_;
    mutable std::mutex mutex_;  // guards keys_ and the file
    std::vector<Key> keys_;
};

}  // namespace platform
