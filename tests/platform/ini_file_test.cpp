#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace platform;

TEST(IniFile, KeepsOrderAndIgnoresCase) {
    auto ini = IniFile::parse("; comment\n[update]\nvedu=http://a/\nSubSys = b \n\n[Other]\nk=v\r\n");
    EXPECT_EQ(ini.value("UPDATE", "VEDU"), "http://a/");
    EXPECT_EQ(ini.value("update", "subsys"), "b");
    EXPECT_EQ(ini.value("other", "k"), "v");
    EXPECT_EQ(ini.value("other", "missing", "fallback"), "fallback");
    auto entries = ini.entries("update");
    ASSERT_EQ(entries.size(), 2u);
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
    EXPECT_EQ(back.sections(), (std::vector<std::string>{"update", "reigster"}));
    std::filesystem::remove(path);
}
