/*
 * Checks IniFile parsing, lookup, saving and writing back: section and key names match without
 * regard to case, entries keep file order and their original spelling, values lose surrounding
 * spaces and the CR of CRLF lines, and the text() of a parsed file parses back to the same
 * sections and entries.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <unistd.h>

using namespace platform;

TEST(IniFile, KeepsOrderAndIgnoresCase) {
    // The input mixes a comment, a padded key and value, a blank line and a CRLF ending, so the
    // lookups below show the trimming and the dropped "\r".
    auto ini = IniFile::parse("; comment\n[update]\nvedu=http://a/\nSubSys = b \n\n[Other]\nk=v\r\n");
    EXPECT_EQ(ini.value("UPDATE", "VEDU"), "http://a/");
    EXPECT_EQ(ini.value("update", "subsys"), "b");
    EXPECT_EQ(ini.value("other", "k"), "v");
    EXPECT_EQ(ini.value("other", "missing", "fallback"), "fallback");
    auto entries = ini.entries("update");
    ASSERT_EQ(entries.size(), 2u);
    // entries() gives keys as written ("SubSys", not a lowered form) in file order.
    EXPECT_EQ(entries[0].first, "vedu");
    EXPECT_EQ(entries[1].first, "SubSys");
}

TEST(IniFile, SetAndSaveRoundTrip) {
    auto path = std::filesystem::temp_directory_path() / ("ini_test_" + std::to_string(::getpid()) + ".ini");
    IniFile ini;
    ini.set("update", "升级服务器", "http://");
    ini.set("update", "升级服务器", "http://host/");
    ini.set("reigster", "注册服务器", "http://reg/");
    ASSERT_TRUE(ini.save(path));
    auto back = IniFile::load(path);
    EXPECT_EQ(back.value("update", "升级服务器"), "http://host/");
    EXPECT_EQ(back.value("reigster", "注册服务器"), "http://reg/");
    // Sections keep the order they were first set in; sorted order would put "reigster" first.
    EXPECT_EQ(back.sections(), (std::vector<std::string>{"update", "reigster"}));
    std::filesystem::remove(path);
}

// Files as other programs and damaged disks leave them: reading, writing back and reading again
// must give the same sections and values, and lines that hold no value stay as they were.
TEST(IniFile, WriteBackReadsTheSame) {
    struct Case {
        const char* name;
        std::string text;
        std::string section;  // where `key` must still be found after the write-back, or where
        std::string key;      // it must still be missing
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"a nameless section keeps its keys to itself", "[a]\nx=1\n[ ]\ny=2\n", "a", "y", std::nullopt},
        {"a line with no key is kept", "[a]\n=orphan\nx=1\n", "a", "x", "1"},
        {"an indented mark is not read as the file's mark", "\t\xEF\xBB\xBF[=]\n[s]\nk=v\n", "s", "k", "v"},
        {"repeated marks", "\xEF\xBB\xBF\xEF\xBB\xBF[]]\nk=v\n", "]", "k", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = IniFile::parse(c.text);
        const auto again = IniFile::parse(first.text());
        EXPECT_EQ(again.sections(), first.sections());
        for (const auto& s : first.sections()) EXPECT_EQ(again.entries(s), first.entries(s));
        // get() yields an optional, so the first case checks that y is still absent from section
        // "a" after the write-back.
        EXPECT_EQ(again.get(c.section, c.key), c.value);
    }
    // A line with no key produces no entry yet is still kept in text(), like an indented comment.
    EXPECT_NE(IniFile::parse("[a]\n=orphan\n").text().find("=orphan"), std::string::npos);
    EXPECT_NE(IniFile::parse("[a]\n  ; indented note\n").text().find("  ; indented note"), std::string::npos);
}
